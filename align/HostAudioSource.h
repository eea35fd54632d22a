#pragma once

/*  One audio source of the alignment document: a WAV file with its shared
    reader and read statistics (AudioSourceFile), the persistent ID it was
    loaded with, and the plug-in's ARA audio source, whose host ref is this
    object. Destruction removes the ARA audio source inside an edit of the
    document first, then closes the reader. Created and destroyed on the
    message thread; read from the plug-in's threads (AudioAccessController.h). */

#include "align/AudioAccessController.h"
#include "ara/ARAHosting.h"

#include <memory>
#include <string>

namespace zarn::align::ara_session_detail
{
struct HostAudioSource : public AudioSourceFile
{
    HostAudioSource (const juce::File&, std::unique_ptr<juce::AudioFormatReader> reader, const juce::String& persistentID);
    ~HostAudioSource() override;

    /** The source's ARA properties under the given name. */
    ARA::ARAAudioSourceProperties properties (const std::string& name) const noexcept;

    /** Length / rate in seconds; NaN without reader. */
    double duration() const noexcept;

    juce::String persistentID;
    std::string persistentIDText;
    std::unique_ptr<arahost::ARAHostModel::AudioSource> araSource;
};

/** Loads a WAV file as an ARA audio source of the document: null when the
    file is missing or not a readable WAV. Samples access is enabled. */
std::unique_ptr<HostAudioSource> loadHostSource (ARA::Host::DocumentController&, const juce::File&, const juce::String& persistentID);
} // namespace zarn::align::ara_session_detail
