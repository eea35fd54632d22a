/*
 * Pins down how applyAlignSessionEdit changes a LiveSession for each assigning and clearing
 * command: the code it returns, which Guide and Dub slots end up filled, how the session's sample
 * rate and bit depth are taken from the request or its clip, and how a request clip's lifecycle id
 * is stamped onto every clip. Helpers build named clips, confirmed clips carrying lifecycle "old"
 * with a duration and peaks, and a full session s1 holding Guide G and Dubs A, B, C. Each table
 * case edits its own copy of a starting session, then compares the result code, the Guide flag and
 * the dub order read through dubNames.
 */
#include "bridge/AlignSessionEdit.h"

#include <gtest/gtest.h>

namespace
{
// Builds an unconfirmed clip whose file path follows its name, e.g. "G" gives "/G.wav"; an empty
// lifecycle leaves the clip without an id, and such a request clip restamps nothing.
bridge::ClipAssignment clip (const char* name, const char* lifecycle = "")
{
    bridge::ClipAssignment c;
    c.name = name;
    c.filePath = juce::String ("/") + name + ".wav";
    c.lifecycleId = lifecycle;
    return c;
}

// Sets every field that stamping resets (lifecycle "old", confirmed, a 3.5 s duration, two peaks),
// so the lifecycle test can see each one cleared when a new id arrives and kept when none does.
bridge::ClipAssignment confirmedClip (const char* name)
{
    auto c = clip (name, "old");
    c.confirmed = true;
    c.durationSeconds = 3.5;
    c.waveformPeaks = { 0.1f, 0.2f };
    return c;
}

// The clip defaults to a value-initialised ClipAssignment, which the clearing cases use since they
// send no clip.
bridge::CommandRequest request (const char* cmd, const char* sessionId, bridge::ClipAssignment c = {})
{
    bridge::CommandRequest r;
    r.cmd = cmd;
    r.sessionId = sessionId;
    r.clip = std::move (c);
    return r;
}

// A session "s1" with a Guide and Dubs A, B, C.
bridge::LiveSession fullSession()
{
    bridge::LiveSession s;
    s.sessionId = "s1";
    s.hasGuide = true;
    s.guide = confirmedClip ("G");
    s.hasDub = true;
    s.dub = confirmedClip ("A");
    s.extraDubs = { confirmedClip ("B"), confirmedClip ("C") };
    s.sampleRate = 44100;
    s.bitDepth = 16;
    return s;
}

// Dub 1 comes first, then the extra dubs in order, joined by commas; an empty result means no dubs
// at all, which is how the tables tell cleared from kept.
juce::String dubNames (const bridge::LiveSession& s)
{
    juce::StringArray names;
    if (s.hasDub)
        names.add (s.dub.name);
    for (auto& d : s.extraDubs)
        names.add (d.name);
    return names.joinIntoString (",");
}
} // namespace

TEST (AlignSessionEdit, AssigningCommands)
{
    struct Case
    {
        const char* name;
        bridge::LiveSession start;
        bridge::CommandRequest request;
        std::int32_t result;
        const char* sessionId;
        bool hasGuide;
        const char* dubs;
    };

    // Mirrors the first listed clip into r.clip, or an empty clip when there are no names, so the
    // single-clip path sees the same first clip as the list.
    auto batch = [] (const char* cmd, const char* sessionId, std::initializer_list<const char*> names)
    {
        auto r = request (cmd, sessionId);
        for (auto* n : names)
            r.clips.push_back (clip (n));
        r.clip = r.clips.empty() ? bridge::ClipAssignment {} : r.clips.front();
        return r;
    };

    // A Guide but no Dub 1: addDub refuses this with 2, while addDubs fills Dub 1 from the first
    // clip and appends the rest.
    bridge::LiveSession guideOnly;
    guideOnly.sessionId = "s1";
    guideOnly.hasGuide = true;
    guideOnly.guide = clip ("G");

    // Result 0 means applied and 2 is addDub's refusal. A setDub whose id differs from the
    // session's, even an empty one, starts the session afresh, so the Guide goes; setDubs with no
    // clips empties the dubs while addDubs with none leaves them as they were.
    const Case cases[] = {
        { "setGuide on an empty session", {}, request ("setGuide", "s1", clip ("G")), 0, "s1", true, "" },
        { "setGuide replaces the Guide", fullSession(), request ("setGuide", "s1", clip ("H")), 0, "s1", true, "A,B,C" },
        { "setDub with another session id starts afresh", fullSession(), request ("setDub", "s2", clip ("N")), 0, "s2", false, "N" },
        { "setDub with an empty id on a session with one", fullSession(), request ("setDub", "", clip ("N")), 0, "", false, "N" },
        { "setDub leaves exactly one Dub", fullSession(), request ("setDub", "s1", clip ("N")), 0, "s1", true, "N" },
        { "addDub without Dub 1", guideOnly, request ("addDub", "s1", clip ("N")), 2, "s1", true, "" },
        { "addDub appends", fullSession(), request ("addDub", "s1", clip ("N")), 0, "s1", true, "A,B,C,N" },
        { "addDubs without Dub 1", guideOnly, batch ("addDubs", "s1", { "X", "Y", "Z" }), 0, "s1", true, "X,Y,Z" },
        { "addDubs appends all", fullSession(), batch ("addDubs", "s1", { "X", "Y", "Z" }), 0, "s1", true, "A,B,C,X,Y,Z" },
        { "addDubs with no clips", fullSession(), batch ("addDubs", "s1", {}), 0, "s1", true, "A,B,C" },
        { "setDubs with one clip", fullSession(), batch ("setDubs", "s1", { "X" }), 0, "s1", true, "X" },
        { "setDubs with no clips", fullSession(), batch ("setDubs", "s1", {}), 0, "s1", true, "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A copy per case, so no case sees another's edits.
        auto session = c.start;
        EXPECT_EQ (bridge::applyAlignSessionEdit (session, c.request), c.result);
        EXPECT_EQ (session.sessionId, c.sessionId);
        EXPECT_EQ (session.hasGuide, c.hasGuide);
        EXPECT_EQ (dubNames (session), c.dubs);
    }

    auto session = fullSession();
    bridge::applyAlignSessionEdit (session, request ("setGuide", "s1", clip ("H")));
    EXPECT_EQ (session.guide.name, "H");

    // After a fresh start the Guide is a default clip, recognisable by its 0.4 gain, and rate and
    // depth fall back to 0 because neither the request nor its clip gives any.
    session = fullSession();
    bridge::applyAlignSessionEdit (session, request ("setDub", "s2", clip ("N")));
    EXPECT_EQ (session.guide.gain, 0.4); // a default clip
    EXPECT_EQ (session.sampleRate, 0.0);
    EXPECT_EQ (session.bitDepth, 0);
}

TEST (AlignSessionEdit, ClearingCommands)
{
    struct Case
    {
        const char* name;
        bridge::LiveSession start;
        bridge::CommandRequest request;
        std::int32_t result;
        bool hasGuide;
        const char* dubs;
    };

    // The number comes from dubNumber; the table shows 0 and 1 both take Dub 1, and a number past
    // the last dub is refused with 1.
    auto clearDub = [] (std::int32_t n) { auto r = request ("clearDub", "s1"); r.dubNumber = n; return r; };

    // onlyA keeps Dub 1 with no extras; noId has an empty session id, which clearGuide with an
    // empty request id still refuses, so an empty id matches nothing here.
    auto onlyA = fullSession();
    onlyA.extraDubs.clear();
    bridge::LiveSession noId = fullSession();
    noId.sessionId = {};

    const Case cases[] = {
        { "clearGuide", fullSession(), request ("clearGuide", "s1"), 0, false, "A,B,C" },
        { "clearGuide for another session", fullSession(), request ("clearGuide", "s2"), 1, true, "A,B,C" },
        { "clearGuide on a session without id", noId, request ("clearGuide", ""), 1, true, "A,B,C" },
        { "clearDubs", fullSession(), request ("clearDubs", "s1"), 0, true, "" },
        { "clearDubs for another session", fullSession(), request ("clearDubs", "s9"), 1, true, "A,B,C" },
        { "clearDub 1", fullSession(), clearDub (1), 0, true, "B,C" },
        { "clearDub 0", fullSession(), clearDub (0), 0, true, "B,C" },
        { "clearDub 3", fullSession(), clearDub (3), 0, true, "A,B" },
        { "clearDub 2", fullSession(), clearDub (2), 0, true, "A,C" },
        { "clearDub 4", fullSession(), clearDub (4), 1, true, "A,B,C" },
        { "clearDub 1 of only A", onlyA, clearDub (1), 0, true, "" },
        { "clearDub 2 of only A", onlyA, clearDub (2), 1, true, "A" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto session = c.start;
        EXPECT_EQ (bridge::applyAlignSessionEdit (session, c.request), c.result);
        EXPECT_EQ (session.hasGuide, c.hasGuide);
        EXPECT_EQ (dubNames (session), c.dubs);
        // Clearing never changes the session id, unlike setDub with a differing id.
        EXPECT_EQ (session.sessionId, c.start.sessionId);
    }

    auto session = fullSession();
    bridge::applyAlignSessionEdit (session, request ("clearGuide", "s1"));
    // The Guide is reset to a default clip, not only flagged absent.
    EXPECT_EQ (session.guide.trackIndex, -1);
    EXPECT_EQ (session.guide.name, "");

    // Refused: nothing changes, the format included.
    session = fullSession();
    auto refused = clearDub (4);
    refused.sampleRate = 96000;
    EXPECT_EQ (bridge::applyAlignSessionEdit (session, refused), 1);
    EXPECT_EQ (session.sampleRate, 44100.0);
}

TEST (AlignSessionEdit, TheRequestFormatFillsTheSession)
{
    struct Case
    {
        const char* name;
        double sessionRate; std::int32_t sessionDepth;
        double requestRate; std::int32_t requestDepth;
        double clipRate; std::int32_t clipDepth;
        double rate; std::int32_t depth;
    };
    // Precedence traced from the rows: a positive request rate and depth always win; otherwise the
    // clip's fill a session whose values are zero or negative; a session already set keeps its
    // own; with nothing given the session stays as it was.
    const Case cases[] = {
        { "clip fills an empty session", 0, 0, 0, 0, 48000, 24, 48000, 24 },
        { "clip leaves a set session", 44100, 16, 0, 0, 48000, 24, 44100, 16 },
        { "request always wins", 48000, 24, 44100, 16, 96000, 32, 44100, 16 },
        { "nothing given", 44100, 16, 0, 0, 0, 0, 44100, 16 },
        { "negative session rate is unset", -1, -3, 0, 0, 48000, 24, 48000, 24 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bridge::LiveSession session;
        session.sessionId = "s1";
        session.sampleRate = c.sessionRate;
        session.bitDepth = c.sessionDepth;
        auto r = request ("setGuide", "s1", clip ("G"));
        r.sampleRate = c.requestRate;
        r.bitDepth = c.requestDepth;
        r.clip.sampleRate = c.clipRate;
        r.clip.bitDepth = c.clipDepth;
        bridge::applyAlignSessionEdit (session, r);
        EXPECT_EQ (session.sampleRate, c.rate);
        EXPECT_EQ (session.bitDepth, c.depth);
    }
}

TEST (AlignSessionEdit, ALifecycleIdRestampsEveryClip)
{
    auto session = fullSession();
    // A non-empty lifecycle id on the request clip goes onto the Guide and the new Dub alike, and
    // each loses its confirmation, duration and peaks, the peak storage released as well, so
    // capacity is 0.
    ASSERT_EQ (bridge::applyAlignSessionEdit (session, request ("setDub", "s1", clip ("N", "new"))), 0);
    for (auto* c : { &session.guide, &session.dub })
    {
        EXPECT_EQ (c->lifecycleId, "new");
        EXPECT_FALSE (c->confirmed);
        EXPECT_TRUE (c->waveformPeaks.empty());
        EXPECT_EQ (c->waveformPeaks.capacity(), 0u);
        EXPECT_EQ (c->durationSeconds, 0.0);
    }

    session = fullSession();
    // An empty lifecycle id stamps nothing: the Guide stays "old", confirmed and with its two
    // peaks.
    bridge::applyAlignSessionEdit (session, request ("setDub", "s1", clip ("N", "")));
    EXPECT_EQ (session.guide.lifecycleId, "old");
    EXPECT_TRUE (session.guide.confirmed);
    EXPECT_EQ (session.guide.waveformPeaks.size(), 2u);

    session = fullSession();
    // A batch stamps with the id of its mirrored first clip, and every extra dub, old and new,
    // ends up carrying it.
    auto batch = request ("addDubs", "s1");
    batch.clips = { clip ("X", "batch") };
    batch.clip = batch.clips.front();
    bridge::applyAlignSessionEdit (session, batch);
    for (auto& d : session.extraDubs)
        EXPECT_EQ (d.lifecycleId, "batch");

    // Clearing never stamps.
    session = fullSession();
    auto clear = request ("clearDubs", "s1", clip ("Z", "clear"));
    bridge::applyAlignSessionEdit (session, clear);
    EXPECT_EQ (session.guide.lifecycleId, "old");
    EXPECT_TRUE (session.guide.confirmed);

    // A refused addDub still stamps the copy, which the caller drops.
    bridge::LiveSession guideOnly;
    guideOnly.sessionId = "s1";
    guideOnly.hasGuide = true;
    guideOnly.guide = confirmedClip ("G");
    // The edit is applied straight to guideOnly here, so the stamp shows even though 2 reports the
    // refusal.
    EXPECT_EQ (bridge::applyAlignSessionEdit (guideOnly, request ("addDub", "s1", clip ("N", "new"))), 2);
    EXPECT_EQ (guideOnly.guide.lifecycleId, "new");
}
