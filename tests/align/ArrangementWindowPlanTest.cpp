// The shared Arrangement window: rounding, the pure planner, padding real staged WAV files
// for one and several Dubs, the device's own padding, and the trim of an aligned render back
// to its Dub's range.

#include "align/ArrangementWindowPlan.h"
#include "storage/AudioFileFacts.h"
#include "storage/AudioTestFiles.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zarn::align;

namespace
{
// Tests the shared Arrangement window that puts the Guide and every Dub on one sample timeline.
// roundSamples turns fractional sample counts into whole samples. planSharedArrangementWindow
// computes each clip's lead (silence before it) and tail (silence after it) from beat starts and
// sample lengths. padSessionAudioToArrangement applies such a plan to staged WAV files and records
// it in an ArrangementWindowPlan. trimAlignedOutputToDubClip later uses that recorded plan to cut
// an aligned render back to one Dub's range, so padding has to run first. Staged writes 24-bit
// stereo test-signal files into a temporary folder, and lengthOf reads back their length in
// samples.
constexpr double rate = 48000.0;

// Sets only the beat start, beat length and duration in seconds; every other clip field keeps its
// default.
bridge::ClipAssignment clipAt (double startBeats, double lengthBeats, double seconds)
{
    bridge::ClipAssignment clip;
    clip.startBeats = startBeats;
    clip.lengthBeats = lengthBeats;
    clip.durationSeconds = seconds;
    return clip;
}

/** Staged files in a temporary session folder: guide.wav, dub.wav and dub-n/dub.wav. */
struct Staged
{
    zarn::test::TemporaryFolder folder;

    juce::File guide() const { return folder.file ("guide.wav"); }
    // Any n below 2 maps to dub.wav at the top of the folder, and each later Dub gets its own
    // dub-n subfolder; the padding reaches these paths through dubFor.
    juce::File dub (int n) const { return n < 2 ? folder.file ("dub.wav") : folder.file ("dub-" + juce::String (n) + "/dub.wav"); }
    // The lambda captures this, so the DubFileFor must not outlive the Staged object.
    DubFileFor dubFor() const { return [this] (int n) { return dub (n); }; }

    // The parent is created first because the dub-n subfolders do not exist yet. ASSERT_TRUE in a
    // void helper returns only from this helper, not from the calling test.
    static void write (const juce::File& file, juce::int64 length, double fileRate = rate)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (zarn::test::writeAudioFile (file, fileRate, 2, 24, length, zarn::test::testSignal));
    }
};

juce::int64 lengthOf (const juce::File& file)
{
    return inspectAudioFile (file).lengthInSamples;
}
} // namespace

TEST (ArrangementWindowPlan, SampleCountsRoundHalvesAwayFromZero)
{
    // Halves go away from zero in both directions (2.5 to 3, -2.5 to -3) rather than to the even
    // neighbour, and NaN and infinity both give 0.
    const struct { double x; std::int64_t expected; } cases[] {
        { 0.4, 0 }, { 0.5, 1 }, { 1.5, 2 }, { 2.5, 3 }, { -0.5, -1 }, { -2.5, -3 }, { 47999.5, 48000 },
        { std::numeric_limits<double>::quiet_NaN(), 0 }, { std::numeric_limits<double>::infinity(), 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.x);
        EXPECT_EQ (roundSamples (c.x), c.expected);
    }
}

TEST (ArrangementWindowPlan, PlannerLeadsTailsAndRefusals)
{
    struct Case
    {
        const char* name;
        std::vector<double> starts;
        std::vector<std::int64_t> lengths;
        double secondsPerBeat, sampleRate;
        std::vector<std::int64_t> extents;
        bool valid;
        std::int64_t window;
        std::vector<std::int64_t> leads, tails;
    };
    // First row: at 0.5 s per beat and 48000 Hz a beat is 24000 samples. The Guide starts at
    // 192000 and the Dub at 240000, which ends at 336000, so the window is 144000. The Guide gets
    // lead 0 and tail 48000, the Dub lead 48000 and tail 0. Third row: an extent of 0 leaves clip
    // 1 on its own length, while clip 2's extent of 3000 puts its end at 1000 + 3000 = 4000. Its
    // tail of 2000 still runs from the end of its 1000 samples. Fourth row: leads keep the input
    // order and are not sorted.
    const Case cases[] {
        { "Guide at 8, Dub at 10 beats", { 8, 10 }, { 96000, 96000 }, 0.5, rate, {}, true, 144000, { 0, 48000 }, { 48000, 0 } },
        { "a lead of 0.4 samples is none", { 0, 0.4 / 24000.0 }, { 100, 100 }, 0.5, rate, {}, true, 100, { 0, 0 }, { 0, 0 } },
        { "a stretched extent widens the window", { 0, 1 }, { 1000, 1000 }, 0.5, 2000.0, { 0, 3000 }, true, 4000, { 0, 1000 }, { 3000, 2000 } },
        { "three clips, the earliest last", { 4, 5, 2 }, { 10, 10, 10 }, 1.0, 10.0, {}, true, 40, { 20, 30, 0 }, { 10, 0, 30 } },
        { "no clips", {}, {}, 0.5, rate, {}, false, 0, {}, {} },
        { "no rate", { 0 }, { 10 }, 0.5, 0.0, {}, false, 0, {}, {} },
        { "no tempo", { 0 }, { 10 }, 0.0, rate, {}, false, 0, {}, {} },
        { "counts differ", { 0, 1 }, { 10 }, 0.5, rate, {}, false, 0, {}, {} },
        { "an empty clip", { 0, 1 }, { 10, 0 }, 0.5, rate, {}, false, 0, {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto plan = planSharedArrangementWindow (c.starts, c.lengths, c.secondsPerBeat, c.sampleRate, c.extents);
        EXPECT_EQ (plan.valid, c.valid);
        EXPECT_EQ (plan.windowSamples, c.window);
        EXPECT_EQ (plan.leads, c.leads);
        EXPECT_EQ (plan.tails, c.tails);
    }
}

// Guide at beat 8 and Dub at beat 10, each 96000 samples (2 s), reproduce the planner's first row
// on real files.
TEST (ArrangementWindowPlan, PadsGuideAndDubOntoOneWindow)
{
    Staged staged;
    Staged::write (staged.guide(), 96000);
    Staged::write (staged.dub (1), 96000);

    bridge::LiveSession session;
    session.hasGuide = session.hasDub = true;
    session.guide = clipAt (8, 4, 2);
    session.dub = clipAt (10, 4, 2);

    ArrangementWindowPlan plan;
    plan.liveTempo = 120;
    // A leftover slot that padding with only a Guide and one Dub must clear, as the check below
    // shows.
    plan.extraDubSlots.push_back ({});
    juce::String sentence, log;
    ASSERT_TRUE (padSessionAudioToArrangement (session, staged.guide(), staged.dubFor(), plan, sentence, log)) << sentence;
    EXPECT_EQ (lengthOf (staged.guide()), 144000) << "the Guide gets a 48000-sample tail";
    EXPECT_EQ (lengthOf (staged.dub (1)), 144000) << "the Dub gets a 48000-sample lead";
    EXPECT_TRUE (plan.valid);
    EXPECT_EQ (plan.windowSamples, 144000);
    EXPECT_EQ (plan.dubLeadSamples, 48000);
    EXPECT_EQ (plan.dubSourceSamples, 96000);
    EXPECT_EQ (plan.liveTempo, 120) << "the tempo stays";
    EXPECT_TRUE (plan.extraDubSlots.empty());
    EXPECT_EQ (log, "\nPadded Guide/Dub onto a shared Arrangement window (Guide lead 0, Dub lead 48000 samples).");

    const auto dubAudio = zarn::test::readAudioFile (staged.dub (1));
    EXPECT_EQ (dubAudio.getMagnitude (0, 48000), 0.0f) << "the lead is silence";
    EXPECT_NEAR (dubAudio.getSample (0, 48000 + 10), zarn::test::testSignal (0, 10), 1e-5f) << "the audio follows it";

    // Trimming a render twice as long as the window starts at twice the lead and keeps twice the extent.
    const auto render = staged.folder.file ("aligned.wav");
    Staged::write (render, 2 * 144000);
    ASSERT_TRUE (trimAlignedOutputToDubClip (plan, render, 1, sentence, log)) << sentence;
    EXPECT_EQ (lengthOf (render), 2 * 96000);
    // The render carries the same test signal, so trimmed sample 5 must be the render's sample
    // 96000 + 5.
    EXPECT_NEAR (zarn::test::readAudioFile (render).getSample (1, 5), zarn::test::testSignal (1, 2 * 48000 + 5), 1e-5f);
    EXPECT_TRUE (log.endsWith ("\nTrimmed aligned Dub to the original clip range (96000 + 192000 samples)."));
}

TEST (ArrangementWindowPlan, ClipsThatAlreadyShareAWindowOrWereAlreadyPaddedStayAsTheyAre)
{
    Staged staged;
    Staged::write (staged.guide(), 48000);
    Staged::write (staged.dub (1), 48000);
    bridge::LiveSession session;
    session.hasGuide = session.hasDub = true;
    session.guide = clipAt (4, 2, 1);
    // Same start and same length, so the clips already share a window and padding finds nothing to
    // do.
    session.dub = clipAt (4, 2, 1);

    ArrangementWindowPlan plan;
    juce::String sentence, log;
    ASSERT_TRUE (padSessionAudioToArrangement (session, staged.guide(), staged.dubFor(), plan, sentence, log));
    EXPECT_FALSE (plan.valid);
    EXPECT_TRUE (log.isEmpty());
    EXPECT_EQ (lengthOf (staged.guide()), 48000);
    EXPECT_EQ (lengthOf (staged.dub (1)), 48000);

    // The trim then leaves Dub 1's render alone.
    const auto render = staged.folder.file ("aligned.wav");
    Staged::write (render, 48000);
    // With the plan invalid, the trim of Dub 1 succeeds and leaves the file alone, whereas the
    // next test shows Dub 3 refused in that state.
    ASSERT_TRUE (trimAlignedOutputToDubClip (plan, render, 1, sentence, log));
    EXPECT_EQ (lengthOf (render), 48000);

    // The device padded them: its numbers are adopted; a window of 0 leaves the plan invalid.
    struct Case { double window; bool valid; };
    // The lead of 47999.5 rounds half away from zero to 48000, and the window of 144000.4 rounds
    // down to 144000. A window of 0 leaves the plan invalid, but the lead is still adopted.
    for (const auto c : { Case { 144000.4, true }, Case { 0.0, false } })
    {
        SCOPED_TRACE (c.window);
        session.dub.arrangementPadded = true;
        session.dub.padLeadSamples = 47999.5;
        session.dub.padSourceSamples = 96000;
        session.dub.padWindowSamples = c.window;
        log.clear();
        ASSERT_TRUE (padSessionAudioToArrangement (session, staged.guide(), staged.dubFor(), plan, sentence, log));
        EXPECT_EQ (plan.valid, c.valid);
        EXPECT_EQ (plan.dubLeadSamples, 48000);
        EXPECT_EQ (plan.windowSamples, roundSamples (c.window));
        EXPECT_EQ (log, "\nGuide/Dub audio already shares the Arrangement window.");
        EXPECT_EQ (lengthOf (staged.dub (1)), 48000) << "nothing is padded";
    }

    // An unreadable staged Dub.
    session.dub.arrangementPadded = false;
    // Moving the Dub to beat 6 makes the clips differ, so padding has to read the files, and the
    // text in dub.wav makes that fail.
    session.dub.startBeats = 6;
    staged.dub (1).replaceWithText ("not audio");
    EXPECT_FALSE (padSessionAudioToArrangement (session, staged.guide(), staged.dubFor(), plan, sentence, log));
    EXPECT_EQ (sentence, "ALIGN could not read the prepared Guide or Dub. Set both clips again.");
}

TEST (ArrangementWindowPlan, SeveralDubsSharePlannedWindowWithASlotEach)
{
    Staged staged;
    // 120 BPM: half a second per beat; the Guide is 2 s over 4 beats.
    Staged::write (staged.guide(), 96000);
    Staged::write (staged.dub (1), 96000);
    Staged::write (staged.dub (2), 48000);
    Staged::write (staged.dub (3), 24000);

    bridge::LiveSession session;
    session.hasGuide = session.hasDub = true;
    session.guide = clipAt (2, 4, 2);
    session.dub = clipAt (0, 4, 2);
    session.extraDubs = { clipAt (4, 2, 1), clipAt (1, 1, 0.5) };
    // Dub 3's file is 24000 samples, but as a stretched clip its span in seconds sets how far it
    // reaches into the window.
    session.extraDubs[1].stretched = true;
    session.extraDubs[1].spanSeconds = 1.5; // 72000 samples

    ArrangementWindowPlan plan;
    juce::String sentence, log;
    ASSERT_TRUE (padSessionAudioToArrangement (session, staged.guide(), staged.dubFor(), plan, sentence, log)) << sentence;
    // Leads: Guide 48000, Dub 1 0, Dub 2 96000, Dub 3 24000 (+72000 stretched = 96000). Window 144000.
    EXPECT_TRUE (plan.valid);
    EXPECT_EQ (plan.windowSamples, 144000);
    EXPECT_EQ (plan.dubLeadSamples, 0);
    EXPECT_EQ (plan.dubSourceSamples, 96000);
    ASSERT_EQ (plan.extraDubSlots.size(), 2u);
    EXPECT_EQ (plan.extraDubSlots[0].leadSamples, 96000);
    EXPECT_EQ (plan.extraDubSlots[0].sourceSamples, 48000);
    EXPECT_EQ (plan.extraDubSlots[1].leadSamples, 24000);
    EXPECT_EQ (plan.extraDubSlots[1].stretchedSamples, 72000);
    // Every file, including Dub 3's 24000-sample one, is padded to the full window, so each file
    // carries its own lead and tail.
    for (const auto& f : { staged.guide(), staged.dub (1), staged.dub (2), staged.dub (3) })
        EXPECT_EQ (lengthOf (f), 144000) << f.getFullPathName();
    EXPECT_EQ (log, "\nPadded the Guide and 3 Dubs onto one Arrangement window (144000 samples).");

    // Dub 3's render is cut to its stretched extent from its lead.
    const auto render = staged.folder.file ("aligned-3.wav");
    Staged::write (render, 144000);
    ASSERT_TRUE (trimAlignedOutputToDubClip (plan, render, 3, sentence, log)) << sentence;
    // Dub number 3 takes extraDubSlots[1], and the trim keeps that slot's stretched 72000 samples,
    // not the 24000-sample source.
    EXPECT_EQ (lengthOf (render), 72000);

    // Without a valid plan Dub 3 cannot be placed; an unreadable Dub fails the padding.
    plan.invalidate (false);
    EXPECT_FALSE (trimAlignedOutputToDubClip (plan, render, 3, sentence, log));
    EXPECT_EQ (sentence, "ALIGN could not place this Dub in the Arrangement. Press ALIGN again, then Commit.");
    // With Dub 3's file gone the failure sentence differs from the one for an unreadable two-clip
    // session.
    staged.dub (3).deleteFile();
    EXPECT_FALSE (padSessionAudioToArrangement (session, staged.guide(), staged.dubFor(), plan, sentence, log));
    EXPECT_EQ (sentence, "ALIGN could not place the Dubs on the Arrangement timeline. Set the Guide and Dubs again.");
}

TEST (ArrangementWindowPlan, APaddingThatCannotBeWrittenAsksForDiskSpaceAndLeavesTheFilesAsTheyWere)
{
    // Every file is 96000 frames (576,044 bytes) and is padded to the window of 144000 frames
    // (864,044 bytes) that the Guide at 8 beats and the Dub at 10 span.
    constexpr rlim_t padded = 864044;
    struct Case
    {
        const char* name;
        int dubs;
        rlim_t fileSizeLimit;
    };
    // A limit of padded - 1 stops the write at its last byte, and 700000 stops it part way,
    // already past the 576044 bytes of the original. With three Dubs the extra clips sit at beats
    // 9 and 10, inside the Guide-and-Dub window, so the window stays 144000 frames.
    const Case cases[] {
        { "one Dub, the disk fills within the last buffer", 1, padded - 1 },
        { "one Dub, the disk fills part way", 1, 700000 },
        { "three Dubs, the disk fills within the last buffer", 3, padded - 1 },
        { "three Dubs, the disk fills part way", 3, 700000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Staged staged;
        bridge::LiveSession session;
        session.hasGuide = session.hasDub = true;
        session.guide = clipAt (8, 4, 2);
        session.dub = clipAt (10, 4, 2);
        std::vector<juce::File> files { staged.guide(), staged.dub (1) };
        for (int n = 2; n <= c.dubs; ++n)
        {
            session.extraDubs.push_back (clipAt (7 + n, 4, 2)); // within the window the Guide and Dub span
            files.push_back (staged.dub (n));
        }
        std::vector<juce::MemoryBlock> before;
        for (const auto& f : files)
        {
            Staged::write (f, 96000);
            before.emplace_back();
            ASSERT_TRUE (f.loadFileAsData (before.back()));
        }

        ArrangementWindowPlan plan;
        juce::String sentence, log;
        bool ok = true;
        {
            // The limit holds only inside this block, so the files are read back for comparison
            // without it.
            zarn::test::ScopedFileSizeLimit diskFull (c.fileSizeLimit);
            ok = padSessionAudioToArrangement (session, staged.guide(), staged.dubFor(), plan, sentence, log);
        }
        EXPECT_FALSE (ok);
        EXPECT_EQ (sentence, "ALIGN cannot save its working audio. Check free disk space, then try again.");
        EXPECT_FALSE (plan.valid);
        for (size_t i = 0; i < files.size(); ++i)
        {
            juce::MemoryBlock after;
            ASSERT_TRUE (files[i].loadFileAsData (after));
            EXPECT_TRUE (after == before[i]) << files[i].getFullPathName() << " is as it was";
            // The wildcard .* matches only names that begin with a dot, so this counts leftover
            // dot-files beside each staged file and not guide.wav or dub.wav themselves.
            EXPECT_EQ (files[i].getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no padded file is left";
        }
    }
}

TEST (ArrangementWindowPlan, AlignedOutputMustMatchItsSource)
{
    zarn::test::TemporaryFolder folder;
    const auto source = folder.file ("source.wav");
    Staged::write (source, 1000);
    struct Case { const char* name; double rate; int channels; juce::int64 length; const char* sentence; };
    const Case cases[] {
        { "same", rate, 2, 1000, "" },
        { "another rate", 44100.0, 2, 1000, "The aligned Dub format does not match the source. Match the clips in VocAlign, then press Commit again." },
        { "mono", rate, 1, 1000, "The aligned Dub has a different channel format. Match the clips in VocAlign, then press Commit again." },
        { "shorter", rate, 2, 999, "The aligned Dub length does not match the source. Match the clips in VocAlign, then press Commit again." },
        { "unreadable", rate, 2, 0, "ALIGN could not read the aligned Dub. Match the clips in VocAlign, then press Commit again." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto output = folder.file (juce::String (c.name) + ".wav");
        // A length of 0 writes no file at all, which is the unreadable case.
        if (c.length > 0)
            ASSERT_TRUE (zarn::test::writeAudioFile (output, c.rate, c.channels, 24, c.length, zarn::test::testSignal));
        // Starts as stale so each case shows the call overwrites the sentence, with empty text on
        // a match.
        juce::String sentence = "stale";
        EXPECT_EQ (checkOutputMatchesSource (output, source, sentence), juce::String (c.sentence).isEmpty());
        EXPECT_EQ (sentence, c.sentence);
    }
}
