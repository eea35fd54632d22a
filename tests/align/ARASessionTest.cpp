/*
 * Drives ARASession together with ARAHost against the test aligner. A Guide and up to three Dubs
 * are written as WAV files, loaded as ARA audio sources into a document built on the host's
 * factory, bound to one plug-in instance per Dub, and set up as a playback graph. In that graph
 * the main instance also carries every clip on its editor renderer, while each extra instance
 * plays back only its own Dub. The tests read the aligner's reported state, send selections,
 * render Dubs offline alone or in parallel, store and restore the aligner's archive, and measure
 * each rendered file's lag against the Guide. Setup follows a fixed order: factory, document,
 * sources, instances, bindings, graph.
 */
#include "align/ARAHost.h"
#include "align/ARASession.h"
#include "ara/TestHost.h"
#include "support/TestPlugInCounters.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>


#include <thread>

using zarn::align::ARAHost;
using zarn::align::ARASession;
namespace ta = zarn::test::ara;

namespace
{
constexpr double rate = 48000.0;
constexpr int takeLength = 96000; // two seconds

/** The take moved by shift samples: later for a positive shift, earlier for a negative one. */
std::vector<float> moved (const std::vector<float>& take, int shift)
{
    std::vector<float> result (take.size(), 0.0f);
    for (size_t i = 0; i < take.size(); ++i)
    {
        // Samples moved past either end are dropped and the vacated part stays zero, so the length
        // is kept; shift 2 on [a, b, c, d] gives [0, 0, a, b].
        const auto from = (long) i - shift;
        if (from >= 0 && from < (long) take.size())
            result[i] = take[(size_t) from];
    }
    return result;
}

/** A stereo 24-bit WAV: channel 0 the samples, channel 1 the samples times rightGain. */
void writeStereoWav (const juce::File& file, const std::vector<float>& samples, float rightGain)
{
    juce::AudioBuffer<float> buffer (2, (int) samples.size());
    for (int i = 0; i < (int) samples.size(); ++i)
    {
        buffer.setSample (0, i, samples[(size_t) i]);
        buffer.setSample (1, i, samples[(size_t) i] * rightGain);
    }
    // The old file is deleted first so the writer starts from an empty file.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    // Ownership of the stream passes to the writer only once the writer exists; if creation fails,
    // the ASSERT returns and the stream's unique_ptr still frees it.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    // The WAV is completed when the writer goes out of scope at the end of the function.
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

std::vector<float> readChannel (const juce::File& file, int channel = 0)
{
    juce::WavAudioFormat wav;
    // The reader takes ownership of the input stream; a file that cannot be read as WAV yields an
    // empty vector, which callers see as a length mismatch.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    // Every frame of every channel is read, then only the requested channel is copied out, so
    // channel must be below the file's channel count.
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return std::vector<float> (buffer.getReadPointer (channel), buffer.getReadPointer (channel) + buffer.getNumSamples());
}

/** A Guide and three Dubs, each a copy of the Guide moved by its own amount. */
class ARASessionWithAligner : public ::testing::Test
{
public:
    // Each Dub is the take moved by its shift: 480 samples later, 960 earlier and 2400 later, that
    // is 10 ms, -20 ms and 50 ms at 48000 Hz.
    static constexpr int shifts[] { 480, -960, 2400 }; // Dubs 1 to 3, in samples

    void SetUp() override
    {
        description = ta::describe (format, ta::alignerBundle());
        ASSERT_NE (description, nullptr);
        // Every Guide and Dub file derives from this one two-second take, written into the
        // per-test temporary folder.
        take = ta::makeTake (takeLength, rate);
        guideFile = folder.file ("guide.wav");
        ta::writeWav (guideFile, take, rate, 2);
        for (int i = 0; i < 3; ++i)
        {
            dubFiles.push_back (folder.file ("dub-" + juce::String (i + 1) + ".wav"));
            ta::writeWav (dubFiles.back(), moved (take, shifts[i]), rate, 2);
        }
    }

    /** Document, sources, bindings (extraInstances of them) and graph, as the adapter builds them. */
    void build (ARAHost& h, ARASession& s, int extraInstances = 2)
    {
        ASSERT_TRUE (h.createFactory (*description)) << h.getStatus();
        ASSERT_TRUE (s.create (h.getFactory())) << s.getStatus();
        ASSERT_TRUE (s.loadSources (guideFile, dubFiles[0], { dubFiles[1], dubFiles[2] })) << s.getStatus();
        // Instances are created after the sources are loaded, and the main instance is bound
        // before any extra one, because bindExtraPlugin refuses otherwise.
        ASSERT_TRUE (h.createInstance (*description, rate)) << h.getStatus();
        ASSERT_TRUE (h.createExtraInstances (*description, rate, extraInstances)) << h.getStatus();
        ASSERT_TRUE (s.bindPlugin (*h.getInstance())) << s.getStatus();
        for (int i = 0; i < extraInstances; ++i)
            ASSERT_TRUE (s.bindExtraPlugin (*h.getExtraInstance (i))) << s.getStatus();
    }

    /** How far the rendered file runs behind the Guide (samples), and how well it matches. */
    std::pair<int, double> lagAgainstGuide (const juce::File& rendered)
    {
        const auto audio = readChannel (rendered);
        EXPECT_EQ ((int) audio.size(), takeLength);
        // The 96 passed to bestLag is wider than the 48-sample tolerance the callers check.
        return ta::bestLag (take, audio, 96);
    }

    zarn::test::TemporaryFolder folder;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
    std::vector<float> take;
    juce::File guideFile;
    std::vector<juce::File> dubFiles;

    // The host outlives the session: bound instances must outlive their bindings.
    ARAHost host;
    ARASession session;
};
} // namespace

TEST_F (ARASessionWithAligner, PutsEachDubOnItsOwnInstanceAndEveryClipOnTheEditorRenderer)
{
    ASSERT_NO_FATAL_FAILURE (build (host, session));
    EXPECT_EQ (session.getStatus(), "Instance for Dub 3 bound to the ARA document.");
    EXPECT_EQ (session.getDubCount(), 3);
    EXPECT_EQ (session.getSampleCount(), takeLength);
    EXPECT_EQ (session.getDubSampleCount (3), takeLength);
    // A Dub number past the loaded ones gives 0 samples rather than failing.
    EXPECT_EQ (session.getDubSampleCount (4), 0);
    EXPECT_EQ (session.getChannelCount(), 2);
    EXPECT_EQ (session.getBitsPerSample(), 24);

    // The placement is set before setupPlayback so the graph is built with it.
    session.setPlaybackPlacement (-2.0, 0.25);
    ASSERT_TRUE (session.setupPlayback()) << session.getStatus();
    EXPECT_EQ (session.getStatus(), "Playback graph ready (dub on playback renderer; guide+dub on editor renderer).\nSelected Guide for VocAlign Capture.");

    struct Expected
    {
        juce::AudioPluginInstance* instance;
        const char* playbackRegions;
        const char* editorRegions;
    };
    const Expected expected[] {
        { host.getInstance(), "Dub", "Guide,Dub,Dub 2,Dub 3" },
        { host.getExtraInstance (0), "Dub 2", "" },
        { host.getExtraInstance (1), "Dub 3", "" },
    };
    for (auto& e : expected)
    {
        SCOPED_TRACE (e.playbackRegions);
        const auto state = ta::alignerState (*e.instance);
        EXPECT_EQ (state.getStringAttribute ("playbackRegions"), e.playbackRegions);
        EXPECT_EQ (state.getStringAttribute ("editorRegions"), e.editorRegions);
    }
    // The Guide selection made by setupPlayback is what the main instance last received.
    EXPECT_EQ (ta::alignerState (*host.getInstance()).getStringAttribute ("lastSelection"), "select regions=Guide sequences=Guide");

    const auto layout = session.getRegionLayout();
    ASSERT_EQ (layout.size(), 4u);
    const char* ids[] { "guide-mod", "dub-mod", "dub-mod-2", "dub-mod-3" };
    const char* names[] { "Guide", "Dub", "Dub 2", "Dub 3" };
    const double starts[] { 0.0, 0.25, 0.0, 0.0 };
    for (size_t i = 0; i < layout.size(); ++i)
    {
        EXPECT_EQ (layout[i].modificationId, ids[i]);
        EXPECT_EQ (layout[i].name, names[i]);
        EXPECT_EQ (layout[i].start, starts[i]);
        EXPECT_DOUBLE_EQ (layout[i].duration, 2.0);
    }

    const auto dub3 = session.getDubClipInfo (3);
    EXPECT_EQ (dub3.roleName, "Dub 3");
    EXPECT_EQ (dub3.fileName, "dub-3.wav");
    EXPECT_EQ (dub3.path, dubFiles[2].getFullPathName());
    // An unknown Dub number gives clip info with an empty path.
    EXPECT_EQ (session.getDubClipInfo (9).path, "");
    EXPECT_EQ (session.getClipInfo (ARASession::ClipRole::Guide).fileName, "guide.wav");

    // The plug-in reads every source through the host; one diagnostics line each.
    const auto lines = juce::StringArray::fromLines (session.getAudioReadDiagnostics());
    // There is one line per source, Guide, Dub, Dub 2 and Dub 3 in that order, so index 3 is the
    // last Dub.
    ASSERT_EQ (lines.size(), 4);
    EXPECT_TRUE (lines[3].startsWith ("dub-3.wav: frames=96000 reads=")) << lines[3];
}

// loadSources needs a document first. A good load reports the format plus each source's path and
// length. Each failing case must then leave no source, with channels reset to 1 and bits to 0,
// even though a good load came just before the first case.
TEST_F (ARASessionWithAligner, LoadReportsItsSourcesAndEachFailureLeavesNone)
{
    ASSERT_TRUE (host.createFactory (*description));
    EXPECT_FALSE (session.loadSources (guideFile, dubFiles[0], {}));
    EXPECT_EQ (session.getStatus(), "No ARA document available.");
    ASSERT_TRUE (session.create (host.getFactory()));

    ASSERT_TRUE (session.loadSources (guideFile, dubFiles[0], { dubFiles[1] }));
    EXPECT_EQ (session.getStatus(), "Guide + dub audio sources loaded.\nSample rate: 48000 Hz\nBit depth: 24\nChannels: 2\nGuide: "
                                        + guideFile.getFullPathName() + "\nDub:   " + dubFiles[0].getFullPathName()
                                        + "\nGuide samples: 96000\nDub samples:   96000\nDub 2: " + dubFiles[1].getFullPathName()
                                        + " (96000 samples)");

    const auto otherRate = folder.file ("other-rate.wav");
    // The same take at 44100 Hz, so only the rate differs from the Guide.
    ta::writeWav (otherRate, take, 44100.0);
    const auto aiff = folder.file ("guide.aiff");
    {
        juce::AiffAudioFormat format;
        std::unique_ptr<juce::OutputStream> stream (aiff.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        const float* channels[] { take.data() };
        writer->writeFromFloatArrays (channels, 1, takeLength);
    }

    struct Case
    {
        const char* name;
        juce::File guide, dub;
        juce::Array<juce::File> extra;
        juce::String status;
    };
    // A rate mismatch in an added Dub is caught like one in the main Dub. A missing added Dub is
    // named by its Dub number, while a missing Dub or an AIFF Guide gets one shared sentence.
    const Case cases[] {
        { "rates differ", guideFile, otherRate, {}, "Selected files have different sample rates. Please convert them before alignment." },
        { "added Dub at another rate", guideFile, dubFiles[0], { dubFiles[1], otherRate },
          "Selected files have different sample rates. Please convert them before alignment." },
        { "added Dub missing", guideFile, dubFiles[0], { folder.file ("gone.wav") }, "Could not load the audio file for Dub 2." },
        { "Guide is an AIFF file", aiff, dubFiles[0], {}, "Could not load guide and dub audio files." },
        { "Dub missing", guideFile, folder.file ("gone.wav"), {}, "Could not load guide and dub audio files." },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (session.loadSources (c.guide, c.dub, c.extra));
        EXPECT_EQ (session.getStatus(), c.status);
        EXPECT_FALSE (session.hasAudioSource());
        EXPECT_EQ (session.getChannelCount(), 1);
        EXPECT_EQ (session.getBitsPerSample(), 0);
        EXPECT_EQ (session.getAudioReadDiagnostics(), "ARA sources unavailable");
    }
}

// Binding an extra instance needs the main one bound first, and a graph needs sources and the main
// binding. Three Dubs with only one extra instance leave no graph, no region layout and no way to
// select. Reloading with two Dubs lets the same bindings build a graph.
TEST_F (ARASessionWithAligner, AnAddedDubWithoutItsOwnInstanceLeavesNoGraph)
{
    ASSERT_TRUE (host.createFactory (*description));
    ASSERT_TRUE (session.create (host.getFactory()));
    ASSERT_TRUE (host.createInstance (*description, rate));
    ASSERT_TRUE (host.createExtraInstances (*description, rate, 1));

    EXPECT_FALSE (session.bindExtraPlugin (*host.getExtraInstance (0)));
    EXPECT_EQ (session.getStatus(), "Bind the editor instance before the instance for Dub 2.");

    ASSERT_TRUE (session.loadSources (guideFile, dubFiles[0], { dubFiles[1], dubFiles[2] }));
    EXPECT_FALSE (session.setupPlayback());
    EXPECT_EQ (session.getStatus(), "Document, sources, and bound plugin are required.");

    ASSERT_TRUE (session.bindPlugin (*host.getInstance()));
    EXPECT_EQ (session.getStatus(), "Plugin bound to ARA document (editor view available).");
    ASSERT_TRUE (session.bindExtraPlugin (*host.getExtraInstance (0)));
    EXPECT_FALSE (session.setupPlayback());
    EXPECT_EQ (session.getStatus(), "Each added Dub needs its own bound plug-in instance.");
    EXPECT_FALSE (session.hasPlayback());
    EXPECT_TRUE (session.getRegionLayout().empty());
    EXPECT_FALSE (session.selectClip (ARASession::ClipRole::Dub));
    EXPECT_EQ (session.getStatus(), "Cannot notify selection: editor view or playback graph missing.");

    // With only the first added Dub the same bindings make a graph.
    ASSERT_TRUE (session.loadSources (guideFile, dubFiles[0], { dubFiles[1] }));
    ASSERT_TRUE (session.setupPlayback()) << session.getStatus();
    EXPECT_EQ (ta::alignerState (*host.getExtraInstance (0)).getStringAttribute ("playbackRegions"), "Dub 2");
}

// Each selection is checked for its status, the selection the aligner last received, and how many
// editor-view calls it made. Dub 0 stands for the main Dub. Guide and Dubs together take two
// calls, the second a hide with no sequences. A refused selection makes no call and leaves the
// previous selection in place.
TEST_F (ARASessionWithAligner, SelectionReachesThePlugInsEditorView)
{
    ASSERT_NO_FATAL_FAILURE (build (host, session));
    ASSERT_TRUE (session.setupPlayback());
    EXPECT_TRUE (session.hasEditorView());

    struct Case
    {
        const char* name;
        std::function<bool()> select;
        bool ok;
        const char* status;
        const char* selection;
    };
    const Case cases[] {
        { "Guide", [&] { return session.selectClip (ARASession::ClipRole::Guide); }, true, "Selected Guide for VocAlign Capture.",
          "select regions=Guide sequences=Guide" },
        { "main Dub", [&] { return session.selectClip (ARASession::ClipRole::Dub); }, true, "Selected Dub for VocAlign Capture.",
          "select regions=Dub sequences=Dub" },
        { "Dub 3", [&] { return session.selectDub (3); }, true, "Selected Dub 3 for VocAlign Capture.", "select regions=Dub 3 sequences=Dub 3" },
        { "Dub 0 is the main Dub", [&] { return session.selectDub (0); }, true, "Selected Dub for VocAlign Capture.",
          "select regions=Dub sequences=Dub" },
        { "all Dubs", [&] { return session.selectAllDubs(); }, true, "Selected 3 Dubs for VocAlign Capture.",
          "select regions=Dub,Dub 2,Dub 3 sequences=Dub,Dub 2,Dub 3" },
        { "both clips", [&] { return session.selectBothClips(); }, true, "Selected Guide and 3 Dubs for VocAlign.",
          "select regions=Guide,Dub,Dub 2,Dub 3 sequences=Guide,Dub,Dub 2,Dub 3" },
        { "no Dub 4", [&] { return session.selectDub (4); }, false, "There is no Dub 4 in this session.",
          "select regions=Guide,Dub,Dub 2,Dub 3 sequences=Guide,Dub,Dub 2,Dub 3" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Calls are counted as a difference, so each case sees only its own.
        const int callsBefore = ta::alignerState (*host.getInstance()).getIntAttribute ("editorViewCalls");
        EXPECT_EQ (c.select(), c.ok);
        EXPECT_EQ (session.getStatus(), c.status);
        const auto state = ta::alignerState (*host.getInstance());
        EXPECT_EQ (state.getStringAttribute ("lastSelection"), c.selection);
        const bool both = juce::String (c.name) == "both clips";
        EXPECT_EQ (state.getIntAttribute ("editorViewCalls") - callsBefore, ! c.ok ? 0 : both ? 2 : 1);
        if (both)
        {
            EXPECT_EQ (state.getStringAttribute ("lastHide"), "hide sequences=");
        }
    }

    // Once the graph is cleared, selection fails the same way it does before setup.
    session.clearPlayback();
    EXPECT_FALSE (session.selectAllDubs());
    EXPECT_EQ (session.getStatus(), "Cannot notify selection: editor view or playback graph missing.");
}

// renderDubsTogether gets Dubs 1 to 3 plus a Dub 5 that does not exist. One row comes back per
// request, in request order. The three real Dubs render concurrently, each within 1 ms of the
// Guide, and the missing Dub fails without writing a file.
TEST_F (ARASessionWithAligner, RendersTheDubsTogetherOnParallelThreadsEachInLineWithTheGuide)
{
    ASSERT_NO_FATAL_FAILURE (build (host, session));
    ASSERT_TRUE (session.setupPlayback());
    // Each render here starts from released instances.
    host.releaseInstanceResources();

    // These hooks are exported by the loaded aligner module; expect (0, 0) after the render resets
    // what was set for this test.
    auto expect = ta::loadedModuleFunction<void (*) (int, int)> (ta::alignerBundle(), "zarnTestAlignerExpectParallelRenders");
    auto met = ta::loadedModuleFunction<int (*)()> (ta::alignerBundle(), "zarnTestAlignerParallelRendersMet");
    ASSERT_NE (expect, nullptr);
    ASSERT_NE (met, nullptr);
    expect (3, 30000); // renders one after another would each wait in vain

    std::vector<std::pair<int, juce::File>> dubs;
    for (int d = 1; d <= 3; ++d)
        dubs.emplace_back (d, folder.file ("out/aligned-" + juce::String (d) + ".wav"));
    dubs.emplace_back (5, folder.file ("out/aligned-5.wav"));
    const auto rows = host.renderDubsTogether (session, dubs, 0, false);
    const int renderersThatMet = met();
    expect (0, 0);

    ASSERT_EQ (rows.size(), 4u);
    EXPECT_EQ (renderersThatMet, 3);
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (rows[i].dub);
        EXPECT_EQ (rows[i].dub, (int) i + 1);
        ASSERT_TRUE (rows[i].success) << rows[i].message;
        EXPECT_TRUE (rows[i].message.startsWith ("Offline playback rendered.\nOutput: " + dubs[i].second.getFullPathName()
                                                 + "\nSamples: 96000  Channels: 2  48000 Hz / 24-bit\nOriginal fast render; last audible sample: "))
            << rows[i].message;
        const auto [lag, match] = lagAgainstGuide (dubs[i].second);
        EXPECT_LE (std::abs (lag), 48) << "more than 1 ms off the Guide";
        EXPECT_GT (match, 0.95);
    }
    EXPECT_FALSE (rows[3].success);
    EXPECT_EQ (rows[3].message, "Dub 5 has no bound plug-in instance to render it.");
    // The failed Dub leaves no output file behind.
    EXPECT_FALSE (dubs[3].second.exists());

    // Every instance is left released, in real-time mode, its play head stopped.
    EXPECT_FALSE (host.getInstance()->isNonRealtime());
    EXPECT_FALSE (host.getExtraPlayHead (1)->playing.load());
}

// Offline renders refuse a session without a playback graph: renderOffline needs the bound graph,
// and renderDubOffline needs that Dub's instance. After setup, a paced render of Dub 3 at 16 bits
// reports its pacing and still lines up with the Guide.
TEST_F (ARASessionWithAligner, SingleRendersNeedABoundGraphAndReportTheirPacing)
{
    ASSERT_NO_FATAL_FAILURE (build (host, session));
    const auto out = folder.file ("single.wav");
    // The last two arguments are the speed and block size that a paced render echoes in its
    // status; here the render is refused before they are used.
    EXPECT_FALSE (host.renderOffline (session, out, 0, false, 32, 4096));
    EXPECT_EQ (host.getStatus(), "Bound playback session and plugin instance are required.");
    EXPECT_FALSE (host.renderDubOffline (session, 3, out, 0, false));
    EXPECT_EQ (host.getStatus(), "Dub 3 has no bound plug-in instance to render it.");

    ASSERT_TRUE (session.setupPlayback());
    host.releaseInstanceResources();
    // The 16 appears as the output bit depth, and true selects the paced thread, which reports 32x
    // and block 4096 without being given either.
    ASSERT_TRUE (host.renderDubOffline (session, 3, out, 16, true)) << host.getStatus();
    EXPECT_TRUE (host.getStatus().contains ("  48000 Hz / 16-bit\nVocAlign 7 paced audio thread (maximum 32x; block 4096); last audible sample: "))
        << host.getStatus();
    const auto [lag, match] = lagAgainstGuide (out);
    EXPECT_LE (std::abs (lag), 48);
    EXPECT_GT (match, 0.95);

    // The paced block size is kept within 512 to 8192 frames; the speed within 1x to 64x.
    struct Pacing
    {
        double speed;
        int block;
        const char* line;
    };
    for (auto& p : { Pacing { 64.0, 20000, "(maximum 64x; block 8192)" }, Pacing { 1000.0, 100, "(maximum 1000x; block 512)" } })
    {
        SCOPED_TRACE (p.line);
        host.releaseInstanceResources();
        const auto started = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (host.renderOffline (session, out, 0, true, p.speed, p.block)) << host.getStatus();
        EXPECT_TRUE (host.getStatus().contains (p.line)) << host.getStatus();
        // Two seconds at 64x take at least 31.25 ms, so this bound holds even when 1000x is asked
        // for.
        EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - started, 2000.0 / 64.0) << "no faster than 64 times real time";
    }

    // A file where the output's folder should be: nothing can be written.
    const auto blocker = folder.file ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    host.releaseInstanceResources();
    EXPECT_FALSE (host.renderDubOffline (session, 1, blocker.getChildFile ("aligned.wav"), 0, false));
    EXPECT_EQ (host.getStatus(), "Could not create output WAV.");
    // The failed render still returns the instance to real-time mode.
    EXPECT_FALSE (host.getInstance()->isNonRealtime());
}

namespace
{
/** The whole Dub rendered into memory, filled and written in one call: the
    file a render that holds the Dub whole would leave. */
void renderWholeInMemory (juce::AudioPluginInstance& instance, ARAHost::SimplePlayHead& head, int length, const juce::File& file)
{
    // Mirrors the render's setup: stereo in and out, non-real-time mode, 512-sample blocks at
    // 48000 Hz, and the play head moved to each block's start before processing.
    auto layout = instance.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    instance.setBusesLayout (layout);
    instance.setNonRealtime (true);
    instance.setRateAndBufferSizeDetails (rate, 512);
    instance.prepareToPlay (rate, 512);
    head.sampleRate = rate;
    head.playing = true;

    juce::AudioBuffer<float> whole (2, length), block (2, 512);
    juce::MidiBuffer midi;
    // The last block may run past length, so only length - position frames of it are copied; 96000
    // frames is 187.5 blocks, so the final copy is 256 frames.
    for (int position = 0; position < length; position += 512)
    {
        block.clear();
        head.position = position;
        instance.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            whole.copyFrom (c, position, block, c, 0, std::min (512, length - position));
    }
    head.playing = false;
    instance.releaseResources();
    instance.setNonRealtime (false);

    // A right channel whose peak is at most a thousandth of a non-silent left is replaced by the
    // left. The streamed render must apply the same rule for the files to match: gain 0.0008 is
    // filled, 0.0012 is kept.
    const auto left = whole.getMagnitude (0, 0, length), right = whole.getMagnitude (1, 0, length);
    if (left > 0.0001f && right <= 0.001f * left)
        whole.copyFrom (1, 0, whole, 0, 0, length);

    // The file is written as 24-bit stereo WAV, matching the 24 the streamed render is asked for.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (whole, 0, length);
}
} // namespace

// A Dub is rendered through the host's streaming path and again whole in memory on the same
// instance and play head, and the two files are compared byte for byte. The two cases sit on
// either side of the thousandth threshold for filling a quiet right channel.
TEST_F (ARASessionWithAligner, AStreamedRenderWritesByteForByteTheFileOfAWholeRenderInMemory)
{
    struct Case
    {
        const char* name;
        float rightGain;
        bool filled;
    };
    const Case cases[] {
        { "a right channel at most a thousandth of the left's peak is filled with the left", 0.0008f, true },
        { "a right channel above that is kept", 0.0012f, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto dub = folder.file ("quiet-right.wav");
        // The Dub's right channel is its left times the case's gain, so only the peak ratio
        // differs between cases.
        ASSERT_NO_FATAL_FAILURE (writeStereoWav (dub, moved (take, 480), c.rightGain));

        ARAHost h;
        ARASession s;
        ASSERT_TRUE (h.createFactory (*description));
        ASSERT_TRUE (s.create (h.getFactory()));
        ASSERT_TRUE (s.loadSources (guideFile, dub, {}));
        ASSERT_TRUE (h.createInstance (*description, rate));
        ASSERT_TRUE (s.bindPlugin (*h.getInstance()));
        ASSERT_TRUE (s.setupPlayback());
        h.releaseInstanceResources();

        const auto streamed = folder.file ("streamed.wav"), whole = folder.file ("whole.wav");
        ASSERT_TRUE (h.renderDubOffline (s, 1, streamed, 24, false)) << h.getStatus();
        ASSERT_NO_FATAL_FAILURE (renderWholeInMemory (*h.getInstance(), *h.getPlayHead(), takeLength, whole));

        juce::MemoryBlock a, b;
        ASSERT_TRUE (streamed.loadFileAsData (a));
        ASSERT_TRUE (whole.loadFileAsData (b));
        // Two 24-bit channels take 6 bytes per frame, so a file larger than 576000 bytes rules out
        // an empty or header-only pair passing the equality check.
        EXPECT_GT (a.getSize(), (size_t) takeLength * 6);
        EXPECT_TRUE (a == b) << "the streamed file differs from the whole render's";
        // The two channels come out equal exactly when the right was filled.
        EXPECT_EQ (readChannel (streamed, 1) == readChannel (streamed, 0), c.filled);
    }
}

// An archive stored after one session has rendered, and so aligned, is restored into a second
// session whose Dub is the Guide itself. The restored alignment then moves that Dub back by Dub
// 1's 480 samples. Storing before any build fails, an empty archive is refused silently, and a
// damaged one is refused with a status.
TEST_F (ARASessionWithAligner, AnArchiveStoredFromOneSessionRestoresIntoANewOne)
{
    juce::MemoryBlock archive;
    {
        ARAHost firstHost;
        ARASession first;
        // There is nothing to store before the document and bindings exist.
        EXPECT_FALSE (first.storeEngineArchive (archive));
        ASSERT_NO_FATAL_FAILURE (build (firstHost, first));
        ASSERT_TRUE (first.setupPlayback());
        firstHost.releaseInstanceResources();
        ASSERT_TRUE (firstHost.renderDubOffline (first, 1, folder.file ("first.wav"), 0, false)); // aligned by now
        ASSERT_TRUE (first.storeEngineArchive (archive)) << first.getStatus();
        EXPECT_GT (archive.getSize(), 0u);
    }

    // The new session's main Dub is the Guide itself, of the same length: only
    // the restored alignment can move it by the first session's amount.
    ASSERT_TRUE (host.createFactory (*description));
    ASSERT_TRUE (session.create (host.getFactory()));
    const auto status = session.getStatus();
    // An empty block is refused without changing the status.
    EXPECT_FALSE (session.restoreEngineArchive ({}));
    EXPECT_EQ (session.getStatus(), status);
    ASSERT_TRUE (session.loadSources (guideFile, guideFile, {}));
    ASSERT_TRUE (host.createInstance (*description, rate));
    ASSERT_TRUE (session.bindPlugin (*host.getInstance()));
    ASSERT_TRUE (session.setupPlayback());

    const char damaged[] = "not an archive";
    EXPECT_FALSE (session.restoreEngineArchive (juce::MemoryBlock (damaged, sizeof (damaged))));
    EXPECT_EQ (session.getStatus(), "The plug-in did not take the session data.");
    ASSERT_TRUE (session.restoreEngineArchive (archive)) << session.getStatus();

    host.releaseInstanceResources();
    const auto out = folder.file ("restored.wav");
    ASSERT_TRUE (host.renderOffline (session, out, 0, false, 32, 4096)) << host.getStatus();
    const auto audio = readChannel (out);
    // The 600 leaves room for the expected lag of -480 samples.
    const auto [lag, match] = ta::bestLag (take, audio, 600);
    EXPECT_EQ (lag, -shifts[0]) << "the restored alignment moves the Dub back by the first session's amount";
    EXPECT_GT (match, 0.95);
}

TEST_F (ARASessionWithAligner, ATakeTooLongToCacheIsRenderedFromTheHostInLineWithTheGuide)
{
    // Past the length the aligner keeps whole (2^23 frames): it keeps only the
    // start it analyses and reads the rest through the host as it renders.
    constexpr int longLength = (1 << 23) + 96000;
    // The take is 8484608 frames, about 177 s at 48000 Hz, and the Dub is that take moved 720
    // samples later.
    const auto longTake = ta::makeTake (longLength, rate, 11);
    const auto longGuide = folder.file ("long-guide.wav"), longDub = folder.file ("long-dub.wav");
    ta::writeWav (longGuide, longTake, rate);
    ta::writeWav (longDub, moved (longTake, 720), rate);

    ASSERT_TRUE (host.createFactory (*description));
    ASSERT_TRUE (session.create (host.getFactory()));
    ASSERT_TRUE (session.loadSources (longGuide, longDub, {}));
    ASSERT_TRUE (host.createInstance (*description, rate));
    ASSERT_TRUE (session.bindPlugin (*host.getInstance()));
    ASSERT_TRUE (session.setupPlayback());
    host.releaseInstanceResources();

    const auto out = folder.file ("long-aligned.wav");
    ASSERT_TRUE (host.renderOffline (session, out, 0, false, 32, 4096)) << host.getStatus();
    const auto audio = readChannel (out);
    ASSERT_EQ ((int) audio.size(), longLength);

    // Near the end, far past the analysed start.
    const auto from = (size_t) longLength - 60000;
    // Both windows take 50000 frames starting 60000 before the end, from frame 8424608 to 8474608,
    // so they stop 10000 frames short of the end.
    const std::vector<float> guidePart (longTake.begin() + (long) from, longTake.begin() + (long) from + 50000);
    const std::vector<float> renderedPart (audio.begin() + (long) from, audio.begin() + (long) from + 50000);
    const auto [lag, match] = ta::bestLag (guidePart, renderedPart, 96);
    EXPECT_LE (std::abs (lag), 48);
    EXPECT_GT (match, 0.95);

    // In real time the aligner cannot read the host: it plays silence and counts it.
    const int before = zarn::test::testPlugInCounter (ta::alignerBundle(), "realtimeBlocksNotReady");
    // Exactly one block is processed while the play head reports playing, so the counter must rise
    // by exactly one.
    ASSERT_TRUE (host.prepareProcessing (rate, 512));
    host.getPlayHead()->playing = true;
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    host.getInstance()->processBlock (block, midi);
    host.getPlayHead()->playing = false;
    host.releaseInstanceResources();
    EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (zarn::test::testPlugInCounter (ta::alignerBundle(), "realtimeBlocksNotReady"), before + 1);
}
