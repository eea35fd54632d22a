#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** A min/max summary of an audio file in 480 buckets, for clip rows and waveform peaks.
    A plain value; empty and not valid by default. */
struct WaveformData
{
    static constexpr int numBuckets = 480;

    std::vector<float> mins;   // each in [-1, 1]
    std::vector<float> maxs;   // each in [-1, 1]
    double seconds = 0.0;
    double sampleRate = 0.0;
    int channels = 0;          // all the file's channels, although at most two are summarised
    bool valid = false;
};

/** Summaries of the last 8 files asked for, kept by full path, modification time and size.
    Eviction is by order of insertion only. No lock: the controller uses it on the message
    thread only. */
class WaveformCache
{
public:
    struct Entry
    {
        juce::String path;
        juce::int64 modificationTime = 0; // ms since the epoch, when the entry was filled
        juce::int64 size = 0;
        WaveformData data;
    };

    static constexpr size_t maxEntries = 8;

    /** The file's summary, from the cache when its path, time and size are unchanged. A file
        that does not exist gives an invalid summary and leaves the cache alone. */
    WaveformData get (const juce::File& file);

    /** The uncached computation. */
    static WaveformData read (const juce::File& file);

    const std::vector<Entry>& entries() const noexcept { return cache; }

private:
    std::vector<Entry> cache; // oldest first
};
