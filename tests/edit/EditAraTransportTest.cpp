// The EDIT host's transport: the play head the plug-in reads, the plug-in's
// requests with their local effect and log, Live's transport mirrored in,
// refresh blocks, and the musical context announced to the test editor.

#include "EditSessionTestSupport.h"
#include "edit/EditAraTransport.h"

using namespace zarn::test::edit;
namespace edit_ara = zarnedit::edit_ara;

// Each case sets the head's fields directly and checks what getPosition reports. Playing follows
// the render's flag unless Live's flag is reported, and a render in progress wins over both.
TEST (EditAraPlayHead, ReportsWhatThePlugInMustSee)
{
    struct Case
    {
        const char* name;
        double rate;
        edit_ara::MusicalTiming timing;
        juce::int64 position;
        bool renderPlaying, hostPlaying, reportHostPlaying, renderInProgress, looping;
        bool playing;
        double bpm;
        int numerator, denominator;
        std::optional<double> ppq, lastBarStart, loopStart, loopEnd;
    };
    // Quarters are samples divided by rate * 60 / bpm. In "6/8 at 90 BPM", 44100 * 60 / 90 = 29400
    // samples make a quarter, so 29400 * 5 is quarter 5, and a 6/8 bar of three quarters puts the
    // last bar start at 3. With zero tempo and signature the defaults of 120 BPM and 4/4 apply, so
    // 24000 * 9 is quarter 9 in the bar that starts at 8.
    const Case cases[] {
        { "render in progress wins", 48000, { 120, 4, 4 }, 48000, false, false, true, true, false, true, 120, 4, 4, 2.0, 0.0, {}, {} },
        { "Live's flag while reported", 48000, { 120, 4, 4 }, 0, true, false, true, false, false, false, 120, 4, 4, 0.0, 0.0, {}, {} },
        { "the render's flag otherwise", 48000, { 120, 4, 4 }, 0, true, false, false, false, false, true, 120, 4, 4, 0.0, 0.0, {}, {} },
        { "defaults for a zero tempo and signature", 48000, { 0, 0, 0 }, 24000 * 9, false, true, true, false, false, true, 120, 4, 4, 9.0,
          8.0, {}, {} },
        { "3/4: the bar of quarter 7 starts at 6", 48000, { 120, 3, 4 }, 24000 * 7, false, false, false, false, false, false, 120, 3, 4, 7.0,
          6.0, {}, {} },
        { "6/8 at 90 BPM", 44100, { 90, 6, 8 }, 29400 * 5, false, false, false, false, false, false, 90, 6, 8, 5.0, 3.0, {}, {} },
        { "loop points in quarters", 48000, { 120, 4, 4 }, 0, false, false, false, false, true, false, 120, 4, 4, 0.0, 0.0, 1.0, 3.0 },
        { "no rate: times, tempo and signature only", 0, { 100, 5, 4 }, 1234, false, false, false, false, true, false, 100, 5, 4, {}, {}, {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto timing = c.timing;
        edit_ara::HostPlayHead head (c.rate, &timing);
        head.position = c.position;
        head.renderPlaying = c.renderPlaying;
        head.hostPlaying = c.hostPlaying;
        head.reportHostPlaying = c.reportHostPlaying;
        head.renderInProgress = c.renderInProgress;
        head.looping = c.looping;
        head.loopStart = (juce::int64) (c.rate / 2); // quarter 1 at 120 BPM
        head.loopEnd = (juce::int64) (c.rate * 1.5); // quarter 3

        const auto p = head.getPosition();
        ASSERT_TRUE (p.hasValue());
        EXPECT_EQ (p->getIsPlaying(), c.playing);
        EXPECT_EQ (p->getIsLooping(), c.looping);
        EXPECT_FALSE (p->getIsRecording());
        EXPECT_EQ (*p->getTimeInSamples(), c.position);
        // Seconds are the sample position over the rate, or zero when there is no rate.
        EXPECT_DOUBLE_EQ (*p->getTimeInSeconds(), c.rate > 0 ? (double) c.position / c.rate : 0.0);
        EXPECT_DOUBLE_EQ (*p->getBpm(), c.bpm);
        EXPECT_EQ (p->getTimeSignature()->numerator, c.numerator);
        EXPECT_EQ (p->getTimeSignature()->denominator, c.denominator);
        // A quarter position needs a known rate, and loop points also need looping on: the no-rate
        // case loops but reports none.
        EXPECT_EQ (p->getPpqPosition().hasValue(), c.ppq.has_value());
        if (c.ppq)
        {
            EXPECT_NEAR (*p->getPpqPosition(), *c.ppq, 1e-9);
            EXPECT_NEAR (*p->getPpqPositionOfLastBarStart(), *c.lastBarStart, 1e-9);
        }
        EXPECT_EQ (p->getLoopPoints().hasValue(), c.loopStart.has_value());
        if (c.loopStart)
        {
            EXPECT_DOUBLE_EQ (p->getLoopPoints()->ppqStart, *c.loopStart);
            EXPECT_DOUBLE_EQ (p->getLoopPoints()->ppqEnd, *c.loopEnd);
        }
        // These fields stay empty in every case.
        EXPECT_FALSE (p->getEditOriginTime().hasValue());
        EXPECT_FALSE (p->getBarCount().hasValue());
        EXPECT_FALSE (p->getHostTimeNs().hasValue());
        EXPECT_FALSE (p->getFrameRate().hasValue());
    }
}

namespace
{
// One call of the transport request callback: the request as its integer code and the two values
// passed with it.
struct Forwarded
{
    int request;
    double a, b;
    bool operator== (const Forwarded&) const = default;
};

/** A host without a session, with a play head and a playback controller of its own. */
struct RequestBench
{
    // The play head gets the host's own timing and the given rate, but no session is opened, so
    // requests only take local effect, are logged and are forwarded.
    explicit RequestBench (double rate)
    {
        auto& d = host.getImpl();
        d.playHead = std::make_unique<edit_ara::HostPlayHead> (rate, &d.timing);
        host.setTransportRequestCallback ([this] (EditAraHost::TransportRequest r, double a, double b) { forwarded.push_back ({ (int) r, a, b }); });
    }

    EditAraHost host;
    // Declared after host, so the host and the impl the controller refers to are constructed
    // first.
    edit_ara::PlaybackController controller { host.getImpl() };
    std::vector<Forwarded> forwarded;
};
} // namespace

TEST (EditAraRequests, TakeEffectLocallyAreLoggedAndForwarded)
{
    RequestBench bench (48000.0);
    auto& head = *bench.host.getImpl().playHead;
    auto& d = bench.host.getImpl();

    // 2.5 seconds at 48 kHz is 2.5 * 48000 = 120000 samples, and the position is marked as
    // requested.
    bench.controller.requestSetPlaybackPosition (2.5);
    EXPECT_EQ (head.position.load(), 120000);
    EXPECT_TRUE (head.positionRequested.load());
    EXPECT_TRUE (head.transportChanged.exchange (false));

    // A request for the position the head already holds is still forwarded but does not mark the
    // transport changed.
    bench.controller.requestSetPlaybackPosition (2.5); // where the head already is
    EXPECT_FALSE (head.transportChanged.load());

    // The second value is a length: start 1.0 * 48000 = 48000, end (1.0 + 2.0) * 48000 = 144000.
    bench.controller.requestSetCycleRange (1.0, 2.0);
    EXPECT_EQ (head.loopStart.load(), 48000);
    EXPECT_EQ (head.loopEnd.load(), 144000);
    EXPECT_TRUE (head.cycleRangeRequested.load());

    // Enabling the cycle sets looping on both the head and the impl, and marks the loop as
    // overridden by the plug-in.
    bench.controller.requestEnableCycle (true);
    EXPECT_TRUE (head.looping.load());
    EXPECT_TRUE (head.enableCycleRequested.load());
    EXPECT_TRUE (d.looping.load());
    EXPECT_TRUE (d.loopOverride.load());

    head.transportChanged = false;
    // Start and stop are only forwarded and logged: they neither move the head nor mark a change.
    bench.controller.requestStartPlayback();
    bench.controller.requestStopPlayback();
    EXPECT_FALSE (head.transportChanged.load());
    EXPECT_EQ (head.position.load(), 120000);

    // Forwarded codes: 0 start, 1 stop, 2 position, 3 cycle range, 4 loop. Every request is
    // forwarded, the repeated position included.
    const std::vector<Forwarded> expected { { 2, 2.5, 0 }, { 2, 2.5, 0 }, { 3, 1.0, 2.0 }, { 4, 1.0, 0 }, { 0, 0, 0 }, { 1, 0, 0 } };
    EXPECT_EQ (bench.forwarded, expected);

    // Each entry reads "+<ms>ms  <label>", and the first one shows +0ms.
    const auto log = bench.host.getRecentTransportRequests();
    ASSERT_EQ (log.size(), 6);
    EXPECT_EQ (log[0], "+0ms  POS 2.500s");
    const juce::StringArray labels { "POS 2.500s", "POS 2.500s", "CYCLE 1.000s", "LOOP on", "START", "STOP" };
    for (int i = 0; i < log.size(); ++i)
    {
        EXPECT_TRUE (log[i].startsWith ("+")) << log[i];
        EXPECT_TRUE (log[i].endsWith ("ms  " + labels[i])) << log[i];
    }

    // Eleven requests leave eight entries with the newest last, so the log keeps the latest eight.
    for (int i = 0; i < 5; ++i)
        bench.controller.requestEnableCycle (false);
    const auto full = bench.host.getRecentTransportRequests();
    EXPECT_EQ (full.size(), 8);
    EXPECT_TRUE (full[7].endsWith ("LOOP off"));
    // The arguments are the milliseconds, the request code and a value, and an unknown code shows
    // as "?".
    EXPECT_EQ (edit_ara::transportRequestLogText (3, 99, 0.0), "+3ms  ?");
}

// With a zero rate, seconds cannot become samples. The position and loop end stay 0 and nothing is
// marked, yet both requests are still forwarded and logged.
TEST (EditAraRequests, WithoutASessionRateAreStillLoggedAndForwarded)
{
    RequestBench bench (0.0);
    auto& head = *bench.host.getImpl().playHead;
    bench.controller.requestSetPlaybackPosition (1.0);
    bench.controller.requestSetCycleRange (1.0, 1.0);
    EXPECT_EQ (head.position.load(), 0);
    EXPECT_EQ (head.loopEnd.load(), 0);
    EXPECT_FALSE (head.positionRequested.load());
    EXPECT_FALSE (head.transportChanged.load());
    EXPECT_EQ (bench.forwarded.size(), 2u);
    EXPECT_EQ (bench.host.getRecentTransportRequests().size(), 2);
}

namespace
{
class EditAraTransport : public EditSession
{
protected:
    void SetUp() override
    {
        // A 24000-sample clip placed at 96000, with the session timing at 100 BPM in 3/4, as the
        // musical-context test reads back.
        open (makeClip (24000, 2), 96000, 24, 100.0, 3, 4);
        ASSERT_FALSE (HasFatalFailure());
        ASSERT_TRUE (host.waitForAnalysis (15000)) << host.getStatus();
    }

    // The test editor's saved state as XML, holding its counters and the values it last read from
    // the host.
    std::unique_ptr<juce::XmlElement> state() { return editorState (*host.getImpl().instance); }
};
} // namespace

TEST_F (EditAraTransport, LiveStoppedKeepsTheEditorsRequestsUntilLivePlays)
{
    auto& d = host.getImpl();
    auto& head = *d.playHead;
    edit_ara::PlaybackController controller (d); // the plug-in's requests arrive here
    // With Live's flag reported, the head takes its playing state from the host rather than from
    // the render.
    host.setReportHostPlayingState (true);
    EXPECT_TRUE (head.reportHostPlaying.load());

    // At the session's 48 kHz, 2.5 s is 120000 samples, and a cycle of length 1.0 s from 1.0 s
    // starts at 48000.
    controller.requestSetPlaybackPosition (2.5);
    controller.requestSetCycleRange (1.0, 1.0);
    controller.requestEnableCycle (true);
    ASSERT_EQ (head.position.load(), 120000);

    // Live stopped elsewhere: the editor's values stay.
    host.setHostTransportState (5000, false, false, 10, 20, 100.0, 3, 4);
    // While Live is stopped, the mirror leaves the position, cycle and loop that the plug-in
    // requested in place.
    EXPECT_EQ (head.position.load(), 120000);
    EXPECT_TRUE (head.looping.load());
    EXPECT_EQ (head.loopStart.load(), 48000);
    EXPECT_TRUE (d.looping.load()) << "the loop override holds while Live is stopped";

    // A refresh block lets the plug-in see it; a second one has nothing new to show.
    EXPECT_TRUE (host.refreshEditorTransport());
    // renderInProgress is clear again once the refresh call has returned.
    EXPECT_FALSE (head.renderInProgress.load());
    EXPECT_FALSE (host.refreshEditorTransport());

    // The first call with Live playing takes Live's transport and clears the marks.
    host.setHostTransportState (7000, true, false, 10, 20, 100.0, 3, 4);
    // Live playing replaces the requested values with its own position 7000 and loop 10 to 20, and
    // ends the loop override.
    EXPECT_EQ (head.position.load(), 7000);
    EXPECT_FALSE (head.looping.load());
    EXPECT_EQ (head.loopStart.load(), 10);
    EXPECT_EQ (head.loopEnd.load(), 20);
    EXPECT_FALSE (head.positionRequested.load());
    EXPECT_FALSE (head.cycleRangeRequested.load());
    EXPECT_FALSE (head.enableCycleRequested.load());
    EXPECT_TRUE (d.hostPlaying.load());
    EXPECT_FALSE (d.looping.load());
    EXPECT_FALSE (d.loopOverride.load());

    // While Live plays the real-time render carries the transport: no refresh block.
    EXPECT_TRUE (head.transportChanged.load());
    EXPECT_FALSE (host.refreshEditorTransport());

    // Live stops at a new place: the mirror moves the head and a refresh block runs.
    host.setHostTransportState (9000, false, false, 10, 20, 100.0, 3, 4);
    EXPECT_EQ (head.position.load(), 9000);
    EXPECT_FALSE (head.hostPlaying.load());
    EXPECT_TRUE (host.refreshEditorTransport());

    // Nothing changed: no block.
    host.setHostTransportState (9000, false, false, 10, 20, 100.0, 3, 4);
    EXPECT_FALSE (host.refreshEditorTransport());
}

TEST_F (EditAraTransport, TheMusicalContextReachesTheEditorAsATimingChangeOnly)
{
    // A context change reaches the editor with every content scope except timing marked unchanged.
    constexpr unsigned everyScopeButTiming = ARA::kARAContentUpdateSignalScopeRemainsUnchanged | ARA::kARAContentUpdateNoteScopeRemainsUnchanged
                                             | ARA::kARAContentUpdateTuningScopeRemainsUnchanged
                                             | ARA::kARAContentUpdateHarmonicScopeRemainsUnchanged;
    auto s = state();
    EXPECT_EQ (s->getIntAttribute ("contextChanges"), 1) << s->toString();
    EXPECT_EQ ((unsigned) s->getIntAttribute ("lastContextFlags"), everyScopeButTiming);
    EXPECT_DOUBLE_EQ (s->getDoubleAttribute ("tempo"), 100.0) << "the tables were filled from the placement's timing";
    EXPECT_EQ (s->getIntAttribute ("numerator"), 3);
    EXPECT_EQ (s->getIntAttribute ("denominator"), 4);
    // appliedTiming holds the timing last announced to the editor.
    EXPECT_EQ (host.getImpl().appliedTiming.bpm, 100.0);

    struct Step
    {
        double bpm;
        int numerator, denominator;
        int announcements;
    };
    // Each row's announcements value is the running total of context changes the editor has seen
    // after that call. A change of more than 0.01 BPM or a new signature adds one.
    const Step steps[] {
        { 100.005, 3, 4, 1 }, // within 0.01 BPM: not announced
        { 100.02, 3, 4, 2 },
        { 100.02, 6, 8, 3 },
        { 0.0, 0, 0, 3 },     // nothing given keeps the timing
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.bpm);
        host.setHostTransportState (0, false, false, 0, 0, step.bpm, step.numerator, step.denominator);
        s = state();
        EXPECT_EQ (s->getIntAttribute ("contextChanges"), step.announcements);
        EXPECT_EQ ((unsigned) s->getIntAttribute ("lastContextFlags"), everyScopeButTiming);
        // The editor reads again; the host's tables keep what they held at creation.
        EXPECT_DOUBLE_EQ (s->getDoubleAttribute ("tempo"), 100.0);
        EXPECT_EQ (s->getIntAttribute ("numerator"), 3);
    }
    // The host's timing and applied timing follow the last signature given, 6/8, while the
    // editor's tables still read 3/4.
    EXPECT_EQ (host.getImpl().timing.numerator, 6);
    EXPECT_EQ (host.getImpl().appliedTiming.denominator, 8);
    // After all the announcements, the editor still has one region selected.
    EXPECT_EQ (s->getIntAttribute ("selectedRegions"), 1);
}
