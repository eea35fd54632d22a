// The alignment document's audio access, driven the way a plug-in drives it:
// real WAV files, readers created and used from several threads at once.

#include "align/AudioAccessController.h"

#include "ara/TestHost.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <thread>

namespace zarn::align::ara_session_detail
{
// Exercises AudioAccessController with AudioSourceFile objects made from real WAV files. Each
// source wraps a file and its opened reader, and the controller hands out reader refs for a
// source's host ref. readAudioSamples fills per-channel float buffers, with zero outside the file,
// and tallies each counted read in the source's ReadStatistics; destroyAudioReader gives a ref
// back. The fixture writes a stereo Guide and a Dub that the tests read with one channel buffer.
// This operator sits in the ReadStatistics namespace so gtest finds it by argument-dependent
// lookup when it prints two statistics after a failed equality check.
std::ostream& operator<< (std::ostream& out, const ReadStatistics& s)
{
    return out << "reads=" << s.reads << " doubleReads=" << s.doubleReads << " failures=" << s.failures << " furthestReadEnd=" << s.furthestReadEnd;
}
} // namespace zarn::align::ara_session_detail

using namespace zarn::align::ara_session_detail;

namespace
{
constexpr double rate = 48000.0;

/** A 24-bit WAV whose second channel is the first one inverted and halved,
    so that a swapped or repeated channel shows. */
void writeStereo (const juce::File& file, const std::vector<float>& samples)
{
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer now owns the stream, so the unique_ptr lets go only after the writer was created;
    // had creation failed, the stream would still be freed on return.
    stream.release();
    juce::AudioBuffer<float> buffer (2, (int) samples.size());
    for (int i = 0; i < (int) samples.size(); ++i)
    {
        buffer.setSample (0, i, samples[(size_t) i]);
        buffer.setSample (1, i, -0.5f * samples[(size_t) i]);
    }
    // The writer is destroyed on return, which completes the WAV file before anything reads it.
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

std::unique_ptr<AudioSourceFile> loadSource (const juce::File& file)
{
    return std::make_unique<AudioSourceFile> (file, openWavReader (file));
}

/** Every channel of a file, read with a reader of our own. */
std::vector<std::vector<float>> readWhole (const juce::File& file)
{
    auto reader = openWavReader (file);
    EXPECT_NE (reader, nullptr);
    // Each channel is sized from the reader's length, so beyond the reference copy the expected
    // value in matches is zero.
    std::vector<std::vector<float>> channels (reader->numChannels, std::vector<float> ((size_t) reader->lengthInSamples));
    std::vector<float*> pointers;
    for (auto& c : channels)
        pointers.push_back (c.data());
    reader->read (pointers.data(), (int) pointers.size(), 0, (int) reader->lengthInSamples);
    return channels;
}

/** What a plug-in's reader sees of one read: the samples, zero outside the file. */
struct Reading
{
    // Every sample starts at 99, so a sample the read never wrote does not pass as a zero.
    explicit Reading (int channels, int count) : data ((size_t) channels, std::vector<float> ((size_t) count, 99.0f))
    {
        for (auto& c : data)
            pointers.push_back (c.data());
    }

    bool matches (const std::vector<std::vector<float>>& file, int64_t position) const
    {
        for (size_t ch = 0; ch < data.size(); ++ch)
            for (size_t i = 0; i < data[ch].size(); ++i)
            {
                const auto at = position + (int64_t) i;
                // Positions before 0 or at or past the file's length expect 0, the fill the
                // controller gives outside the file; position may be negative.
                const float expected = at >= 0 && at < (int64_t) file[ch].size() ? file[ch][(size_t) at] : 0.0f;
                if (data[ch][i] != expected)
                    return false;
            }
        return true;
    }

    // Gives the float channel pointers in the void* const* form that readAudioSamples takes.
    void* const* buffers() { return reinterpret_cast<void* const*> (pointers.data()); }

    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

class AudioAccess : public ::testing::Test
{
public:
    void SetUp() override
    {
        using namespace zarn::test::ara;
        // guideTake is kept so later tests can write more files from the same take, as dub2.wav
        // is.
        guideTake = makeTake (length, rate, 3);
        writeStereo (guideFile(), guideTake);
        writeWav (dubFile(), delayed (guideTake, 480), rate);
    }

    juce::File guideFile() const { return folder.file ("guide.wav"); }
    juce::File dubFile() const { return folder.file ("dub.wav"); }

    ARA::ARAAudioReaderHostRef createReader (AudioSourceFile* source, bool use64 = false)
    {
        // A null source passes a null host ref, which still yields an open reader, as the
        // sourceless case shows; use64 asks for 64-bit samples.
        return controller.createAudioReaderForSource (source != nullptr ? source->getHostRef() : nullptr, use64);
    }

    static constexpr int length = 48000;
    zarn::test::TemporaryFolder folder;
    std::vector<float> guideTake;
    AudioAccessController controller;
};
} // namespace

TEST_F (AudioAccess, ConcurrentReadersFromManyThreadsReadTheRightSamplesAndAreCountedExactly)
{
    auto guide = loadSource (guideFile());
    auto dub = loadSource (dubFile());
    ASSERT_NE (guide->getSharedReader(), nullptr);
    ASSERT_EQ (guide->getChannelCount(), 2);
    const auto guideData = readWhole (guideFile());
    const auto dubData = readWhole (dubFile());

    // Each thread holds its own readers (as a plug-in's threads do): one on
    // the Guide, one on the Dub, and every fourth thread a 64-bit reader too.
    constexpr int threads = 8, readsPerThread = 300;
    struct Tally
    {
        ReadStatistics guide, dub;
        int wrongSamples = 0, unexpectedResults = 0;
    };
    std::vector<Tally> tallies (threads);
    std::vector<std::thread> workers;

    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&, t] {
            auto& tally = tallies[(size_t) t];
            std::mt19937 random ((unsigned) t + 1);
            auto* guideReader = createReader (guide.get());
            auto* dubReader = createReader (dub.get());
            // Only threads 0 and 4 make a 64-bit reader.
            auto* doubleReader = t % 4 == 0 ? createReader (guide.get(), true) : nullptr;

            // Records what the source is expected to record per read: one read, a double read and
            // a failure where they apply, and the furthest end at position + n. Summed over the
            // threads, these must equal the source's own statistics exactly.
            auto count = [] (ReadStatistics& s, int64_t position, int64_t n, bool failed, bool doublePrecision) {
                ++s.reads;
                s.doubleReads += doublePrecision ? 1 : 0;
                s.failures += failed ? 1 : 0;
                s.furthestReadEnd = std::max (s.furthestReadEnd, position + n);
            };

            for (int i = 0; i < readsPerThread; ++i)
            {
                const bool onGuide = random() % 2 == 0;
                const int n = 1 + (int) (random() % 700);
                // Positions run from -200 to length + 199, and with n up to 700 a read can start
                // before the file or end up to 899 samples past it.
                const int64_t position = (int64_t) (random() % (length + 400)) - 200; // a little outside at both ends
                Reading reading (onGuide ? 2 : 1, n);

                // Every tenth read of those threads goes to the 64-bit reader instead. Its call
                // must return false, so it is tallied as a failed double read and its samples are
                // not checked.
                if (doubleReader != nullptr && i % 10 == 0)
                {
                    tally.unexpectedResults += controller.readAudioSamples (doubleReader, position, n, reading.buffers()) ? 1 : 0;
                    count (tally.guide, position, n, true, true);
                    continue;
                }

                const bool ok = controller.readAudioSamples (onGuide ? guideReader : dubReader, position, n, reading.buffers());
                tally.unexpectedResults += ok ? 0 : 1;
                tally.wrongSamples += reading.matches (onGuide ? guideData : dubData, position) ? 0 : 1;
                count (onGuide ? tally.guide : tally.dub, position, n, false, false);
            }

            controller.destroyAudioReader (guideReader);
            controller.destroyAudioReader (dubReader);
            if (doubleReader != nullptr)
                controller.destroyAudioReader (doubleReader);
        });

    for (auto& w : workers)
        w.join();

    ReadStatistics expectedGuide, expectedDub;
    for (const auto& tally : tallies)
    {
        EXPECT_EQ (tally.wrongSamples, 0);
        EXPECT_EQ (tally.unexpectedResults, 0);
        // Adds each thread's counts to the expected totals and takes the maximum of the furthest
        // ends across threads.
        for (auto [total, part] : { std::pair { &expectedGuide, &tally.guide }, std::pair { &expectedDub, &tally.dub } })
        {
            total->reads += part->reads;
            total->doubleReads += part->doubleReads;
            total->failures += part->failures;
            total->furthestReadEnd = std::max (total->furthestReadEnd, part->furthestReadEnd);
        }
    }

    EXPECT_GT (expectedGuide.doubleReads, 0);
    EXPECT_EQ (guide->getReadStatistics(), expectedGuide);
    EXPECT_EQ (dub->getReadStatistics(), expectedDub);
    // Every thread destroyed each reader it made, so none stays open.
    EXPECT_EQ (controller.getOpenReaderCount(), 0u);
}

TEST_F (AudioAccess, AGuideDeletedAfterLoadingStaysReadableThroughTheSharedReaderFromSeveralThreads)
{
    auto guide = loadSource (guideFile());
    const auto guideData = readWhole (guideFile());
    auto* openedBefore = createReader (guide.get()); // holds its own reader on the old file

    ASSERT_TRUE (guideFile().deleteFile());
    ASSERT_EQ (guide->createReader(), nullptr) << "new readers of a deleted file have no reader of their own";

    constexpr int threads = 6, readsPerThread = 200, chunk = 512;
    std::atomic<int> wrong { 0 }, failed { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&, t] {
            // This reader is created after the file was deleted, so it can only read through the
            // source's shared reader.
            auto* reader = createReader (guide.get());
            for (int i = 0; i < readsPerThread; ++i)
            {
                // Positions step 97 samples per read modulo length - chunk (47488), so every
                // 512-sample chunk lies wholly inside the file.
                const int64_t position = ((int64_t) (t * readsPerThread + i) * 97) % (length - chunk);
                Reading reading (2, chunk);
                if (! controller.readAudioSamples (reader, position, chunk, reading.buffers()))
                    ++failed;
                if (! reading.matches (guideData, position))
                    ++wrong;
            }
            controller.destroyAudioReader (reader);
        });
    for (auto& w : workers)
        w.join();

    Reading early (2, 100);
    EXPECT_TRUE (controller.readAudioSamples (openedBefore, 1000, 100, early.buffers()));
    EXPECT_TRUE (early.matches (guideData, 1000));
    controller.destroyAudioReader (openedBefore);

    EXPECT_EQ (failed.load(), 0);
    EXPECT_EQ (wrong.load(), 0);
    const auto s = guide->getReadStatistics();
    // The one extra read is the one through openedBefore after the threads finish.
    EXPECT_EQ (s.reads, threads * readsPerThread + 1);
    EXPECT_EQ (s.failures, 0);
    EXPECT_EQ (s.doubleReads, 0);
}

TEST_F (AudioAccess, RefusedReadsAreNotCountedWhileWideAndFailedReadsAre)
{
    auto guide = loadSource (guideFile());
    // A source whose file is gone and that never had a reader: every read fails.
    auto broken = std::make_unique<AudioSourceFile> (folder.file ("gone.wav"), nullptr);

    auto* good = createReader (guide.get());
    auto* wide = createReader (guide.get(), true);
    auto* failing = createReader (broken.get());
    auto* sourceless = createReader (nullptr);
    auto* destroyed = createReader (guide.get());
    controller.destroyAudioReader (destroyed);
    controller.destroyAudioReader (destroyed); // twice is harmless
    int local = 0;
    // The address of a local int, a ref the controller never handed out.
    auto* foreign = reinterpret_cast<ARA::ARAAudioReaderHostRef> (&local);

    struct Case
    {
        const char* name;
        ARA::ARAAudioReaderHostRef reader;
        int64_t position, count;
        bool nullBuffers, expectedResult;
        AudioSourceFile* counted;
        ReadStatistics delta;
    };
    // Refused calls leave the statistics untouched: a null, unknown or destroyed reader, null
    // buffers, 3000000000 frames, a negative count, or a reader without a source. 64-bit reads and
    // reads on a source without a file count as a read and a failure. The furthest end is position
    // + count: 40000 + 20 = 40020 and 1000 + 10 = 1010. With count at the int64 maximum, that end
    // saturates at the maximum instead of wrapping.
    const Case cases[] = {
        { "null reader", nullptr, 0, 10, false, false, guide.get(), {} },
        { "a reader never handed out", foreign, 0, 10, false, false, guide.get(), {} },
        { "a destroyed reader", destroyed, 0, 10, false, false, guide.get(), {} },
        { "null buffers", good, 0, 10, true, false, guide.get(), {} },
        { "3000000000 frames", good, 0, 3000000000LL, false, false, guide.get(), {} },
        { "a negative count", good, 0, -5, false, false, guide.get(), {} },
        { "64-bit samples", wide, 40000, 20, false, false, guide.get(), { 1, 1, 1, 40020 } },
        { "a read that fails still raises the furthest end", failing, 1000, 10, false, false, broken.get(), { 1, 0, 1, 1010 } },
        { "a good read", good, 100, 50, false, true, guide.get(), { 1, 0, 0, 150 } },
        { "a read past the end is zero-filled and succeeds", good, length - 10, 20, false, true, guide.get(), { 1, 0, 0, length + 10 } },
        { "no source", sourceless, 0, 10, false, false, guide.get(), {} },
        { "64-bit samples, huge count saturates", wide, 5, std::numeric_limits<int64_t>::max(), false, false, guide.get(),
          { 1, 1, 1, std::numeric_limits<int64_t>::max() } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = c.counted->getReadStatistics();
        // The buffers hold 64 samples per channel and accepted reads ask for at most 50, so the
        // huge counts must be turned away before any sample is written.
        Reading reading (2, 64);
        const bool ok = controller.readAudioSamples (c.reader, c.position, c.count, c.nullBuffers ? nullptr : reading.buffers());
        EXPECT_EQ (ok, c.expectedResult);

        const auto after = c.counted->getReadStatistics();
        EXPECT_EQ (after.reads - before.reads, c.delta.reads);
        EXPECT_EQ (after.doubleReads - before.doubleReads, c.delta.doubleReads);
        EXPECT_EQ (after.failures - before.failures, c.delta.failures);
        // furthestReadEnd is a running maximum, so it is compared with the larger of its old value
        // and this case's end rather than as a difference.
        EXPECT_EQ (after.furthestReadEnd, std::max (before.furthestReadEnd, c.delta.furthestReadEnd));
    }

    // good, wide, failing and sourceless are still open; the destroyed reader and the foreign ref
    // are not counted.
    EXPECT_EQ (controller.getOpenReaderCount(), 4u);
    for (auto* r : { good, wide, failing, sourceless })
        controller.destroyAudioReader (r);
    EXPECT_EQ (controller.getOpenReaderCount(), 0u);
}

TEST_F (AudioAccess, ReadersLeftOpenAreClosedWithTheController)
{
    auto guide = loadSource (guideFile());
    {
        AudioAccessController temporary;
        for (int i = 0; i < 3; ++i)
            temporary.createAudioReaderForSource (guide->getHostRef(), i == 2);
        EXPECT_EQ (temporary.getOpenReaderCount(), 3u);
    } // AddressSanitizer and LeakSanitizer builds see a leak here if they were kept
    // Creating readers alone records no read.
    EXPECT_EQ (guide->getReadStatistics().reads, 0);
}

TEST_F (AudioAccess, DiagnosticsGiveOneLinePerSourceInSessionOrder)
{
    using namespace zarn::test::ara;
    writeWav (folder.file ("dub2.wav"), guideTake, rate);
    auto guide = loadSource (guideFile());
    auto dub = loadSource (dubFile());
    auto extra = loadSource (folder.file ("dub2.wav"));
    auto gone = std::make_unique<AudioSourceFile> (folder.file ("gone.wav"), nullptr);

    auto* reader = createReader (dub.get());
    Reading reading (1, 10);
    // Reads frames 990 to 999, so the read ends at 1000, the furthestReadEnd in the dub line
    // below.
    EXPECT_TRUE (controller.readAudioSamples (reader, 990, 10, reading.buffers()));
    auto* wide = createReader (dub.get(), true);
    // The failed 64-bit read adds a read, a double read and a failure to the dub's statistics.
    EXPECT_FALSE (controller.readAudioSamples (wide, 0, 10, reading.buffers()));

    EXPECT_EQ (audioReadDiagnostics ({ guide.get(), dub.get(), extra.get() }),
               "guide.wav: frames=48000 reads=0 doubleReads=0 failures=0 furthestReadEnd=0\n"
               "dub.wav: frames=48000 reads=2 doubleReads=1 failures=1 furthestReadEnd=1000\n"
               "dub2.wav: frames=48000 reads=0 doubleReads=0 failures=0 furthestReadEnd=0");
    // A source made without a reader reports 0 frames.
    EXPECT_EQ (gone->readDiagnostics(), "gone.wav: frames=0 reads=0 doubleReads=0 failures=0 furthestReadEnd=0");
    EXPECT_EQ (audioReadDiagnostics ({}), "ARA sources unavailable");

    controller.destroyAudioReader (reader);
    controller.destroyAudioReader (wide);
}
