#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <vector>

/** The Dub tracks last aligned against each Guide track, per Live Set ("dub-tracks.json"),
    so the device can offer them again. Sets Live has not saved (empty path) are kept in
    memory only. One lock guards everything; any thread. */
class DubTrackMemory
{
public:
    struct Guide
    {
        juce::String track; // compared without regard to case
        juce::StringArray dubs;
        std::int64_t used = 0;
    };

    struct Set
    {
        juce::String path; // compared exactly
        std::vector<Guide> guides;
        std::int64_t used = 0;
    };

    static constexpr size_t maxGuidesPerSet = 32;
    static constexpr size_t maxSets = 200;

    /** The largest "used" taken from the file (2^53); larger ones are read as this. The clock
        counts remembers, so only a damaged file goes past it, and the clamp leaves the clock
        room to count on without overflowing. */
    static constexpr std::int64_t maxStoredUse = std::int64_t (1) << 53;

    explicit DubTrackMemory (juce::File file);

    /** The Dub track names remembered for that Guide track, or an empty list. */
    juce::StringArray recall (const juce::String& setPath, const juce::String& guideTrack);

    /** Stores the Dub tracks (and writes the file for a saved Set); false only when the file
        could not be written, in which case the change is kept for this process. */
    bool remember (const juce::String& setPath, const juce::String& guideTrack, const juce::StringArray& dubTracks);

    static Set* findSet (std::vector<Set>& sets, const juce::String& path);

private:
    void loadLocked();
    bool saveLocked();

    const juce::File file;
    std::mutex lock;
    bool loaded = false;
    std::vector<Set> persisted;
    std::vector<Set> unsaved;
    std::int64_t useCounter = 0;
};
