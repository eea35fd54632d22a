// The EDIT clip's ARA document and its renders, with the built test editor
// loaded through JUCE's VST3 hosting and real WAV clips. Every test also fails
// when the strict test editor counted a broken ARA rule (TestMain).

#include "EditSessionTestSupport.h"

#include <mutex>
#include <thread>

using namespace zarn::test::edit;
namespace edit_ara = zarnedit::edit_ara;

namespace
{
// expectedTimeline subtracts this start to find the clip sample under each timeline sample, and
// the opened session's status reports it as "project start 168000".
constexpr juce::int64 kClipStart = 168000; // 3.5 s at 48 kHz

/** The test editor's default edit (polarity inverted) of the clip, placed on the
    timeline window [from, from + count); silence outside the clip. */
juce::AudioBuffer<float> expectedTimeline (const juce::AudioBuffer<float>& clip, juce::int64 from, int count, int outChannels)
{
    // The buffer is cleared first so every sample outside the clip stays at zero, the silence the
    // host renders there.
    juce::AudioBuffer<float> out (outChannels, count);
    out.clear();
    for (int c = 0; c < outChannels; ++c)
        for (int i = 0; i < count; ++i)
        {
            // t is the clip sample under timeline sample from + i; with from = 167000, i = 1000
            // gives t = 0, the clip's first sample, and smaller i give negative t, left silent.
            const auto t = from + i - kClipStart;
            // The channel is clamped to the clip's last one, so a mono clip feeds output channel 1
            // from its channel 0, and each kept sample is negated.
            if (t >= 0 && t < clip.getNumSamples())
                out.setSample (c, i, -clip.getSample (std::min (c, clip.getNumChannels() - 1), (int) t));
        }
    return out;
}

// The fixture adds nothing to EditSession; the tests below get host, folder and clipFile from it.
class EditAraDocument : public EditSession
{
};
} // namespace

// Each case opens a clip, waits for analysis, renders in real time and to a file, checks the audio
// access report, then closes the session.
TEST_F (EditAraDocument, PlacesARealClipAndRendersTheEditInRealTimeAndToAFile)
{
    struct Case
    {
        const char* name;
        int channels, sourceBits, fileBits;
    };
    // renderToFile is always asked for 24 bits, yet the written depth follows fileBits: the 16-bit
    // source gives a 24-bit file, the 32-bit float source a 32-bit one.
    const Case cases[] {
        { "stereo 24-bit", 2, 24, 24 },
        { "mono 32-bit float: a mono output feeds both channels", 1, 32, 32 },
        { "mono 16-bit", 1, 16, 24 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int length = 30000;
        open (makeClip (length, c.channels), kClipStart, c.sourceBits);
        // open can record a fatal failure without returning here, so the test stops instead of
        // running later cases against a session that was never opened.
        if (HasFatalFailure())
            return;
        const auto clip = readAudio (clipFile); // what the plug-in reads, to the last bit

        // The status names the plug-in, the clip length and rate, and the project start the clip
        // was placed at.
        EXPECT_EQ (host.getStatus(), "ARA session open: Zarn Test Editor  |  clip 30000 samples @ 48000 Hz  |  project start 168000");
        EXPECT_TRUE (host.hasSession());
        EXPECT_EQ (host.getPlacement().channels, c.channels);
        EXPECT_EQ (host.getPlacement().sampleRate, kRate);

        // On timeout the status is streamed so the failure shows where analysis stood.
        ASSERT_TRUE (host.waitForAnalysis (15000)) << host.getStatus();
        EXPECT_TRUE (host.getStatus().startsWith ("Analysis complete for Zarn Test Editor after ")) << host.getStatus();
        EXPECT_TRUE (host.getStatus().contains (" poll(s); analysis was ever reported incomplete: ")) << host.getStatus();
        // Exactly one analysis start and one completion are expected, with no content or
        // modification change reported by the editor.
        EXPECT_TRUE (host.getStatus().endsWith ("; model updates: analysisStarted=1 analysisCompleted=1 sourceContentChanged=0 modificationChanged=0"))
            << host.getStatus();
        EXPECT_TRUE (host.isAnalysisComplete());

        // Real-time blocks across the clip's start and end: the edit inside, silence outside.
        const juce::int64 from = kClipStart - 1000;
        // The window spans 1000 samples before and after the clip: 30000 + 2000 = 32000 samples
        // from 167000, while the clip covers 168000 to 197999.
        const int count = length + 2000;
        const auto rendered = renderRealtime (from, count, 2);
        // The real-time output must equal the inverted clip exactly, with no tolerance.
        EXPECT_EQ (maxDifference (rendered, expectedTimeline (clip, from, count, 2)), 0.0f);
        // Checks the clip part from offset 1000 is not silent, so the match above cannot pass with
        // both buffers empty.
        EXPECT_NE (rendered.getMagnitude (0, 1000, length), 0.0f);

        // Offline: the clip's length, at the depth Commit gets.
        const auto file = folder.file ("out/edited.wav");
        ASSERT_TRUE (host.renderToFile (file, 24)) << host.getStatus();
        EXPECT_EQ (host.getStatus(), "Rendered edited.wav");
        int bits = 0;
        const auto written = readAudio (file, &bits);
        EXPECT_EQ (bits, c.fileBits);
        ASSERT_EQ (written.getNumSamples(), length);
        ASSERT_EQ (written.getNumChannels(), c.channels);
        // The file is compared with a small tolerance rather than exactly, over the clip's own
        // length from its start.
        EXPECT_LT (maxDifference (written, expectedTimeline (clip, kClipStart, length, c.channels)), 1.0e-6f);
        // The offline render must leave the play head's renderPlaying flag off.
        EXPECT_FALSE (host.getImpl().playHead->renderPlaying.load());

        const auto report = host.getAudioAccessReport();
        // The report starts with the reader count and ends with the refusal count; none of this
        // clip's reads may be refused.
        EXPECT_TRUE (report.startsWith ("readers=")) << report;
        EXPECT_TRUE (report.endsWith (" refused=0")) << report;
        // "reads=0 " absent means the editor read the clip at least once.
        EXPECT_FALSE (report.contains ("reads=0 ")) << report;

        host.closeSession();
        EXPECT_FALSE (host.hasSession());
        EXPECT_FALSE (host.hasPlugin());
        // Closing the session resets the applied tempo to -1.
        EXPECT_EQ (host.getImpl().appliedTiming.bpm, -1.0);
    }
}

TEST_F (EditAraDocument, ASlowAnalysisStillOpensTheSessionWithTheTimeOutSentence)
{
    // The editor keeps reporting its analysis incomplete for 2 s after reading the clip.
    const ScopedEnvironment slow ("ZARN_TEST_EDITOR_ANALYSIS_DELAY_MS", "2000");
    open (makeClip (9600, 1), kClipStart);
    ASSERT_FALSE (HasFatalFailure());

    // 300 ms is well short of the editor's 2 s delay, so the wait fails with the timeout sentence
    // while the session stays open.
    EXPECT_FALSE (host.waitForAnalysis (300));
    EXPECT_EQ (host.getStatus(), "Analysis did not complete within 300 ms.");
    EXPECT_TRUE (host.hasSession());
    EXPECT_TRUE (host.notifyEditorSelection());
    juce::AudioBuffer<float> block (2, 512);
    // Rendering still succeeds while analysis is incomplete.
    EXPECT_TRUE (host.renderProjectRange (block.getArrayOfWritePointers(), 2, kClipStart, 512));
    host.closeSession();
}

TEST_F (EditAraDocument, RefusesWhatItCannotPlaceAndLeavesNoInstanceBehind)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> write;
        const char* status;
    };
    // Each case fails a different placement check: sample rate, channel count, or a file no reader
    // accepts.
    const Case cases[] {
        { "another rate", [] (const juce::File& f) { writeWav (f, makeClip (4410, 1), 44100.0, 24); },
          "Prepared source is 44100 Hz but the session is 48000 Hz." },
        { "three channels", [] (const juce::File& f) { writeWav (f, makeClip (4800, 3), kRate, 24); },
          "Prepared source has 3 channels; EDIT supports mono and stereo only." },
        { "not audio", [] (const juce::File& f) { f.replaceWithText ("not audio"); },
          "Could not read clip.wav (supported: WAV, AIFF, CAF, FLAC, and other formats CoreAudio can read)." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file ("clip.wav");
        c.write (file);
        // A plug-in is loaded before each attempt, so the checks below show a refused open drops
        // the plug-in and its document controller.
        loadEditor();
        EditAraHost::ClipPlacement placement;
        placement.file = file;
        placement.sampleRate = kRate;
        EXPECT_FALSE (host.openSession (placement));
        EXPECT_EQ (host.getStatus(), c.status);
        EXPECT_FALSE (host.hasSession());
        EXPECT_FALSE (host.hasPlugin());
        EXPECT_EQ (host.getImpl().documentController, nullptr);
    }
}

TEST_F (EditAraDocument, AMissingFileLeavesAnOpenSessionAndANewSessionNeedsALoad)
{
    open (makeClip (4800, 1), 0);
    ASSERT_FALSE (HasFatalFailure());
    auto placement = host.getPlacement();

    placement.file = folder.file ("gone.wav");
    // A failed open for a missing file keeps the session that was already open.
    EXPECT_FALSE (host.openSession (placement));
    EXPECT_EQ (host.getStatus(), "Prepared source not found: " + placement.file.getFullPathName());
    EXPECT_TRUE (host.hasSession());

    host.closeSession();
    // Closing the session also unloads the plug-in, so a new session needs loadEditor first.
    EXPECT_FALSE (host.openSession (host.getPlacement()));
    EXPECT_EQ (host.getStatus(), "Load a plug-in before opening a session.");

    // A rate of 0 in the placement skips the rate check; the kept copy names the file's.
    loadEditor();
    placement = host.getPlacement();
    placement.sampleRate = 0;
    EXPECT_TRUE (host.openSession (placement)) << host.getStatus();
    // The placement kept by the host carries the file's own 48 kHz rate.
    EXPECT_EQ (host.getPlacement().sampleRate, kRate);
}

TEST_F (EditAraDocument, RenderEdges)
{
    juce::AudioBuffer<float> block (2, 512);
    // With no session both render paths fail; the status line names the reason.
    EXPECT_FALSE (host.renderProjectRange (block.getArrayOfWritePointers(), 2, 0, 512));
    EXPECT_FALSE (host.renderToFile (folder.file ("x.wav"), 24));
    EXPECT_EQ (host.getStatus(), "No session to render.");

    // A placement length of 0 renders the whole file.
    const auto clip = makeClip (3000, 1);
    writeWav (folder.file ("prepared.wav"), clip, kRate, 24);
    loadEditor();
    EditAraHost::ClipPlacement placement;
    placement.file = folder.file ("prepared.wav");
    // The clip starts at sample 1000 and no length is set.
    placement.clipStartSample = 1000;
    ASSERT_TRUE (host.openSession (placement)) << host.getStatus();
    ASSERT_TRUE (host.waitForAnalysis (15000));

    auto& head = *host.getImpl().playHead;
    // A marker position shows whether the zero-sample render below moves the play head.
    head.position = 77;
    EXPECT_FALSE (host.renderProjectRange (block.getArrayOfWritePointers(), 2, 5000, 0));
    EXPECT_EQ (head.position.load(), 77) << "a block of 0 samples leaves the play head alone";

    // A block wholly before the clip is silent.
    block.clear();
    // A nonzero sample is planted so the magnitude check proves the render overwrote the block.
    block.setSample (0, 0, 1.0f);
    // Samples 0 to 511 all lie before the clip start at 1000.
    ASSERT_TRUE (host.renderProjectRange (block.getArrayOfWritePointers(), 2, 0, 512));
    EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
    // A real-time render leaves renderPlaying on, unlike renderToFile.
    EXPECT_TRUE (head.renderPlaying.load());

    ASSERT_TRUE (host.renderToFile (folder.file ("whole.wav"), 24)) << host.getStatus();
    // With length 0 the whole 3000-sample file is written.
    EXPECT_EQ (readAudio (folder.file ("whole.wav")).getNumSamples(), 3000);
}

TEST (EditAraAudioAccess, CountsReadersReadsSamplesAndRefusals)
{
    zarn::test::TemporaryFolder folder;
    const auto file = folder.file ("clip.wav");
    writeWav (file, makeClip (1000, 2), kRate, 24);
    std::unique_ptr<juce::AudioFormatReader> shared (edit_ara::formats().createReaderFor (file));
    ASSERT_NE (shared, nullptr);
    edit_ara::HostAudioSource source (file, std::move (shared), "edit-poc-clip");
    EXPECT_EQ (source.name, "clip");

    edit_ara::AccessStats stats;
    edit_ara::AudioAccessController access (stats);
    std::vector<float> left (100), right (100);
    void* const buffers[] { left.data(), right.data() };

    // The reader is created without ARA's 64-bit sample request and reads 100 samples from 10.
    auto* reader = access.createAudioReaderForSource (source.getHostRef(), false);
    EXPECT_TRUE (access.readAudioSamples (reader, 10, 100, buffers));
    // This reader asks ARA for 64-bit samples, and its read into float buffers fails.
    auto* wide = access.createAudioReaderForSource (source.getHostRef(), true);
    EXPECT_FALSE (access.readAudioSamples (wide, 0, 100, buffers));
    // A count of 2^31 samples fails as well.
    EXPECT_FALSE (access.readAudioSamples (reader, 0, (ARA::ARASampleCount) 1 << 31, buffers));

    // With the file gone a new reader has none of its own and reads through the shared one.
    ASSERT_TRUE (file.deleteFile());
    auto* late = access.createAudioReaderForSource (source.getHostRef(), false);
    EXPECT_TRUE (access.readAudioSamples (late, 0, 50, buffers));

    // All four read calls count as reads, but only the successful 100 and 50 add samples, and only
    // one of the two failures counts as refused.
    EXPECT_EQ (stats.readerCount.load(), 3u);
    EXPECT_EQ (stats.readCount.load(), 4u);
    EXPECT_EQ (stats.sampleCount.load(), 150u);
    EXPECT_EQ (stats.refusedCount.load(), 1u);
    // Every reader is destroyed so the controller reports none open.
    for (auto* r : { reader, wide, late })
        access.destroyAudioReader (r);
    EXPECT_EQ (access.getOpenReaderCount(), 0u);
}

TEST (EditAraContent, TablesFollowTheTimingAtCreation)
{
    struct Case
    {
        edit_ara::MusicalTiming timing;
        double secondTempoTime;
        int numerator, denominator;
        double secondBarQuarter;
    };
    // Four quarters take 2 s at 120 bpm, 2.4 s at 100 and 240/90 s at 90; the second bar starts at
    // quarter 4 in 4/4, 3 in 3/4, and 3 in 6/8 (six eighths); invalid timing gives the 120 bpm 4/4
    // tables.
    const Case cases[] {
        { { 120.0, 4, 4 }, 2.0, 4, 4, 4.0 },
        { { 100.0, 3, 4 }, 2.4, 3, 4, 3.0 },
        { { 90.0, 6, 8 }, 240.0 / 90.0, 6, 8, 3.0 },
        { { 0.0, 0, -1 }, 2.0, 4, 4, 4.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.timing.bpm);
        const auto t = edit_ara::contentTablesFor (c.timing);
        // The first tempo entry sits at time and quarter 0, the second at quarter 4 in every case.
        EXPECT_EQ (t.tempo[0].timePosition, 0.0);
        EXPECT_EQ (t.tempo[0].quarterPosition, 0.0);
        EXPECT_DOUBLE_EQ (t.tempo[1].timePosition, c.secondTempoTime);
        EXPECT_EQ (t.tempo[1].quarterPosition, 4.0);
        for (const auto& bar : t.barSignatures)
        {
            EXPECT_EQ (bar.numerator, c.numerator);
            EXPECT_EQ (bar.denominator, c.denominator);
        }
        EXPECT_EQ (t.barSignatures[0].position, 0.0);
        EXPECT_DOUBLE_EQ (t.barSignatures[1].position, c.secondBarQuarter);
    }
}

// The editor reads the clip on its own threads through the host while the
// renderer thread renders; the host lock of the EDIT module is this test's mutex.
TEST_F (EditAraDocument, AnalysisReadsRunBesideTheRealTimeRender)
{
    // The editor starts reading only once the render runs.
    const ScopedEnvironment later ("ZARN_TEST_EDITOR_READ_DELAY_MS", "300");
    // 20 s at 48 kHz is 960000 samples, so the editor's reading spans many render blocks.
    const int length = 48000 * 20;
    open (makeClip (length, 2), kClipStart);
    ASSERT_FALSE (HasFatalFailure());
    const auto clip = readAudio (clipFile);

    // The mutex keeps render calls from running at once with pumpModelUpdates and
    // isAnalysisComplete, as the host lock would.
    std::mutex hostLock;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> renderedWhileReading { false };
    std::thread renderer ([&]
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::int64 position = kClipStart;
        while (! stop.load())
        {
            {
                const std::lock_guard<std::mutex> guard (hostLock);
                host.renderProjectRange (block.getArrayOfWritePointers(), 2, position, 512);
            }
            // The sample count is read outside the lock; a value strictly between 0 and the clip
            // length means the editor was mid-read when this block rendered.
            const auto read = host.getImpl().accessStats.sampleCount.load();
            if (read > 0 && read < (std::uint64_t) length)
                renderedWhileReading = true;
            position += 512;
            ++blocks;
            std::this_thread::yield();
        }
    });

    bool complete = false;
    // Analysis gets 60 s at most, checked by polling every 5 ms.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (! complete && juce::Time::getMillisecondCounter() < deadline)
    {
        {
            const std::lock_guard<std::mutex> guard (hostLock);
            host.pumpModelUpdates();
            complete = host.isAnalysisComplete();
        }
        juce::Thread::sleep (5);
    }
    stop = true;
    renderer.join();

    EXPECT_TRUE (complete);
    EXPECT_GT (blocks.load(), 0);
    EXPECT_TRUE (renderedWhileReading.load()) << "a block was rendered while the editor read the clip";
    // The editor must have read at least every sample of the clip by completion.
    EXPECT_EQ (host.getImpl().accessStats.sampleCount.load() >= (std::uint64_t) length, true) << host.getAudioAccessReport();

    // Once the clip is read the real-time render plays the edit.
    const auto rendered = renderRealtime (kClipStart + 1024, 4096, 2);
    // After analysis the real-time render matches the inverted clip exactly.
    EXPECT_EQ (maxDifference (rendered, expectedTimeline (clip, kClipStart + 1024, 4096, 2)), 0.0f);
}
