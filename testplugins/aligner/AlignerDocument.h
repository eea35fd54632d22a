#pragma once

/*  The aligner's document: finds the Guide among the playback regions and,
    for every other region's audio modification, the time offset that lines
    its audio up with the Guide's (the peak of their cross-correlation). The
    offsets are the document's state, stored in and restored from the host's
    archive. */

#include "../common/CachingDocument.h"

#include <set>

namespace zarn::testplugins
{
/** The offset in samples by which the dub runs late against the guide:
    dub[n + lag] matches guide[n]. Searches lags up to maxLag either way. */
int64_t findLag (const juce::AudioBuffer<float>& guide, const juce::AudioBuffer<float>& dub, int64_t maxLag);

class AlignerDocument : public araplug::CachingDocument
{
public:
    AlignerDocument (const ARA::ARADocumentControllerHostInstance&, const ARA::ARAFactory&, const ARA::ARADocumentProperties*);
    ~AlignerDocument() override;

    struct Alignment
    {
        int64_t lag = 0;
        int64_t sampleCount = 0;
        bool aligned = false; // false: no guide to align to, or gave up waiting
    };

    /** Waits until the modification's alignment is known under the captures as they stand
        now, giving up once timeoutMs pass with no alignment pass at work; nothing for a take
        that capture leaves out. */
    std::optional<Alignment> waitForAlignment (const araplug::AudioModification*, int timeoutMs);

    /** For the audio thread: the alignment if known under the captures as they stand now,
        under a lock it only tries. */
    araplug::Availability tryGetAlignment (const araplug::AudioModification*, Alignment& out) const;

    /** Capture: while required, the Guide is the modification captured for the Guide
        lane and only modifications captured for the Dub lane are aligned; otherwise the
        document finds its Guide by itself. Required from the start when the environment
        variable ZARN_TEST_ALIGNER_CAPTURE is "1", or after setCaptureRequired (true). A
        restored track archive (RoleArchive.h) sets the captured Guide and Dubs from its
        roles. */
    static void setCaptureRequired (bool required);
    static bool captureRequired();

    /** Lane 0 takes the first of the modifications as the Guide, lane 1 all of them as Dubs. */
    void captureLane (int lane, const std::vector<const araplug::AudioModification*>& modifications);

    struct CaptureState
    {
        bool guide = false;
        int dubs = 0;
    };
    CaptureState captured() const;

    /** The track list of an aligner of the VocAlign 7 kind: one track per playback region,
        in the order of their sequences, named after the sequence. A track's audio is
        captured first; its role is then chosen from its assignment menu. */
    enum class Role
    {
        none,
        guide,
        dub
    };
    struct Track
    {
        std::string modificationID; // the region's audio modification, persistent ID
        juce::String name;
        bool captured = false;
        Role role = Role::none;
    };
    std::vector<Track> tracks();
    void captureTrack (const std::string& modificationID);
    /** False (nothing changes) when the track's audio was not captured yet. */
    bool assignTrack (const std::string& modificationID, Role);

    /** While on, a track archive (RoleArchive.h) is refused on restore: the host has to
        use the track list. On from the start when ZARN_TEST_ALIGNER_REFUSE_SESSION_DATA is "1". */
    static void setRefuseRoleArchive (bool refuse);

    /** For tests that order an alignment pass against the host's calls: while held, every
        pass stops once it has taken its view of the captures, until let through (one pass
        per call) or no longer held. Passes run one after another, so the count of passes
        that stopped since the hold began moves on only once the one before has finished. */
    static void holdPasses (bool held);
    static void letOnePassThrough();
    static int passesHeldSoFar();

    /** The alignment the document holds for the modification under the current captures. */
    std::optional<Alignment> alignmentNow (const araplug::AudioModification*) const;

    /** The Guide's region: the captured one while capture is required; else on a
        sequence named "Guide", else on the sequence with the lowest order index. */
    std::optional<araplug::RegionPlacement> findGuide();

    /** The same for the audio thread, under a model lock it only tries. */
    araplug::Availability tryFindGuide (araplug::RegionPlacement& guide);

    juce::String describe();

protected:
    void didEndEditing() override;
    void sourceReadFinished (const araplug::AudioSource&, const araplug::SharedAudio&) override;
    void willDestroyAudioModification (araplug::AudioModification&) override;
    bool storeDocument (juce::MemoryBlock&, const ARA::ARAStoreObjectsFilter*) override;
    bool restoreDocument (const juce::MemoryBlock&, const ARA::ARARestoreObjectsFilter*) override;

private:
    /** Posts an alignment pass, counted in passesAtWork until it has run. */
    void postPass();
    void alignPass();
    /** The roles of a track archive become the captured Guide and Dubs. */
    bool restoreRoleArchive (const juce::MemoryBlock&);

    /** Which captures an alignment was made under: their generation (moved by every change
        of the captured Guide and Dubs) and whether capture was required. An alignment made
        under other captures is not the document's answer. Under stateLock. */
    std::uint64_t captureStamp() const { return (captureGeneration << 1) | (captureRequired() ? 1u : 0u); }

    struct StampedAlignment
    {
        Alignment alignment;
        std::uint64_t stamp = 0;
    };
    /** The alignment made under the current captures, if any. Under stateLock. */
    const Alignment* currentAlignment (const araplug::AudioModification*) const;

    // Under stateLock.
    int passesAtWork = 0; // posted and not yet finished
    std::map<const araplug::AudioModification*, StampedAlignment> alignments;
    std::uint64_t captureGeneration = 0;
    std::map<std::string, Alignment> restored; // by modification persistent ID
    std::map<const araplug::AudioModification*, std::string> alignedIDs;
    const araplug::AudioModification* capturedGuide = nullptr;
    std::set<const araplug::AudioModification*> capturedDubs;
    std::set<const araplug::AudioModification*> capturedTracks; // audio captured into a track
    bool keepsRoleArchive = false; // stores its state as a track archive, the form it was given
};
/** How far the dub's source is moved so that it plays in line with the guide. */
int64_t alignedShift (const araplug::RegionPlacement& dub, const araplug::RegionPlacement& guide, const AlignerDocument::Alignment&);
} // namespace zarn::testplugins
