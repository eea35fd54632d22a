// zarn-bridge-host as a process of its own with the built EDIT Bridge: the transport its
// script plays reaches the plug-in block by block, what comes out is written in order, and
// bad command lines are refused with a sentence and an exit status.

#include "support/FileSizeLimit.h"
#include "support/RegionTestSupport.h"
#include "support/TestSupport.h"
#include "tools/BridgeHostRun.h"

#include <gtest/gtest.h>

#include <cmath>

using zarn::test::bridgeHostArguments;
using zarn::test::runBridgeHost;

namespace
{
constexpr double kRate = 48000.0;

/** Distinct values for each frame and channel, so that a frame out of place shows. */
juce::AudioBuffer<float> makeInput (int channels, int frames)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, (c == 0 ? 1.0f : -1.0f) * (0.1f + 0.8f * (float) (i % 1009) / 1009.0f));
    return audio;
}
} // namespace

TEST (BridgeHost, PlaysTheScriptedTransportThroughTheBridgeFrameByFrame)
{
    // No application publishes: the Bridge passes its input, so the output is the track
    // as the script played it: the timeline's audio while playing, silence while stopped.
    struct Case { const char* name; int channels; int block; const char* pace; } cases[] = {
        { "stereo, 256-frame blocks, free", 2, 256, "free" },
        { "mono, 100-frame blocks, free", 1, 100, "free" },
        { "stereo, 1024-frame blocks, realtime", 2, 1024, "realtime" },
    };
    constexpr int kAt = 1000, kInputFrames = 6000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        zarn::test::RealRegionLock lock;
        zarn::test::TemporaryFolder folder;
        const auto input = makeInput (c.channels, kInputFrames);
        ASSERT_TRUE (zarn::test::writeFloatWav (folder.file ("in.wav"), input, kRate));

        // Starts before the file, stops, jumps and plays past the file's end.
        auto args = bridgeHostArguments (folder.file ("in.wav"), folder.file ("out.wav"));
        args.addArray ({ "--at", juce::String (kAt), "--block", juce::String (c.block), "--pace", c.pace, "--script",
                         "play 0; run 3000; stop; run 700 # held\nlocate 5000; play; run 2500", "--block-log",
                         folder.file ("blocks.log").getFullPathName() });
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto run = runBridgeHost (args);
        const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - started;
        ASSERT_EQ (run.exitCode, 0u) << run.describe();

        double rate = 0;
        const auto out = zarn::test::readWav (folder.file ("out.wav"), &rate);
        EXPECT_EQ (rate, kRate);
        ASSERT_EQ (out.getNumChannels(), c.channels);
        ASSERT_EQ (out.getNumSamples(), 6200);
        const auto timeline = [&] (int ch, int p) { return p >= kAt && p < kAt + kInputFrames ? input.getSample (ch, p - kAt) : 0.0f; };
        for (int ch = 0; ch < c.channels; ++ch)
            for (int k = 0; k < out.getNumSamples(); ++k)
            {
                const float expected = k < 3000 ? timeline (ch, k) : k < 3700 ? 0.0f : timeline (ch, 5000 + k - 3700);
                ASSERT_EQ (out.getSample (ch, k), expected) << "channel " << ch << ", frame " << k;
            }

        // Its report: the blocks it ran (the last of each run shorter) and the Bridge's view.
        const auto& report = run.report;
        ASSERT_TRUE (report.isObject()) << run.output;
        EXPECT_EQ ((int) report["frames"], 6200);
        const int expectedBlocks = (3000 + c.block - 1) / c.block + (700 + c.block - 1) / c.block + (2500 + c.block - 1) / c.block;
        EXPECT_EQ ((int) report["blocks"], expectedBlocks);
        EXPECT_TRUE ((bool) report["telemetry"]);
        EXPECT_EQ ((int) report["substitutedBlocks"], 0);
        EXPECT_EQ ((int) report["arms"], 2) << "a start and a jump";
        // The block log: one line per block (output frame, position, playing, the Bridge's
        // fallback reason), every block keeping its input for want of an application.
        const auto log = juce::StringArray::fromLines (folder.file ("blocks.log").loadFileAsString().trim());
        ASSERT_EQ (log.size(), expectedBlocks);
        const auto lastRun = (2500 - 1) / c.block * c.block;
        const auto first = juce::StringArray::fromTokens (log[0], " ", "");
        const auto last = juce::StringArray::fromTokens (log[log.size() - 1], " ", "");
        EXPECT_EQ (first.joinIntoString (" ").upToLastOccurrenceOf (" ", false, false), "0 0 1");
        EXPECT_EQ (last.joinIntoString (" ").upToLastOccurrenceOf (" ", false, false),
                   juce::String (3700 + lastRun) + " " + juce::String (5000 + lastRun) + " 1");
        for (const auto& line : log)
            EXPECT_NE (line.fromLastOccurrenceOf (" ", false, false).getIntValue(), 0) << line;
        if (juce::String (c.pace) == "realtime")
        {
            EXPECT_GE (elapsedMs, 6200.0 / kRate * 1000.0) << "an audio device's pace";
        }
    }
}

// The disk fills within the output's last buffer, which the file stream writes only as the
// writer closes and whose result it drops: the run fails and the earlier output stays whole.
TEST (BridgeHost, AnOutputTheDiskCutsShortFailsAndLeavesTheEarlierOutput)
{
    zarn::test::RealRegionLock lock;
    zarn::test::TemporaryFolder folder;
    constexpr int kFrames = 144000; // 3 s: the whole output (24-bit stereo) is larger than the region
    ASSERT_TRUE (zarn::test::writeFloatWav (folder.file ("in.wav"), makeInput (2, kFrames), kRate));
    const auto output = folder.file ("out.wav");
    ASSERT_TRUE (output.replaceWithText ("an earlier output"));
    auto args = bridgeHostArguments (folder.file ("in.wav"), output);
    args.addArray ({ "--pace", "free", "--bits", "24" });
    const juce::int64 dataBytes = (juce::int64) kFrames * 2 * 3;

    zarn::test::BridgeHostRun cut;
    {
        // The child inherits the limit; it cuts the file within its last 32 KiB.
        const zarn::test::ScopedFileSizeLimit diskFull ((rlim_t) dataBytes - 1000);
        cut = runBridgeHost (args);
    }
    ASSERT_TRUE (cut.finished);
    EXPECT_EQ (cut.exitCode, 1u) << cut.describe();
    EXPECT_TRUE (cut.output.startsWith ("zarn-bridge-host: Writing the output " + output.getFullPathName() + " failed."))
        << cut.output;
    EXPECT_FALSE (cut.report.isObject());
    EXPECT_EQ (output.loadFileAsString(), "an earlier output");
    EXPECT_EQ (folder.path().findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).size(), 2)
        << "nothing left under a hidden name";

    const auto whole = runBridgeHost (args);
    ASSERT_EQ (whole.exitCode, 0u) << whole.describe();
    EXPECT_GT (output.getSize(), dataBytes);
    EXPECT_EQ (zarn::test::readWav (output).getNumSamples(), kFrames);
}

TEST (BridgeHost, RefusesBadCommandLinesWithASentence)
{
    zarn::test::TemporaryFolder folder;
    ASSERT_TRUE (zarn::test::writeFloatWav (folder.file ("in.wav"), makeInput (2, 4800), kRate));
    ASSERT_TRUE (zarn::test::writeFloatWav (folder.file ("three.wav"), makeInput (3, 4800), kRate));
    folder.file ("notaudio.wav").replaceWithText ("not audio");
    const auto in = folder.file ("in.wav").getFullPathName();
    const auto out = folder.file ("out.wav").getFullPathName();
    const juce::String bundle (ZARN_EDIT_BRIDGE_BUNDLE);

    struct Case { const char* name; juce::StringArray args; juce::uint32 status; juce::String says; } cases[] = {
        { "nothing", {}, 2, "--plugin, --input and --output are all needed" },
        { "unknown option", { "--plugin", bundle, "--input", in, "--output", out, "--loop", "1" }, 2, "Unknown option --loop" },
        { "option without value", { "--plugin", bundle, "--input", in, "--output" }, 2, "--output needs a value." },
        { "tiny block", { "--plugin", bundle, "--input", in, "--output", out, "--block", "8" }, 2, "--block must be" },
        { "fractional block", { "--plugin", bundle, "--input", in, "--output", out, "--block", "256.5" }, 2, "--block must be" },
        { "pace", { "--plugin", bundle, "--input", in, "--output", out, "--pace", "fast" }, 2, "--pace must be realtime or free." },
        { "negative start", { "--plugin", bundle, "--input", in, "--output", out, "--start", "-5" }, 2, "--start must be" },
        { "script step", { "--plugin", bundle, "--input", in, "--output", out, "--script", "play 0; rewind" }, 2,
          "Unknown script step \"rewind\"" },
        { "script value", { "--plugin", bundle, "--input", in, "--output", out, "--script", "play; run 1.5" }, 2,
          "\"1.5\" is not a frame count" },
        { "locate without position", { "--plugin", bundle, "--input", in, "--output", out, "--script", "locate" }, 2,
          "Wrong number of values for \"locate\"" },
        { "empty script", { "--plugin", bundle, "--input", in, "--output", out, "--script", " # nothing\n;" }, 2,
          "The script has no steps." },
        { "runs nothing", { "--plugin", bundle, "--input", in, "--output", out, "--script", "play 0" }, 2,
          "The script runs no frames." },
        { "start past the input", { "--plugin", bundle, "--input", in, "--output", out, "--start", "1s" }, 2,
          "--start lies at or past the end of the input" },
        { "other rate", { "--plugin", bundle, "--input", in, "--output", out, "--rate", "44100" }, 2,
          "The input is at 48000 Hz, not at --rate 44100 Hz" },
        { "missing script file", { "--plugin", bundle, "--input", in, "--output", out, "--script-file", "nope.txt" }, 2,
          "does not exist" },
        { "missing input", { "--plugin", bundle, "--input", folder.file ("none.wav").getFullPathName(), "--output", out }, 1,
          "none.wav does not exist." },
        { "not audio", { "--plugin", bundle, "--input", folder.file ("notaudio.wav").getFullPathName(), "--output", out }, 1,
          "is not a readable audio file." },
        { "three channels", { "--plugin", bundle, "--input", folder.file ("three.wav").getFullPathName(), "--output", out }, 1,
          "The input has 3 channels" },
        { "missing plug-in", { "--plugin", folder.file ("none.vst3").getFullPathName(), "--input", in, "--output", out }, 1,
          "none.vst3 does not exist." },
        { "no output folder", { "--plugin", bundle, "--input", in, "--output", folder.file ("no/out.wav").getFullPathName() }, 1,
          "The folder " + folder.file ("no").getFullPathName() + " does not exist." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        zarn::test::RealRegionLock lock; // in case a refusal came too late and the Bridge loaded
        const auto run = runBridgeHost (c.args);
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, c.status) << run.output;
        EXPECT_TRUE (run.output.startsWith ("zarn-bridge-host: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
        EXPECT_FALSE (run.report.isObject());
    }

    const auto help = runBridgeHost ({ "--help" });
    EXPECT_EQ (help.exitCode, 0u);
    EXPECT_TRUE (help.output.startsWith ("usage: zarn-bridge-host")) << help.output;
    EXPECT_TRUE (help.output.contains ("Exit status: 0 done, 1 a file or the plug-in failed, 2 bad command line or script."));
}
