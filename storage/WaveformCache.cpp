/*
 * Builds a 480-bucket min/max peak summary of an audio file and keeps the summaries of a few
 * recent files. read opens the file through createAudioReader and reduces each bucket's span to a
 * range over at most the first two channels. get checks the cache by full path first and calls
 * read only when the entry is missing or the file's time or size changed. The oldest entry is
 * dropped once eight are held.
 */
#include "storage/WaveformCache.h"
#include "storage/AudioFormats.h"

#include <algorithm>

WaveformData WaveformCache::read (const juce::File& file)
{
    const auto reader = zarn::storage::createAudioReader (file);
    // A missing reader, an empty file or a rate that is not above zero (NaN included) gives the
    // default, invalid summary.
    if (reader == nullptr || reader->lengthInSamples <= 0 || ! (reader->sampleRate > 0.0))
        return {};

    WaveformData data;
    data.sampleRate = reader->sampleRate;
    data.channels = (int) reader->numChannels;
    const auto length = reader->lengthInSamples;
    data.seconds = (double) length / reader->sampleRate;

    const int channelsToRead = reader->numChannels >= 2 ? 2 : 1;
    data.mins.resize (WaveformData::numBuckets);
    data.maxs.resize (WaveformData::numBuckets);

    for (int i = 0; i < WaveformData::numBuckets; ++i)
    {
        // Bucket bounds are rounded down from even shares of the length. With 1000 samples, bucket
        // 1 covers samples 2 and 3.
        const auto start = (juce::int64) ((double) i * (double) length / WaveformData::numBuckets);
        const auto end = (juce::int64) ((double) (i + 1) * (double) length / WaveformData::numBuckets);
        // With fewer samples than buckets, start can equal end; the minimum of 1 then reads one
        // sample again rather than nothing. For example, with 100 samples bucket 0 reads sample 0.
        const auto count = std::max<juce::int64> (1, end - start);

        juce::Range<float> levels[2];
        reader->readMaxLevels (start, count, levels, channelsToRead);

        auto low = levels[0].getStart();
        auto high = levels[0].getEnd();
        if (channelsToRead == 2)
        {
            low = std::min (low, levels[1].getStart());
            high = std::max (high, levels[1].getEnd());
        }
        // Keeps max at least min, so every bucket draws a non-inverted span.
        high = std::max (high, low);

        data.mins[(size_t) i] = juce::jlimit (-1.0f, 1.0f, low);
        data.maxs[(size_t) i] = juce::jlimit (-1.0f, 1.0f, high);
    }

    data.valid = true;
    return data;
}

WaveformData WaveformCache::get (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    const auto path = file.getFullPathName();
    const auto time = file.getLastModificationTime().toMilliseconds();
    const auto size = file.getSize();

    for (auto& entry : cache)
    {
        if (entry.path != path)
            continue;

        if (entry.modificationTime != time || entry.size != size)
        {
            // Refreshed in place: the entry keeps its place in the eviction order.
            entry.modificationTime = time;
            entry.size = size;
            // A failed read stores the invalid summary in the entry, and it is reused until the
            // file's time or size changes again.
            entry.data = read (file);
        }
        return entry.data;
    }

    Entry entry { path, time, size, read (file) };
    // Eviction drops the first-inserted entry, whatever was used last.
    if (cache.size() >= maxEntries)
        cache.erase (cache.begin());
    cache.push_back (std::move (entry));
    return cache.back().data;
}
