#pragma once

/*  The alignment document seen from the host: the plug-in's ARA document
    controller, the Guide and Dub WAV files as ARA audio sources, the bindings
    of the host's plug-in instances in their roles, the playback graph (one
    musical context; per clip a region sequence, an audio modification and a
    playback region, registered with the renderers) and the editor-view
    selection, and the plug-in's whole document state as an in-memory archive.

    Dub 1 is the session's main Dub; the additional Dub n (2 to 8) sits at
    index n - 2 of every per-Dub list. Message thread only; the plug-in reads
    the sources from its own threads through the host's audio access, which
    touches only each source's own locks. Owns no plug-in instance: the
    caller keeps the bound instances alive while bindings exist. Most
    operations leave one status sentence behind. */

#include "ara/ARAHosting.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <vector>

namespace zarn::align
{
namespace ara_session_detail
{
    struct HostAudioSource;
}

class ARASession
{
public:
    enum class ClipRole
    {
        Guide = 0,
        Dub = 1
    };

    /** One row of the region layout. */
    struct EngineRegion
    {
        juce::String modificationId, name;
        double start = 0, duration = 0; // seconds
    };

    /** Facts about one loaded clip. */
    struct ClipInfo
    {
        juce::String roleName, fileName, path;
        double duration = 0; // seconds; NaN when the source has no reader
    };

    struct SourcePair
    {
        SourcePair();
        ~SourcePair();
        std::unique_ptr<ara_session_detail::HostAudioSource> guide, dub;
        std::vector<std::unique_ptr<ara_session_detail::HostAudioSource>> extraDubs;
    };

    struct PlaybackState;

    ARASession();
    ~ARASession();

    ARASession (const ARASession&) = delete;
    ARASession& operator= (const ARASession&) = delete;

    //==========================================================================
    // Document, sources, bindings and archive.
    bool create (arahost::ARAFactoryWrapper factory);
    void close();
    bool loadSources (const juce::File& guide, const juce::File& dub, const juce::Array<juce::File>& extraDubs);
    bool bindPlugin (juce::AudioPluginInstance&);
    bool bindExtraPlugin (juce::AudioPluginInstance&);
    void unbindPlugin();
    int getExtraBindingCount() const { return (int) extraBindings.size(); }
    void releaseClips();
    void clearLoadedClips();
    bool storeEngineArchive (juce::MemoryBlock& out);
    bool restoreEngineArchive (const juce::MemoryBlock& in);

    bool isActive() const { return documentController != nullptr; }
    bool hasAudioSource() const { return sources != nullptr; }
    bool isBound() const { return mainBinding != nullptr; }
    int getDubCount() const;
    juce::int64 getSampleCount() const;
    juce::int64 getDubSampleCount (int dub) const;
    double getSampleRate() const;
    int getBitsPerSample() const;
    int getChannelCount() const;
    juce::String getStatus() const { return status; }

    /** One line per loaded source with its read statistics, Guide first. */
    juce::String getAudioReadDiagnostics() const;

    //==========================================================================
    // Playback graph and selection.
    void setPlaybackPlacement (double guideStart, double dubStart);
    bool setupPlayback();
    void clearPlayback();
    bool hasPlayback() const { return playback != nullptr; }
    bool hasEditorView() const;
    bool selectClip (ClipRole);
    bool selectBothClips();
    bool selectAllDubs();
    bool selectDub (int dub);
    std::vector<EngineRegion> getRegionLayout() const;
    ClipInfo getClipInfo (ClipRole) const;
    ClipInfo getDubClipInfo (int dub) const;

    double getGuidePlacement() const { return guidePlacement; }
    double getDubPlacement() const { return dubPlacement; }

private:
    void destroySources();
    void forgetBindings();
    bool notifySelection (const std::vector<int>& clips); // 0 Guide, 1 main Dub, n >= 2 Dub n
    const ara_session_detail::HostAudioSource* dubSource (int dub) const;

    // Declared so that the graph goes before the bindings, the bindings
    // before the sources and the sources before the controller.
    std::unique_ptr<arahost::ARAHostDocumentController> documentController;
    std::unique_ptr<SourcePair> sources;
    const ARA::ARAPlugInExtensionInstance* mainBinding = nullptr;
    arahost::ARAHostModel::PlugInExtensionInstance mainExtension;
    std::vector<const ARA::ARAPlugInExtensionInstance*> extraBindings;
    std::unique_ptr<PlaybackState> playback;
    juce::String status;
    std::string documentArchiveId;
    double guidePlacement = 0, dubPlacement = 0;
};
} // namespace zarn::align
