/*
 * Turns a snapshot of platform facts and per-activity stages into the words, tones and navigation
 * targets shown on the overview, the ALIGN and EDIT activity pages, diagnostics, the menu and the
 * plug-in list. Most functions walk the same priority ladder: device connection first, then the
 * product's plug-in problem, a missing plug-in, the EDIT Bridge and unfinished changes, though
 * where unfinished changes fall differs between functions. overviewModel builds its rows from
 * overviewRow and badgeTone, and diagnosticsModel reuses overviewModel and problemRows. The
 * activity pages combine a status function, a step list and activityBlocker. Nothing is kept
 * between calls, and the apply functions write only into the ActivityInfo they are given.
 */
#include "ui/StatusWording.h"

#include "shared/Product.h"

namespace ui::copy
{
namespace
{
    // Texts with typographic characters are written as escapes so that no tool
    // between here and the screen can change their bytes.
    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    // EDIT reads slot 1 and every other product reads slot 0.
    const ProductFacts& factsOf (const PlatformFacts& facts, Product product)
    {
        return facts.products[product == EDIT ? 1 : 0];
    }

    juce::String productWord (Product product) { return product == EDIT ? "EDIT" : "ALIGN"; }

    // A plug-in name from the facts wins; without one, a fixed name for each product is used in
    // the sentences.
    juce::String nameOf (const PlatformFacts& facts, Product product)
    {
        const auto& name = factsOf (facts, product).pluginName;
        if (name.isNotEmpty())
            return name;
        return product == EDIT ? "Melodyne" : "VocAlign";
    }

    RuntimePage activityPage (Product product) { return product == EDIT ? RuntimePage::edit : RuntimePage::align; }

    bool editBridgeMissing (const PlatformFacts& facts) { return ! factsOf (facts, EDIT).editBridgeInstalled; }

    // True for a known problem even when pluginReady is set, so a problem always counts as needing
    // the plug-in.
    bool needsPlugin (const ProductFacts& p) { return p.pluginProblem.isNotEmpty() || ! p.pluginReady; }

    const char* const bridgeNeededSentence =
        "EDIT needs the EDIT Bridge, a small plug-in that lets you hear your edits in Live. Install it, then restart Live.";

    using Step = StepTracker::Step;

    // Every step starts as waiting with the word "Waiting"; alignSteps and editSteps then mark
    // only the steps that have been reached.
    Step waitingStep (const char* title, const char* detail)
    {
        return { title, "Waiting", detail, Step::waiting };
    }

    // Sets state and word together so they match; the Reverted branches set only the word and
    // leave the step waiting.
    void mark (Step& step, int state, const juce::String& word)
    {
        step.state = state;
        step.stateWord = word;
    }

    // Copies overviewRow's result into the row type, adds the product tagline, and takes the tone
    // from badgeTone, which reads the state word that overviewRow chose.
    ProductOverviewRow productRow (const PlatformFacts& facts, Product product)
    {
        const auto r = overviewRow (facts, product);
        ProductOverviewRow row;
        row.name = productWord (product);
        row.tagline = product == EDIT ? "Edit pitch and timing inside Live" : "Lines up the timing of vocal doubles";
        row.stateWord = r.stateWord;
        row.actionText = r.actionLabel;
        row.actionTooltip = r.actionTooltip;
        row.actionPage = r.targetPage;
        row.findsEditBridge = r.revealsBridge;
        row.tone = badgeTone (r);
        return row;
    }

    // Shared body of applyAlignActivity and applyEditActivity. StatusFn and ProblemFn are the
    // product's status and problem functions, called with the same facts and stage. info.syncOk is
    // read as it stands, so the caller must set it before this call. The tooltip follows the
    // blocker's label, so a blocker without an action gets an empty tooltip.
    template <typename StatusFn, typename ProblemFn, typename Stage>
    void applyActivity (ActivityInfo& info, const PlatformFacts& facts, const Stage& stage, Product product,
                        StatusFn status, ProblemFn isProblem, std::vector<Step> steps)
    {
        info.status = status (facts, stage);
        info.statusIsProblem = isProblem (facts, stage);
        info.syncLine = syncMarker (facts.deviceConnected, info.syncOk, product);
        info.steps = std::move (steps);

        const auto b = activityBlocker (facts, product);
        info.blocked = b.blocked;
        info.blockerTone = b.tone;
        info.actionText = b.actionLabel;
        info.actionPage = b.targetPage;
        info.actionFindsEditBridge = b.revealsBridge;
        info.actionTooltip = actionTooltip (b.actionLabel, product);

        // The blocker banner takes the place of the problem banner.
        if (info.blocked)
            info.statusIsProblem = false;
    }
} // namespace

// Returns a code for the first check that fails, in the order shown, and 0 when none fails. A
// disconnected device gives 1 even when the plug-in is also missing. Unlike activityBlocker,
// unfinished changes block here, and only after the product's own plug-in and bridge checks.
int firstBlocker (const PlatformFacts& facts, Product product)
{
    const auto& p = factsOf (facts, product);
    if (! facts.deviceConnected)
        return 1;
    if (p.pluginProblem.isNotEmpty())
        return 4;
    if (! p.pluginReady)
        return 3;
    if (product == EDIT && editBridgeMissing (facts))
        return 5;
    if (facts.unfinishedChanges >= 1)
        return 6;
    return 0;
}

// Returns the headline with level 1 while something needs doing and level 2 when all is ready.
// ALIGN's plug-in is checked before unfinished changes and EDIT's after them, so when both
// products have problems the ALIGN sentence is shown.
std::pair<juce::String, int> overviewReadiness (const PlatformFacts& facts)
{
    const auto& a = factsOf (facts, ALIGN);
    const auto& e = factsOf (facts, EDIT);

    if (! facts.deviceConnected && facts.liveRunning)
        return { "Add the Zarn device to your Master track in Live.", 1 };
    if (! facts.deviceConnected)
        return { "Open Ableton Live to start.", 1 };
    if (a.pluginProblem.isNotEmpty())
        return { "ALIGN can't use " + nameOf (facts, ALIGN) + ". See Plug-Ins.", 1 };
    if (! a.pluginReady)
        return { "ALIGN needs a supported plug-in. See Plug-Ins.", 1 };
    if (facts.unfinishedChanges >= 1)
        return { "A change to a clip didn't finish. Your audio is safe. See Troubleshooting.", 1 };
    if (e.pluginProblem.isNotEmpty())
        return { "EDIT can't use " + nameOf (facts, EDIT) + ". See Plug-Ins.", 1 };
    if (! e.pluginReady)
        return { "EDIT needs a supported plug-in. See Plug-Ins.", 1 };
    if (editBridgeMissing (facts))
        return { bridgeNeededSentence, 1 };
    return { "Everything is ready.", 2 };
}

// Exactly one branch fills the row. Unfinished changes show only once the product's plug-in and,
// for EDIT, the bridge are fine, and then they mark both products. A disconnected row is neither
// ready nor a problem, so badgeTone gives it the neutral tone.
RowCopy overviewRow (const PlatformFacts& facts, Product product)
{
    const auto& p = factsOf (facts, product);
    RowCopy r;

    if (! facts.deviceConnected)
    {
        r.stateWord = facts.liveRunning ? "Device not loaded" : "Live not open";
        r.actionLabel = "Show details";
        r.targetPage = activityPage (product);
    }
    else if (p.pluginProblem.isNotEmpty() || ! p.pluginReady)
    {
        r.stateWord = p.pluginProblem.isNotEmpty() ? "Plug-In problem" : "Needs a Plug-In";
        r.actionLabel = "Go to Plug-Ins";
        r.targetPage = RuntimePage::plugIns;
        r.problem = true;
    }
    else if (product == EDIT && editBridgeMissing (facts))
    {
        r.stateWord = "Needs EDIT Bridge";
        // Without the bridge file there is nothing to reveal, so the label stays empty and
        // actionTooltip returns an empty tooltip.
        r.actionLabel = facts.editBridgeFileAvailable ? "Find EDIT Bridge" : "";
        r.targetPage = RuntimePage::overview;
        r.problem = true;
        r.revealsBridge = facts.editBridgeFileAvailable;
    }
    else if (facts.unfinishedChanges < 1)
    {
        r.stateWord = "Ready";
        r.actionLabel = "Show details";
        r.targetPage = activityPage (product);
        r.ready = true;
    }
    else
    {
        r.stateWord = "Needs attention";
        r.actionLabel = "Go to Troubleshooting";
        r.targetPage = RuntimePage::troubleshooting;
        r.problem = true;
    }

    r.actionTooltip = actionTooltip (r.actionLabel, product);
    return r;
}

// Keyed on the exact label texts used in this file; any other label, including an empty one, gets
// an empty tooltip, so a renamed label needs the same change here.
juce::String actionTooltip (const juce::String& action, Product product)
{
    if (action == "Show details")
        return "Shows what " + productWord (product) + " is doing in your Live Set.";
    if (action == "Go to Plug-Ins")
        return "Opens the list of plug-ins Zarn found.";
    if (action == "Go to Troubleshooting")
        return "Shows what went wrong and how to fix it.";
    if (action == "Find EDIT Bridge")
        return "Shows the EDIT Bridge plug-in file, so you can install it.";
    return {};
}

Tone badgeTone (const RowCopy& row)
{
    if (row.ready)
        return Tone::positive;
    // Compares against overviewRow's state word, so that wording and this check must change
    // together; a plug-in problem is danger while the other problems are warnings.
    if (row.stateWord == "Plug-In problem")
        return Tone::danger;
    if (row.problem)
        return Tone::warning;
    return Tone::neutral;
}

// The first matching case decides. A running activity text is shown as it is and hides the
// committed, reverted and setup hints; committed is checked before reverted.
juce::String alignStatus (const PlatformFacts& facts, const AlignStage& stage)
{
    const auto& a = factsOf (facts, ALIGN);

    if (! facts.deviceConnected && facts.liveRunning)
        return "Add the Zarn device in Live to use ALIGN.";
    if (! facts.deviceConnected)
        return "Open Ableton Live to use ALIGN.";
    if (a.pluginProblem.isNotEmpty())
        return "ALIGN can't use " + nameOf (facts, ALIGN) + ": " + a.pluginProblem + ". See Plug-Ins.";
    if (! a.pluginReady)
        return "ALIGN can't use VocAlign: no supported version is installed. See Plug-Ins.";
    if (stage.uncertain)
        return "ALIGN couldn't confirm the last change. Your audio is safe. Quit and reopen Zarn, then check the Dub in Live.";
    if (stage.activity.isNotEmpty())
        return stage.activity;
    if (stage.committed)
        return "The aligned Dub is in Live. Press Revert on the ALIGN panel to undo it.";
    if (stage.reverted)
        return "The original Dub is back in Live. Press ALIGN to adjust it in VocAlign again, or set a new Guide and Dub.";
    if (! stage.guideSet)
        return "Select the Guide clip in Live, then press Set Guide on the ALIGN panel.";
    if (! stage.dubSet)
        return "Guide is set. Select the Dub clip, then press Set Dub.";
    return "Ready to align. Press ALIGN on the ALIGN panel.";
}

// A disconnected device also counts here, but applyActivity clears the flag whenever the page is
// blocked, and activityBlocker always blocks a disconnected device.
bool alignStatusIsProblem (const PlatformFacts& facts, const AlignStage& stage)
{
    if (! facts.deviceConnected || needsPlugin (factsOf (facts, ALIGN)))
        return true;
    return stage.uncertain;
}

// Same ladder as alignStatus with the bridge check added; the clip-level bridge cases are reached
// only when a clip is open and neither committed nor reverted.
juce::String editStatus (const PlatformFacts& facts, const EditStage& stage)
{
    const auto& e = factsOf (facts, EDIT);

    if (! facts.deviceConnected && facts.liveRunning)
        return "Add the Zarn device in Live to use EDIT.";
    if (! facts.deviceConnected)
        return "Open Ableton Live to use EDIT.";
    if (e.pluginProblem.isNotEmpty())
        return "EDIT can't use " + nameOf (facts, EDIT) + ": " + e.pluginProblem + ". See Plug-Ins.";
    if (! e.pluginReady)
        return "EDIT can't use Melodyne: no supported version is installed. See Plug-Ins.";
    if (editBridgeMissing (facts))
        return bridgeNeededSentence;
    if (stage.unfinished)
        return "A change to this clip didn't finish. Your audio is safe. Check the clip in Live, then clear it in Troubleshooting.";
    if (stage.committed)
        return "Your edit is in Live. Press Revert on the EDIT panel to undo it.";
    if (stage.reverted)
        return "The original clip is back in Live. Press EDIT to edit it again, or select another clip.";
    if (! stage.clipOpen)
        return "Select an audio clip in Live, then press EDIT on the EDIT panel.";
    if (stage.multipleBridges)
        return "This track has more than one EDIT Bridge. Remove all but one.";
    if (stage.versionMismatch)
        return "You're hearing the original audio because this EDIT Bridge and Zarn are different versions. Install the latest Zarn, then restart Live.";
    // Missing names fall back to generic words: clipName "Vox" with no editor name reads "Vox is
    // open in the editor. ...".
    if (stage.bridgeOnTrack)
        return (stage.clipName.isNotEmpty() ? stage.clipName : juce::String ("The clip"))
             + " is open in " + (stage.editorName.isNotEmpty() ? stage.editorName : juce::String ("the editor"))
             + ". You hear your edits in Live as you make them.";
    return "You're hearing the original audio because this track has no EDIT Bridge. Add the EDIT Bridge to this track.";
}

bool editStatusIsProblem (const PlatformFacts& facts, const EditStage& stage)
{
    // An unfinished change in this stage is always a problem, whatever the clip's other state.
    if (! facts.deviceConnected || needsPlugin (factsOf (facts, EDIT)) || editBridgeMissing (facts) || stage.unfinished)
        return true;
    // Unfinished changes of other clips alone are no problem of this page.
    if (stage.clipOpen && ! stage.committed && ! stage.reverted)
        return stage.multipleBridges || stage.versionMismatch || ! stage.bridgeOnTrack;
    return false;
}

// "Missing" has two meanings: the bridge is not installed, or a clip is open on a track without
// it. With no clip open, an installed bridge reads "Working".
juce::String bridgeStateWord (const PlatformFacts& facts, const EditStage& stage)
{
    if (editBridgeMissing (facts))
        return "Missing";
    if (stage.multipleBridges)
        return "More than one";
    if (stage.versionMismatch)
        return "Update needed";
    if (! stage.clipOpen || stage.bridgeOnTrack)
        return "Working";
    return "Missing";
}

Tone bridgeStateTone (const PlatformFacts& facts, const EditStage& stage)
{
    // Keyed on the "Working" text from bridgeStateWord, so every other word, including both
    // "Missing" cases, is a warning.
    return bridgeStateWord (facts, stage) == "Working" ? Tone::positive : Tone::warning;
}

juce::String syncMarker (bool shown, bool matches, Product product)
{
    if (! shown)
        return {};
    // Example: shown and matching for EDIT gives "Matches the EDIT panel"; not shown gives an
    // empty line.
    return juce::String (matches ? "Matches the " : "Waiting for the ") + productWord (product) + " panel";
}

// Four steps in a fixed order; the references below rely on these positions, so adding a step
// means updating the indices.
std::vector<StepTracker::Step> alignSteps (const AlignStage& stage)
{
    std::vector<Step> steps {
        waitingStep ("Guide", "The clip with the timing you want, set with Set Guide on the ALIGN panel."),
        waitingStep ("Dub", "The clip to line up with the Guide, set with Set Dub."),
        waitingStep ("Align", "VocAlign lines up the Dub. Press ALIGN on the ALIGN panel."),
        waitingStep ("Commit", "Puts the aligned Dub into your Arrangement. Revert brings the original back.")
    };
    auto& guide = steps[0];
    auto& dub = steps[1];
    auto& align = steps[2];
    auto& commit = steps[3];

    if (stage.committed || stage.reverted)
    {
        mark (guide, Step::done, "Set");
        mark (dub, Step::done, "Set");
        mark (align, Step::done, "Done");
        // After a Revert the Commit step waits again, so it reads as one that can be repeated.
        if (stage.committed)
            mark (commit, Step::done, "Committed");
        else
            commit.stateWord = "Reverted";
    }
    else if (stage.activity.isNotEmpty() || (stage.guideSet && stage.dubSet))
    {
        mark (guide, Step::done, "Set");
        mark (dub, Step::done, "Set");
        mark (align, Step::current, stage.activity.isNotEmpty() ? utf8 ("Aligning\u2026") : juce::String ("Next step"));
    }
    else if (stage.guideSet)
    {
        mark (guide, Step::done, "Set");
        mark (dub, Step::current, "Next step");
    }
    else
    {
        mark (guide, Step::current, "Next step");
    }
    return steps;
}

// Same shape as alignSteps with three steps; an open clip makes Edit the current step.
std::vector<StepTracker::Step> editSteps (const EditStage& stage)
{
    std::vector<Step> steps {
        waitingStep ("Clip", "The clip you opened with EDIT on the EDIT panel."),
        waitingStep ("Edit", "Make changes in your editor. You hear them in Live as you go."),
        waitingStep ("Commit", "Puts your edit into the Arrangement. Revert brings the original back.")
    };
    auto& clip = steps[0];
    auto& edit = steps[1];
    auto& commit = steps[2];

    if (stage.committed || stage.reverted)
    {
        mark (clip, Step::done, "Open");
        mark (edit, Step::done, "Done");
        if (stage.committed)
            mark (commit, Step::done, "Committed");
        else
            commit.stateWord = "Reverted";
    }
    else if (stage.clipOpen)
    {
        mark (clip, Step::done, "Open");
        mark (edit, Step::current, "Editing");
    }
    else
    {
        mark (clip, Step::current, "Next step");
    }
    return steps;
}

// Unfinished changes never block here. A disconnected device blocks with danger but no action; a
// missing bridge blocks with a warning and offers an action only when the bridge file can be
// shown.
ActivityBlocker activityBlocker (const PlatformFacts& facts, Product product)
{
    ActivityBlocker b;
    if (! facts.deviceConnected)
    {
        b.blocked = true;
        b.tone = Tone::danger;
    }
    else if (needsPlugin (factsOf (facts, product)))
    {
        b.blocked = true;
        b.tone = Tone::danger;
        b.actionLabel = "Go to Plug-Ins";
        b.targetPage = RuntimePage::plugIns;
    }
    else if (product == EDIT && editBridgeMissing (facts))
    {
        b.blocked = true;
        b.tone = Tone::warning;
        if (facts.editBridgeFileAvailable)
        {
            b.actionLabel = "Find EDIT Bridge";
            b.revealsBridge = true;
        }
    }
    return b;
}

void applyAlignActivity (ActivityInfo& info, const PlatformFacts& facts, const AlignStage& stage)
{
    applyActivity (info, facts, stage, ALIGN, alignStatus, alignStatusIsProblem, alignSteps (stage));
}

void applyEditActivity (ActivityInfo& info, const PlatformFacts& facts, const EditStage& stage)
{
    applyActivity (info, facts, stage, EDIT, editStatus, editStatusIsProblem, editSteps (stage));
    // The bridge line exists only on the EDIT page, so it is filled after the shared part.
    info.bridgeState = bridgeStateWord (facts, stage);
    info.bridgeTone = bridgeStateTone (facts, stage);
}

OverviewModel overviewModel (const PlatformFacts& facts)
{
    const auto& a = factsOf (facts, ALIGN);
    const auto& e = factsOf (facts, EDIT);
    const bool connected = facts.deviceConnected;

    OverviewModel m;
    m.align = productRow (facts, ALIGN);
    m.edit = productRow (facts, EDIT);

    // At most one row is primary: the first product that needs the user.
    if (connected)
    {
        // ALIGN claims the main action for its own plug-in and for unfinished changes, which then
        // lead to its troubleshooting action; EDIT gets it only when ALIGN does not.
        m.align.primaryAction = needsPlugin (a) || facts.unfinishedChanges >= 1;
        m.edit.primaryAction = ! m.align.primaryAction && (needsPlugin (e) || editBridgeMissing (facts));
    }

    const auto [headline, level] = overviewReadiness (facts);
    m.headline = headline;
    // Level 2 comes only from the all-ready case of overviewReadiness.
    if (level == 2)
    {
        m.headlineTone = Tone::positive;
        m.headlineDetail = "Open ALIGN or EDIT from their panels in Live.";
    }
    else
    {
        // Any other headline is a warning once connected and danger while the device is not
        // connected.
        m.headlineTone = connected ? Tone::warning : Tone::danger;
    }

    const ProductOverviewRow* primary = m.align.primaryAction ? &m.align
                                      : m.edit.primaryAction  ? &m.edit
                                                              : nullptr;
    // A primary row with an empty action, such as EDIT needing the bridge with no file to reveal,
    // leaves the model's action empty.
    if (primary != nullptr && primary->actionText.isNotEmpty())
    {
        m.actionText = primary->actionText;
        m.actionTooltip = primary->actionTooltip;
        m.actionPage = primary->actionPage;
        m.actionFindsEditBridge = primary->findsEditBridge;
    }

    if (connected)
    {
        m.liveState = "Connected";
        m.liveTone = Tone::positive;
        // Any connected device reads "Up to date" here; diagnosticsModel also asks whether the
        // device is claimed.
        m.deviceState = "Up to date";
        m.deviceTone = Tone::positive;
    }
    else if (facts.liveRunning)
    {
        m.liveState = "Open";
        m.liveTone = Tone::positive;
        m.deviceState = "Not loaded";
        m.deviceTone = Tone::danger;
    }
    else
    {
        m.liveState = "Not open";
        m.liveTone = Tone::danger;
        m.deviceState = "Not found";
        m.deviceTone = Tone::neutral;
    }

    const bool bridgeInstalled = ! editBridgeMissing (facts);
    m.bridgeState = bridgeInstalled ? "Installed" : "Not installed";
    m.bridgeTone = bridgeInstalled ? Tone::positive : Tone::warning;

    // Example with liveRunning set and no device connected: the first line ends "open, device not
    // loaded" and both product lines read "Device not loaded".
    m.summary = juce::String ("Ableton Live: ")
              + (connected ? "connected" : facts.liveRunning ? "open, device not loaded" : "not open")
              + "\nALIGN: " + m.align.stateWord
              + "\nEDIT: " + m.edit.stateWord
              + "\nEDIT Bridge: " + (bridgeInstalled ? "installed" : "not installed");
    return m;
}

DiagnosticsModel diagnosticsModel (const PlatformFacts& facts, bool deviceClaimed)
{
    // Used only for the two product state words and tones; the problem list comes from
    // problemRows.
    const auto overview = overviewModel (facts);
    const bool connected = facts.deviceConnected;

    DiagnosticsModel m;
    m.problems = problemRows (facts);
    m.liveState = connected ? "Connected" : facts.liveRunning ? "Open" : "Not open";
    m.liveConnected = connected;

    // A connected device that holds no lease is not the one in charge: it reads "Not found".
    if (connected && deviceClaimed)
        m.deviceState = "Up to date";
    else if (! connected && facts.liveRunning)
        m.deviceState = "Not loaded";
    else
        m.deviceState = "Not found";
    // deviceClaimed is reported only together with a connection.
    m.deviceClaimed = connected && deviceClaimed;

    m.alignState = overview.align.stateWord;
    m.alignTone = overview.align.tone;
    m.editState = overview.edit.stateWord;
    m.editTone = overview.edit.tone;
    return m;
}

// Problems come in a fixed order: connection, then ALIGN's and then EDIT's plug-in entries, the
// EDIT Bridge, and unfinished changes. Each product adds at most one plug-in entry, and a problem
// takes precedence over a missing plug-in.
std::vector<Problem> diagnosticsProblems (const PlatformFacts& facts)
{
    std::vector<Problem> problems;
    const juce::String pluginsTooltip ("Opens the list of plug-ins Zarn found.");

    if (! facts.deviceConnected)
    {
        if (facts.liveRunning)
            problems.push_back ({ "The Zarn device isn't loaded in Live.", "Add it to your Master track to use ALIGN and EDIT.",
                                  Tone::danger, {}, {}, RuntimePage::overview, false });
        else
            problems.push_back ({ "Ableton Live is not open.", "Open Live to use ALIGN and EDIT.",
                                  Tone::danger, {}, {}, RuntimePage::overview, false });
    }

    for (auto product : { ALIGN, EDIT })
    {
        const auto& p = factsOf (facts, product);
        if (p.pluginProblem.isNotEmpty())
            problems.push_back ({ productWord (product) + " can't use " + nameOf (facts, product) + ": " + p.pluginProblem + ".",
                                  "Reinstall it, or choose its location in Plug-Ins.",
                                  Tone::danger, pluginsTooltip, "Go to Plug-Ins", RuntimePage::plugIns, false });
        else if (! p.pluginReady)
            problems.push_back ({ productWord (product) + " needs a supported plug-in.",
                                  "Install one, then search for plug-ins again.",
                                  Tone::warning, pluginsTooltip, "Go to Plug-Ins", RuntimePage::plugIns, false });

        // The bridge entry is listed even while the device is disconnected or EDIT's plug-in is
        // missing.
        if (product == EDIT && editBridgeMissing (facts))
            problems.push_back ({ "EDIT needs the EDIT Bridge, a small plug-in that lets you hear your edits in Live.",
                                  "Install it, then restart Live.",
                                  Tone::warning, "Shows the EDIT Bridge plug-in file, so you can install it.",
                                  facts.editBridgeFileAvailable ? "Show EDIT Bridge in Finder" : "",
                                  RuntimePage::troubleshooting, facts.editBridgeFileAvailable });
    }

    const auto n = facts.unfinishedChanges;
    // The wording follows the count: n of 1 gives the singular sentences, while n of 3 gives
    // "Changes to 3 clips didn't finish."
    if (n >= 1)
        problems.push_back ({ n == 1 ? juce::String ("A change to a clip didn't finish. Your audio is safe.")
                                     : "Changes to " + juce::String (n) + " clips didn't finish. Your audio is safe.",
                              n == 1 ? "Check the clip in Live, then clear the unfinished change here."
                                     : "Check the clips in Live, then clear the unfinished changes here.",
                              Tone::warning,
                              "Use this after you have checked the clip in Live. It removes the warning. Your audio files are kept.",
                              "Clear unfinished changes", RuntimePage::troubleshooting, false });
    return problems;
}

std::vector<ProblemRow> problemRows (const PlatformFacts& facts)
{
    std::vector<ProblemRow> rows;
    for (const auto& p : diagnosticsProblems (facts))
    {
        ProblemRow row;
        row.title = p.title;
        row.body = p.body;
        row.tone = p.tone;
        row.actionTooltip = p.actionTooltip;
        row.actionText = p.actionLabel;
        row.actionPage = p.targetPage;
        row.findsEditBridge = p.revealsBridge;
        // Derived from the page and revealsBridge rather than carried on Problem, so any problem
        // that targets troubleshooting without revealing the bridge is treated as one that clears
        // unfinished changes.
        row.clearsUnfinishedChanges = p.targetPage == RuntimePage::troubleshooting && ! p.revealsBridge;
        rows.push_back (row);
    }
    return rows;
}

// A shorter form of overviewReadiness's headline, with the same order of checks.
juce::String menuLine (const PlatformFacts& facts)
{
    const auto& a = factsOf (facts, ALIGN);
    const auto& e = factsOf (facts, EDIT);

    if (! facts.deviceConnected && facts.liveRunning)
        return "Add the Zarn device in Live.";
    if (! facts.deviceConnected)
        return "Open Ableton Live to start.";
    if (a.pluginProblem.isNotEmpty())
        return "ALIGN has a plug-in problem. See Plug-Ins.";
    if (! a.pluginReady)
        return "ALIGN needs a supported plug-in. See Plug-Ins.";
    if (facts.unfinishedChanges >= 1)
        return "A change to a clip didn't finish. See Troubleshooting.";
    if (e.pluginProblem.isNotEmpty())
        return "EDIT has a plug-in problem. See Plug-Ins.";
    if (! e.pluginReady)
        return "EDIT needs a supported plug-in. See Plug-Ins.";
    if (editBridgeMissing (facts))
        return "EDIT needs the EDIT Bridge plug-in.";
    return "Zarn is ready";
}

juce::String foundEditorStateWord (bool untested)
{
    return untested ? "Untested" : "Supported";
}

juce::String foundEditorHover (bool untested)
{
    return untested ? "Not tested by Zarn. It may not work as expected."
                    : "A tested editor, found outside its usual location.";
}

// Example: version "2.1" found by search gives "Version 2.1", the separator, then "Found by
// search"; an empty version reads "Version unknown".
juce::String foundEditorDetail (const juce::String& version, bool addedByUser)
{
    return (version.isNotEmpty() ? "Version " + version : juce::String ("Version unknown"))
         + utf8 (" \u00b7 ")
         + (addedByUser ? "Added by you" : "Found by search");
}

// Maps the plug-in state keys to words; any key not listed, including an empty one, reads "Not
// installed".
juce::String pluginStateWord (const juce::String& state)
{
    if (state == "supported" || state == "ready")
        return "Supported";
    if (state == "experimental")
        return "Not fully tested";
    if (state == "unsupportedVersion")
        return "Not yet tested";
    if (state == "detectedUnqualified")
        return "Not supported";
    if (state == "loadFailed")
        return "Won't open";
    return "Not installed";
}

// Returns an empty hover for supported, ready and unlisted states; detectedUnqualified shows the
// given reason as it is.
juce::String pluginStateHover (const juce::String& state, const juce::String& pluginName,
                               const juce::String& reason, const juce::String& qualifiedVersions)
{
    if (state == "experimental")
        return "Works, but not tested enough for everyday use.";
    if (state == "unsupportedVersion")
        return "Zarn hasn't tested this version yet. It should work like the tested "
             + (qualifiedVersions.isNotEmpty() ? "ones (" + qualifiedVersions + ")" : juce::String ("ones"))
             + ". If anything doesn't, write to " + juce::String (zarn::product::supportEmail) + ".";
    if (state == "detectedUnqualified")
        return reason;
    if (state == "loadFailed")
        return "Reinstall " + (pluginName.isNotEmpty() ? pluginName : juce::String ("the plug-in"))
             + utf8 (", or use Choose location\u2026 if it is installed somewhere else.");
    return {};
}

// The product words are joined with " or ", so ALIGN and EDIT give "for ALIGN or EDIT"; an empty
// list gives an empty text.
juce::String pluginsEmptyState (const std::vector<Product>& products)
{
    if (products.empty())
        return {};
    juce::StringArray words;
    for (auto product : products)
        words.add (productWord (product));
    return "No supported plug-in found for " + words.joinIntoString (" or ")
         + ". ALIGN works with VocAlign 6 or 7, Standard or Pro. EDIT works with Melodyne. Install one, then press Search for Plug-Ins.";
}

// An interrupted search takes precedence over a running one; with neither and no last-checked
// text, the line is empty.
juce::String scanLine (bool scanning, bool interrupted, const juce::String& lastChecked)
{
    if (interrupted)
        return "The plug-in search stopped before it finished. Press Search for Plug-Ins to try again.";
    if (scanning)
        return utf8 ("Checking plug-ins\u2026");
    if (lastChecked.isNotEmpty())
        return "Last checked " + lastChecked;
    return {};
}
} // namespace ui::copy
