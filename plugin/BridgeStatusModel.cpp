/*
 * Turns the bridge processor's atomic telemetry and the facts gathered by its caller into the view
 * model that the bridge window shows. buildBridgeViewModel chooses one headline (tone, title,
 * body, footnote) from an ordered chain of conditions. It then chooses the two status rows, "Zarn"
 * and "Editor", and fills the technical and report groups with labelled values. The session-state
 * numbers it tests follow the order of sessionStateName's table: 1 Preparing, 2 Loading editor, 5
 * Realtime playback, 8 Error. All telemetry is read with relaxed loads, one field at a time, so
 * values in one model may come from slightly different moments.
 */
#include "plugin/BridgeStatusModel.h"

#include <charconv>
#include <string>

namespace zarnedit
{
namespace
{
using Model = ui::BridgeViewModel;
using ::ui::Tone;

// This version is shown as the plug-in's protocol and set against the runtime's regionVersion when
// the versions do not match.
constexpr std::uint32_t kSpokenLayoutVersion = 3;

// The window's texts are UTF-8 (typographic apostrophes and quotes).
juce::String text (const char* utf8) { return juce::String (juce::CharPointer_UTF8 (utf8)); }

template <typename T>
juce::String number (T value) { return juce::String (std::to_string (value)); }

template <typename T>
T get (const std::atomic<T>& field) { return field.load (std::memory_order_relaxed); }

// Written with to_chars, which ignores the locale: a host that sets a decimal-comma
// locale must still see "48.0 kHz".
juce::String kilohertz (double hz)
{
    char buffer[64];
    const auto written = std::to_chars (buffer, buffer + sizeof (buffer), hz / 1000.0, std::chars_format::fixed, 1);
    // 48000 Hz gives "48.0 kHz". If to_chars fails, the number is left out and only " kHz"
    // remains.
    return juce::String (buffer, (size_t) (written.ec == std::errc() ? written.ptr - buffer : 0)) + " kHz";
}

const char* const kClipOpenBody = "Select an audio clip in Live’s Arrangement, then open it on the EDIT panel.";
const char* const kFootnoteKept = "Your original clip stays unchanged until you press Commit.";
const char* const kFootnotePlain = "This track plays your original audio as usual.";
const char* const kScaleHint = "Text looks blurry or stretched? Live is enlarging this window. In Live, right-click the EDIT "
                               "Bridge title bar and turn off “Auto-Scale Plug-In Window”. Then remove the EDIT Bridge from "
                               "the track and add it again.";
} // namespace

juce::String sessionStateName (std::uint32_t state)
{
    static const char* const names[] = { "Idle",    "Preparing",  "Loading editor", "Ready", "Editing",
                                         "Realtime playback", "Committing", "Committed", "Error" };
    // An index past the table gives "Unknown" rather than reading beyond it; 8 gives "Error".
    return state < std::size (names) ? juce::String (names[state]) : juce::String ("Unknown");
}

juce::String fallbackReasonName (std::uint32_t reason)
{
    static const char* const names[] = { "None",
                                         "Not engaged",
                                         "Zarn gone",
                                         "Out of date",
                                         "Not ready (underrun)",
                                         "Overwritten (underrun)",
                                         "Format mismatch",
                                         "Clip mismatch",
                                         "Before the clip",
                                         "Torn read",
                                         "Another Bridge active",
                                         "Standby",
                                         "Version mismatch",
                                         "Clip range unknown",
                                         "Outside the clip",
                                         "Different release" };
    // The index is the reason code carried in the telemetry; the table has 16 entries, 0..15.
    return reason < std::size (names) ? juce::String (names[reason]) : juce::String ("Unknown");
}

Model buildBridgeViewModel (const EditBridgeProcessor::Telemetry& t, const BridgeFacts& facts)
{
    const bool mismatch = facts.versionMismatch || get (t.incompatible) != 0;
    const bool connected = get (t.connected) != 0;
    // The session counts as linked only when the runtime is connected, the versions agree and the
    // shared region is mapped; most headlines require it.
    const bool linked = connected && ! mismatch && facts.regionMapped;
    const auto state = get (t.sessionState);
    const bool playing = get (t.playing) != 0;

    Model m;
    m.tone = Model::attention;
    m.version = "1.0.1";
    m.footnote = text (kFootnoteKept);

    auto headline = [&m] (int tone, const char* title, const char* body, const char* footnote)
    {
        m.tone = tone;
        m.title = text (title);
        m.body = text (body);
        m.footnote = text (footnote);
    };

    // The first true condition wins, so the order is the priority. A version mismatch hides every
    // session state, and a conflicting lease hides even an error state.
    if (mismatch)
        headline (Model::attention, "Update needed",
                  "This EDIT Bridge and Zarn are different versions. Install the latest Zarn, then restart Live.", kFootnotePlain);
    else if (! connected && facts.applicationRunning)
        headline (Model::neutral, "No clip open", kClipOpenBody, kFootnotePlain);
    else if (linked && ! facts.active)
        headline (Model::neutral, "Standby",
                  "EDIT is working on another track. To hear edits here, open a clip from this track in EDIT.", kFootnotePlain);
    else if (linked && get (t.leaseOwned) == 0)
        headline (Model::attention, "Another EDIT Bridge is in use",
                  "Only one EDIT Bridge plays edits at a time. Remove the extra one from this track.", kFootnotePlain);
    else if (linked && state == 8)
        headline (Model::attention, "EDIT ran into a problem", "See the EDIT page in Zarn for what to do.", kFootnotePlain);
    else if (linked && state == 5 && playing && facts.engaged)
        headline (Model::success, "Playing your edit", "You’re hearing the edited audio in Live.", kFootnoteKept);
    else if (linked && (state == 1 || state == 2))
        headline (Model::progress, "Getting ready",
                  state == 2 ? "Opening the editor for this clip." : "Getting the clip ready.", kFootnoteKept);
    else if (linked && state == 7)
        headline (Model::neutral, "Committed", "The edited audio is now in your Live Set.",
                  "Revert on the EDIT panel brings the original back.");
    else if (linked && state == 6)
        headline (Model::progress, "Committing", "Putting the edited audio into your Live Set.", "");
    else if (linked && state >= 3 && state <= 5)
        headline (Model::progress, "Ready", "Press play in Live to hear your edit.", kFootnoteKept);
    else if (linked)
        headline (Model::neutral, "No clip open", kClipOpenBody, kFootnotePlain);
    else if (! connected)
        headline (Model::attention, "Zarn isn’t running", "Open Zarn to hear your edits here.", kFootnotePlain);
    else
        headline (Model::attention, "Can’t reach Zarn", "Quit and reopen Zarn, then try again.", kFootnotePlain);

    // Status rows: always "Zarn", then "Editor".
    Model::StatusFact zarn { "Zarn", {}, Tone::danger };
    // Every branch replaces the placeholder row. A connected runtime that is not linked, for
    // example because the region is not mapped, shows "Can’t reach".
    if (mismatch)
        zarn = { "Zarn", "Update needed", Tone::warning };
    else if (linked)
        zarn = { "Zarn", "Connected", Tone::positive };
    else if (! connected && facts.applicationRunning)
        zarn = { "Zarn", "Open", Tone::positive };
    else if (! connected)
        zarn = { "Zarn", "Not running", Tone::danger };
    else
        zarn = { "Zarn", text ("Can’t reach"), Tone::danger };

    Model::StatusFact editor { "Editor", "Not open", Tone::neutral };
    // State 2 shows "Opening" and states 3..7 show "Open". Preparing (1), Error (8) and an
    // unlinked session leave "Not open".
    if (linked && state == 2)
        editor = { "Editor", "Opening", Tone::neutralBanner };
    else if (linked && state >= 3 && state <= 7)
        editor = { "Editor", "Open", Tone::positive };
    m.statusFacts = { zarn, editor };

    const juce::String dot = text ("·");
    const auto regionVersion = facts.regionVersion;

    m.technicalGroups.push_back ({ "Live",
                                   { { "Transport", juce::String (playing ? "Playing" : "Stopped") + " " + dot
                                                        + (get (t.looping) != 0 ? " Looping" : " Not looping") },
                                     { "Playhead", get (t.playheadUnavailable) != 0 ? "Unavailable" : "Available" },
                                     { "Sample rate", kilohertz (get (t.sampleRate)) },
                                     { "Buffer size", number (static_cast<std::uint32_t> (get (t.blockSize))) + " samples" } } });
    m.technicalGroups.push_back ({ "Monitoring",
                                   { { "Engaged", facts.engaged ? "Yes" : "No" },
                                     { "Underruns", number (get (t.underruns)) },
                                     { "Discontinuities", number (get (t.discontinuities)) },
                                     { "Last fallback", fallbackReasonName (get (t.lastFallbackReason)) } } });
    // At most one extra technical group is added: a version mismatch shows both protocol versions,
    // and an unmapped region shows the last mapping error.
    if (mismatch)
        m.technicalGroups.push_back ({ "Protocol",
                                       { { "Plugin protocol", "v" + number (kSpokenLayoutVersion) },
                                         { "Runtime protocol", "v" + number (regionVersion) },
                                         { "Status", "Incompatible (update components)" } } });
    else if (! facts.regionMapped)
        m.technicalGroups.push_back ({ "Mapping", { { "Mapping error", facts.lastRegionError } } });

    // A mismatch shows the runtime version even when the region is not mapped, because it is
    // tested first.
    juce::String runtimeProtocol = mismatch ? "Mismatch (v" + number (regionVersion) + ")"
                                 : ! facts.regionMapped ? juce::String ("Unavailable")
                                                        : "v" + number (regionVersion);
    // Without the lease, the window's active fact tells two cases apart: an active bridge means
    // another bridge holds the lease, an inactive one that this bridge is on standby.
    juce::String lease = get (t.leaseOwned) != 0 ? "Owned"
                       : facts.active             ? "Conflict (another bridge active)"
                                                  : "Standby (unselected track)";
    // An instance number of 0 is shown as "Unassigned".
    const auto instance = get (t.instanceNumber);

    m.reportGroups.push_back ({ "Components",
                                { { "Behaviour", "P09-clip-range-gated" },
                                  { "Compiled", juce::String (__DATE__) + " " + juce::String (__TIME__) },
                                  { "Shared region", facts.regionMapped ? "Mapped" : "Not mapped" },
                                  { "Protocol version", "v" + number (kSpokenLayoutVersion) },
                                  { "Runtime protocol", runtimeProtocol },
                                  { "Lease", lease },
                                  { "Bridge instance", instance == 0 ? juce::String ("Unassigned") : number (instance) } } });
    m.reportGroups.push_back ({ "Session",
                                { { "Connection", connected ? "Connected " + dot + " Session " + number (get (t.sessionId))
                                                            : juce::String ("Runtime disconnected") },
                                  { "State", sessionStateName (state) },
                                  { "Heartbeat", number (get (t.rendererHeartbeat)) } } });
    m.reportGroups.push_back ({ "Editor",
                                { { "Loaded", get (t.editorLoaded) != 0 ? "Yes" : "No" },
                                  { "ARA readiness", get (t.araReady) != 0 ? "Ready" : "Not ready" },
                                  { "Render lead", number (get (t.leadFrames)) + " frames" } } });
    m.reportGroups.push_back ({ "Substitution",
                                { { "Blocks processed", number (get (t.blocksProcessed)) },
                                  { "Blocks substituted", number (get (t.blocksSubstituted)) },
                                  { "Fallbacks", number (get (t.fallbackBlocks)) },
                                  { "Stale rejections", number (get (t.staleRejections)) },
                                  { "Torn reads", number (get (t.tornReads)) } } });
    m.reportGroups.push_back ({ "Position",
                                { { "Generation", number (get (t.armToken)) },
                                  { "Project sample", number (get (t.lastPlayheadSample)) },
                                  { "Returned sample", number (get (t.lastSubstitutedSample)) } } });

    // The hint appears only when the window is reported as scaled by the host; otherwise scaleHint
    // stays empty.
    if (facts.windowScaled)
        m.scaleHint = text (kScaleHint);
    return m;
}
} // namespace zarnedit
