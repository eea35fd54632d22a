#pragma once

/*  The editor's document: analyses each audio source on its own thread once
    its samples are read (progress reported through the host's model updates
    when the host asks for them), reads the musical context's tempo and bar
    signatures through the host's content access, and keeps one audible edit
    per audio modification. A change of edit reaches the host as content
    changes of the modification and its playback regions (in
    notifyModelUpdates); the edits are stored in the document archive.

    For tests of a host's analysis wait, the environment variable
    ZARN_TEST_EDITOR_ANALYSIS_DELAY_MS, read when the document is created,
    keeps each source's analysis reported incomplete for that long after its
    samples are read, and ZARN_TEST_EDITOR_READ_DELAY_MS makes the analysis
    thread wait that long before it starts reading a source, so that a host's
    renders run while it reads. */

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
        int contextChanges = 0;       // musical context content updates from the host
        unsigned lastContextFlags = 0; // the last one's update flags
    };
    Facts getFacts() const;

    enum Edit
    {
        invertPolarity, // what a modification plays until an edit is chosen
        gainMinus6dB,
        reverse,
        noChange,
        numEdits
    };
    static const juce::StringArray& editNames();

    /** The modification's edit. Not for the audio thread. */
    Edit getEdit (const araplug::AudioModification*) const;

    /** For the audio thread: the edit, under a lock it only tries. */
    araplug::Availability tryGetEdit (const araplug::AudioModification*, Edit& out) const;

    /** Gives the modifications of the instance's regions (those it renders for
        playback or for its editor) the edit; each modification whose edit
        changes is announced to the host. Host's (message) thread. */
    void setEdit (const araplug::PlugInExtension&, Edit);

    /** The edit of the instance's first region that has a modification. */
    std::optional<Edit> editOf (const araplug::PlugInExtension&);

protected:
    void didEndEditing() override;
    void musicalContextContentChanged (araplug::MusicalContext&, ARA::ARAContentUpdateFlags) override;
    void sourceReadStarted (const araplug::AudioSource&) override;
    void sourceReadFinished (const araplug::AudioSource&, const araplug::SharedAudio&) override;
    void willDestroyAudioSource (araplug::AudioSource&) override;
    void analysisRequested (araplug::AudioSource&, const std::vector<ARA::ARAContentType>&) override;
    bool isAnalysisIncomplete (araplug::AudioSource&, ARA::ARAContentType) override;
    void willDestroyAudioModification (araplug::AudioModification&) override;
    bool storeDocument (juce::MemoryBlock&, const ARA::ARAStoreObjectsFilter*) override;
    bool restoreDocument (const juce::MemoryBlock&, const ARA::ARARestoreObjectsFilter*) override;

private:
    void readTiming();
    void setEdits (const std::vector<std::pair<const araplug::AudioModification*, Edit>>&);
    void applyRestoredEdits();

    std::map<const araplug::AudioSource*, std::pair<float, int>> analysed; // under stateLock: peak, notes
    std::map<const araplug::AudioSource*, juce::uint32> analysisReadyAt;   // under stateLock: millisecond counter
    const int analysisDelayMs, readDelayMs;
    Facts facts;                                                             // under stateLock
    std::map<const araplug::AudioModification*, Edit> edits;                 // under stateLock
    std::map<std::string, Edit> restoredEdits;                               // under stateLock; by persistent ID
    bool timingRead = false;                                                 // message thread
};
} // namespace zarn::testplugins
