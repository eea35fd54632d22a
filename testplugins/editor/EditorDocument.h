#pragma once

/*  The editor's document: analyses each audio source on its own thread once
    its samples are read (progress reported through the host's model updates
    when the host asks for them), and reads the musical context's tempo and
    bar signatures through the host's content access. */

#include "../common/CachingDocument.h"

namespace zarn::testplugins
{
class EditorDocument : public araplug::CachingDocument
{
public:
    EditorDocument (const ARA::ARADocumentControllerHostInstance&, const ARA::ARAFactory&, const ARA::ARADocumentProperties*);
    ~EditorDocument() override;

    struct Facts
    {
        double bpm = 0;               // 0 until read from the host
        int numerator = 0, denominator = 0;
        int sourcesAnalysed = 0;
        float peak = 0;               // of the analysed sources
        int notes = 0;                // detected note onsets
    };
    Facts getFacts() const;

protected:
    void didEndEditing() override;
    void musicalContextContentChanged (araplug::MusicalContext&, ARA::ARAContentUpdateFlags) override;
    void sourceReadStarted (const araplug::AudioSource&) override;
    void sourceReadFinished (const araplug::AudioSource&, const araplug::SharedAudio&) override;
    void willDestroyAudioSource (araplug::AudioSource&) override;
    void analysisRequested (araplug::AudioSource&, const std::vector<ARA::ARAContentType>&) override;
    bool isAnalysisIncomplete (araplug::AudioSource&, ARA::ARAContentType) override;

private:
    void readTiming();

    std::map<const araplug::AudioSource*, std::pair<float, int>> analysed; // under stateLock: peak, notes
    Facts facts;                                                             // under stateLock
    bool timingRead = false;                                                 // message thread
};
} // namespace zarn::testplugins
