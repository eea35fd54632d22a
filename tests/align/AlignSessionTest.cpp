// An ALIGN session's rules and files: the admission rules for several Dubs, the clip text of
// the log, the 64 panel peaks, the session's file names and sample-rate rule, the clip
// placement, and the clip rows, with real staged WAV files.

#include "align/AlignClipRows.h"
#include "align/AlignSessionFiles.h"
#include "align/AlignSessionRules.h"
#include "align/AlignmentEngineAdapter.h"
#include "storage/AudioTestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace zarn::align;

namespace
{
// Builds a ClipAssignment from the given name, id, track and start beat, with every other field
// left at its default; the length is fixed at 4 beats, and tests that need another length
// overwrite it.
bridge::ClipAssignment clip (const juce::String& name, const juce::String& clipId, int track, double start)
{
    bridge::ClipAssignment c;
    c.name = name;
    c.clipId = clipId;
    c.trackIndex = track;
    c.startBeats = start;
    c.lengthBeats = 4;
    return c;
}

// Returns a filled optional, while cases that pass std::nullopt stand for no chosen integration.
std::optional<DiscoveredPlugin> plugin (const juce::String& id, const juce::String& name)
{
    DiscoveredPlugin p;
    p.integrationId = id;
    p.name = name;
    return p;
}

// Built from UTF-8 bytes so the expected sentences compare equal to the rule text whatever the
// source file's encoding.
const juce::String times = juce::String::fromUTF8 ("\xc3\x97");

// Writes a stereo 16-bit test-signal file; the default 4800 frames last 0.1 s at 48 kHz. The
// parent folder is created first because Dub files sit in subfolders such as dub-3.
void writeWav (const juce::File& file, double rate, juce::int64 length = 4800)
{
    file.getParentDirectory().createDirectory();
    // A failed ASSERT here returns only from writeWav, not from the calling test.
    ASSERT_TRUE (zarn::test::writeAudioFile (file, rate, 2, 16, length, zarn::test::testSignal));
}
} // namespace

TEST (AlignSessionRules, SeveralDubsNeedAVocAlignAndDistinctClips)
{
    const auto vocAlign = plugin (vocAlign7Id, "VocAlign 7");
    struct Case
    {
        const char* name;
        const char* cmd;
        std::optional<DiscoveredPlugin> chosen;
        // With the Dub counted, extraDubs 7 makes eight Dubs and 8 makes nine.
        int extraDubs;               // extra Dubs after the edit, distinct clips unless changed below
        // Runs after the session and request are built, so a case can make one clip repeat another
        // or sit on the Guide.
        std::function<void (bridge::LiveSession&, bridge::CommandRequest&)> change;
        // An empty sentence means the request is admitted.
        juce::String sentence;
    };
    const std::vector<Case> cases {
        { "add with no integration", "addDub", std::nullopt, 1, {},
          "Adding Dubs needs VocAlign 6 or 7. Choose it under ALIGN uses on the Plug-Ins page, then add the Dub again." },
        { "set a Dub while another plug-in is chosen", "setDub", plugin ("integration.other", "Other Aligner"), 1, {},
          "Other Aligner lines up one Dub. Clear the extra Dubs with " + times + ", then switch." },
        { "set a Dub with no name to show", "setGuide", std::nullopt, 1, {},
          "This plug-in lines up one Dub. Clear the extra Dubs with " + times + ", then switch." },
        { "eight Dubs are accepted", "addDub", vocAlign, 7, {}, "" },
        { "a ninth is refused", "addDub", vocAlign, 8, {},
          "ALIGN aligns up to 8 Dubs at once. Clear a Dub with " + times + ", then add another." },
        { "addDub of Dub 1's clip", "addDub", vocAlign, 1,
          [] (bridge::LiveSession& s, bridge::CommandRequest&) { s.extraDubs.back().clipId = s.dub.clipId; },
          "This clip is already a Dub. Pick another clip." },
        { "addDub of the Guide's clip", "addDub", vocAlign, 2,
          [] (bridge::LiveSession& s, bridge::CommandRequest&) { s.extraDubs.back().clipId = s.guide.clipId; },
          "This clip is already the Guide. Pick another clip for the Dub." },
        { "addDubs with the Guide's clip", "addDubs", vocAlign, 2,
          [] (bridge::LiveSession& s, bridge::CommandRequest& r)
          {
              // The request carries two clips, matching the two extras in this case.
              r.clips.resize (2);
              s.extraDubs[0].trackIndex = s.guide.trackIndex;
              // A start 0.049 beat after the Guide's, on the Guide's track, counts as the Guide's
              // clip, while 0.05 in the next case counts as another clip.
              s.extraDubs[0].startBeats = s.guide.startBeats + 0.049;
          },
          "Extra 2 is the Guide. Untick it, then add the Dubs." },
        { "0.05 beat apart on one track is another clip", "addDubs", vocAlign, 2,
          [] (bridge::LiveSession& s, bridge::CommandRequest& r)
          {
              r.clips.resize (2);
              s.extraDubs[0].trackIndex = s.guide.trackIndex;
              s.extraDubs[0].startBeats = s.guide.startBeats + 0.05;
          },
          "" },
        { "setDubs repeating a new Dub", "setDubs", vocAlign, 2,
          [] (bridge::LiveSession& s, bridge::CommandRequest& r)
          {
              r.clips.resize (3);
              // Extras are named from "Extra 2" up, so extraDubs[1] is "Extra 3", the name the
              // refusal gives.
              s.extraDubs[1].clipId = s.extraDubs[0].clipId;
          },
          "Extra 3 is already a Dub. Untick it, then add the Dubs." },
        { "an old duplicate is not a new Dub", "addDub", vocAlign, 3,
          [] (bridge::LiveSession& s, bridge::CommandRequest&) { s.extraDubs[0].clipId = s.dub.clipId; }, "" },
    };

    // Each case starts from a fresh session: Guide on track 0 and Dub on track 1, both at beat 0,
    // and extras on tracks 2 and up at beat 8 with distinct ids x0, x1 and so on.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bridge::LiveSession session;
        session.hasGuide = session.hasDub = true;
        session.guide = clip ("Guide clip", "g", 0, 0);
        session.dub = clip ("Dub clip", "d1", 1, 0);
        for (int i = 0; i < c.extraDubs; ++i)
            session.extraDubs.push_back (clip ("Extra " + juce::String (i + 2), "x" + juce::String (i), 2 + i, 8));
        bridge::CommandRequest request;
        request.cmd = c.cmd;
        if (c.change)
            c.change (session, request);

        // Presetting "stale" shows that the check overwrites the sentence, and clears it when it
        // admits the request.
        juce::String sentence = "stale";
        // The check returns true exactly when no sentence is expected.
        EXPECT_EQ (checkMultiDubSession (request, session, c.chosen, sentence), c.sentence.isEmpty());
        EXPECT_EQ (sentence, c.sentence);
    }
}

TEST (AlignSessionRules, ClipTextAndPanelPeaks)
{
    auto c = clip ("Vox take 3", "id", 1, 12.345);
    c.track = "Lead Vox";
    c.lengthBeats = 8;
    // The start 12.345 is shown with two decimals as 12.35, and the length as 8.00.
    EXPECT_EQ (describeClip (c), "Vox take 3 on \"Lead Vox\" @ 12.35 beats, 8.00 beats long");
    c.filePath = "/Users/me/Music/Set Project/Samples/take 3.aif";
    // Only the last component of the file path is appended, in brackets.
    EXPECT_EQ (describeClip (c), "Vox take 3 on \"Lead Vox\" @ 12.35 beats, 8.00 beats long [take 3.aif]");

    WaveformData summary;
    summary.valid = true;
    // Bucket mins are -0.01 × (b mod 10), except bucket 7 at -1.5; maxs are 0, except bucket 100
    // at 0.75.
    for (int b = 0; b < WaveformData::numBuckets; ++b)
    {
        summary.mins.push_back (b == 7 ? -1.5f : -0.01f * (float) (b % 10));
        summary.maxs.push_back (b == 100 ? 0.75f : 0.0f);
    }
    const auto peaks = reduceToPanelPeaks (summary);
    ASSERT_EQ (peaks.size(), 64u);
    // Bucket 6 gives 0.06 because bucket 7 falls in the next peak.
    EXPECT_FLOAT_EQ (peaks[0], 0.06f) << "buckets 0..6: the largest magnitude";
    EXPECT_EQ (peaks[1], 1.0f) << "buckets 7..14 hold bucket 7, whose -1.5 is clamped";
    EXPECT_FLOAT_EQ (peaks[13], 0.75f) << "buckets 97..104 hold bucket 100";

    // Ten buckets for 64 peaks: peak i reads bucket 10i/64 rounded down, so peak 45 reads bucket
    // 7, clamped to 1, and peak 63 reads bucket 9, which gives 0.09.
    WaveformData few = summary;
    few.mins.resize (10);
    few.maxs.resize (10);
    const auto fewPeaks = reduceToPanelPeaks (few);
    ASSERT_EQ (fewPeaks.size(), 64u);
    EXPECT_EQ (fewPeaks[0], 0.0f);
    EXPECT_EQ (fewPeaks[45], 1.0f) << "every peak covers at least one bucket";
    EXPECT_FLOAT_EQ (fewPeaks[63], 0.09f);
}

TEST (AlignSessionFiles, NamesRatesAndPlacement)
{
    zarn::test::TemporaryFolder folder;
    const WorkingFolders folders (folder.path());

    bridge::LiveSession session;
    session.sessionId = "set/1";
    session.hasGuide = session.hasDub = true;
    // Without lifecycle ids the session uses "legacy"; a Guide id is used next, and a Dub id takes
    // precedence over it.
    EXPECT_EQ (lifecycleIdFor (session), "legacy");
    session.guide.lifecycleId = "guide-life";
    EXPECT_EQ (lifecycleIdFor (session), "guide-life");
    session.dub.lifecycleId = "dub-life";
    EXPECT_EQ (lifecycleIdFor (session), "dub-life");

    // The session id "set/1" appears as "set1", joined by a hyphen to the chosen lifecycle id.
    const auto sessionFolder = folder.path().getChildFile ("sessions/set1-dub-life");
    EXPECT_EQ (sessionGuideFile (folders, session), sessionFolder.getChildFile ("guide.wav"));
    EXPECT_EQ (sessionDubFile (folders, session), sessionFolder.getChildFile ("dub.wav"));
    // Without an index the Dub file sits at the top of the folder; index 3 goes into a dub-3
    // subfolder.
    EXPECT_EQ (sessionDubFile (folders, session, 3), sessionFolder.getChildFile ("dub-3/dub.wav"));
    // Recovery index 0 stays at the top, while 2 goes into dub-2.
    EXPECT_EQ (sessionRecoveryFile (folders, session, 0), sessionFolder.getChildFile ("recovery.json"));
    EXPECT_EQ (sessionRecoveryFile (folders, session, 2), sessionFolder.getChildFile ("dub-2/recovery.json"));
    EXPECT_EQ (sessionGroupFile (folders, session), sessionFolder.getChildFile ("group.json"));

    struct Case
    {
        const char* name;
        double guideRate, dubRate, liveRate;
        std::vector<std::pair<juce::String, double>> extras; // name and rate (0: missing)
        juce::String sentence;
    };
    // A Live rate of 0 skips the comparison with Live. A named extra is called by its name, and an
    // unnamed one by its Dub number.
    const std::vector<Case> cases {
        { "Live's rate unknown", 44100, 44100, 0, {}, "" },
        { "Live at 44.1 kHz, files at 48", 48000, 48000, 44100,
          {}, "Live's sample rate does not match the clips. Convert the clips in Live, then try again." },
        { "Guide and Dub differ", 48000, 44100, 0, {}, "Guide and Dub use different sample rates. Convert the clips in Live, then try again." },
        { "a Dub is missing", 48000, 0, 0, {}, "Guide and Dub audio is not ready. Wait for both clips to appear, then try again." },
        { "a named extra Dub at 44.1", 48000, 48000, 48000, { { "Harmony", 44100 } },
          "Harmony uses a different sample rate from the Guide. Convert it in Live, then add it again." },
        { "an unnamed Dub 3 missing", 48000, 48000, 48000, { { "Harmony", 48000 }, { "", 0 } },
          "Dub 3 audio is not ready. Wait for it to appear, then try again." },
        { "48000.4 Hz rounds to 48000", 48000.4, 48000, 48000, { { "", 48000 } }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Removing the folder keeps an earlier case's files from standing in for a file this case
        // leaves missing.
        sessionFolder.deleteRecursively();
        writeWav (sessionGuideFile (folders, session), c.guideRate);
        if (c.dubRate > 0)
            writeWav (sessionDubFile (folders, session), c.dubRate);
        session.sampleRate = c.liveRate;
        session.extraDubs.clear();
        for (const auto& [name, extraRate] : c.extras)
        {
            bridge::ClipAssignment extra;
            extra.name = name;
            session.extraDubs.push_back (extra);
            // After the push, the first extra makes size 1 and is written as Dub 2 in dub-2, the
            // second as Dub 3; this is why the missing second extra is reported as "Dub 3".
            if (extraRate > 0)
                writeWav (sessionDubFile (folders, session, (int) session.extraDubs.size() + 1), extraRate);
        }
        juce::String sentence = "stale";
        EXPECT_EQ (checkSessionSampleRates (folders, session, sentence), c.sentence.isEmpty());
        EXPECT_EQ (sentence, c.sentence);
    }

    // The Guide at beat 4 and the Dub at 0, 2 s over 4 beats: the Guide starts 2 s in.
    session.guide.startBeats = 4;
    session.guide.lengthBeats = 4;
    session.guide.durationSeconds = 2;
    session.dub.startBeats = 0;
    session.dub.lengthBeats = 4;
    session.dub.durationSeconds = 2;
    // 2 s over 4 beats is 0.5 s per beat, so a Guide 4 beats after the Dub starts 2 s into the
    // Dub.
    EXPECT_EQ (clipPlaybackPlacement (session, false), std::make_pair (2.0, 0.0));
    EXPECT_EQ (clipPlaybackPlacement (session, true), std::make_pair (0.0, 0.0)) << "padded files already share their start";
    session.guide.durationSeconds = 0;
    // With the Guide's duration at zero, no seconds per beat can be derived, and the placement
    // falls back to 0, 0.
    EXPECT_EQ (clipPlaybackPlacement (session, false), std::make_pair (0.0, 0.0));
}

TEST (AlignClipRows, EachRowShowsWhatIsKnownOfItsClip)
{
    zarn::test::TemporaryFolder folder;
    WaveformCache cache;
    const auto staged = folder.file ("staged.wav");
    // 96000 frames at 48 kHz is the 2 s that clip rows report.
    writeWav (staged, 48000, 96000);
    const auto unreadable = folder.file ("broken.wav");
    // A text file with a .wav name makes the row's error state.
    unreadable.replaceWithText ("not audio");
    // Never written, so the row treats its audio as still in transfer.
    const auto missing = folder.file ("missing.wav");

    auto confirmed = clip ("Lead", "c", 1, 0);
    confirmed.track = "Vox";
    confirmed.confirmed = true;
    auto unnamed = confirmed;
    unnamed.name = {};
    // With no clip name, the row shows the file name without its extension, "take 7".
    unnamed.filePath = "/Music/Set/Samples/take 7.wav";
    auto unconfirmed = confirmed;
    unconfirmed.confirmed = false;

    using State = ClipRowModel::State;
    struct Case { const char* name; juce::String label; bool assigned; bridge::ClipAssignment clip; juce::File file; State state; juce::String text, shownName; };
    // An unassigned row is empty whatever its file. A missing file, or a clip not yet confirmed,
    // gives a busy row even when its file can be read.
    const Case cases[] {
        { "not assigned", "Guide", false, confirmed, staged, State::empty, "", "" },
        { "still transferring", "Guide", true, confirmed, missing, State::busy, "Transferring audio from Live", "" },
        { "not yet confirmed", "Dub", true, unconfirmed, staged, State::busy, "Preparing confirmed audio", "" },
        { "unreadable", "Dub", true, confirmed, unreadable, State::error, "Dub audio cannot be read. Make the file readable, then press Set Dub.", "" },
        { "a clip", "Guide", true, confirmed, staged, State::clip, "", "Lead" },
        { "a clip without a name", "Dub", true, unnamed, staged, State::clip, "", "take 7" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto row = clipRowFor (c.label, c.assigned, c.clip, c.file, cache);
        EXPECT_EQ (row.state, c.state);
        EXPECT_EQ (row.text, c.text);
        EXPECT_EQ (row.name, c.shownName);
        // Only clip rows carry the track as secondName, the file's duration and a valid waveform.
        if (c.state == State::clip)
        {
            EXPECT_EQ (row.secondName, "Vox");
            EXPECT_DOUBLE_EQ (row.seconds, 2.0);
            EXPECT_TRUE (row.waveform.valid);
        }
    }

    // Twenty extra Dubs show fifteen rows; none shows none.
    bridge::LiveSession session;
    session.hasGuide = true;
    session.guide = confirmed;
    session.hasDub = true;
    session.dub = confirmed;
    // Twenty extras are set, but the model keeps at most 15 extra rows.
    session.extraDubs.assign (20, confirmed);
    // The lambda maps Dub numbers to files; number 3 is unreadable and lands in extraDubs[1], so
    // extra rows start at Dub 2.
    const auto model = alignClipRows (session, staged, [&] (int n) { return n == 3 ? unreadable : staged; }, cache);
    EXPECT_EQ (model.guide.state, State::clip);
    ASSERT_EQ (model.extraDubs.size(), 15u);
    EXPECT_EQ (model.extraDubs[1].state, State::error) << "Dub 3";
    EXPECT_TRUE (model.extraDubs[1].text.endsWith ("press Set Dub."));
    session.extraDubs.clear();
    EXPECT_TRUE (alignClipRows (session, staged, [&] (int) { return staged; }, cache).extraDubs.empty());
}

TEST (AlignSessionRules, PanelStateFillsEveryStagedClipOrNamesTheFirstUnreadable)
{
    zarn::test::TemporaryFolder folder;
    WaveformCache cache;
    // 24000 and 48000 frames at 48 kHz give the 0.5 s and 1.0 s durations checked below.
    writeWav (folder.file ("guide.wav"), 48000, 24000);
    writeWav (folder.file ("dub.wav"), 48000, 48000);
    folder.file ("dub-2.wav").replaceWithText ("not audio");
    // Numbers below 2 map to dub.wav; later Dubs map to dub-n.wav, so Dub 2 reads the text file.
    const auto dubFile = [&] (int n) { return n < 2 ? folder.file ("dub.wav") : folder.file ("dub-" + juce::String (n) + ".wav"); };

    bridge::LiveSession session;
    session.hasGuide = session.hasDub = true;
    juce::String sentence;
    // On success, Guide and Dub are marked confirmed and given 64 peaks in the range 0 to 1 and
    // their file durations.
    ASSERT_TRUE (preparePanelState (session, cache, dubFile, folder.file ("guide.wav"), sentence)) << sentence;
    for (const auto* c : { &session.guide, &session.dub })
    {
        EXPECT_TRUE (c->confirmed);
        ASSERT_EQ (c->waveformPeaks.size(), 64u);
        for (auto p : c->waveformPeaks)
            EXPECT_TRUE (p >= 0.0f && p <= 1.0f);
    }
    EXPECT_DOUBLE_EQ (session.guide.durationSeconds, 0.5);
    EXPECT_DOUBLE_EQ (session.dub.durationSeconds, 1.0);

    bridge::ClipAssignment extra;
    // The first extra is Dub 2, whose file is unreadable; the second, Dub 3, has no file but is
    // preset as confirmed.
    session.extraDubs = { extra, extra };
    session.extraDubs[1].confirmed = true;
    EXPECT_FALSE (preparePanelState (session, cache, dubFile, folder.file ("guide.wav"), sentence));
    EXPECT_EQ (sentence, "Dub 2 audio cannot be read. Make the file readable, then add it with Add Dub.");
    // Dub 2 stays unconfirmed after its read fails.
    EXPECT_FALSE (session.extraDubs[0].confirmed);
    EXPECT_TRUE (session.extraDubs[1].confirmed) << "later clips keep their values";
}
