#pragma once

#include "ui/PageModels.h"

#include <array>
#include <utility>
#include <vector>

/** Every status sentence, state word, action tooltip, step list and menu line
    that the main window and the status menu show, made from plain facts.
    Pure functions: no state, no input or output; callable from any thread
    (the controller calls them on the message thread). Each function is a
    decision list whose first matching rule gives the result. */
namespace ui::copy
{
enum Product : int
{
    ALIGN = 0,
    EDIT = 1
};

struct ProductFacts
{
    bool pluginReady = false;
    juce::String pluginName;        // empty: none found
    juce::String pluginProblem;     // a clause from plainPluginProblem; empty: no problem
    bool editBridgeInstalled = true; // only EDIT's record carries a real value
};

/** What the controller knows about Live, the device, the plug-ins and the EDIT Bridge. */
struct PlatformFacts
{
    bool deviceConnected = false;
    bool liveRunning = false;       // read only when the device is not connected
    std::array<ProductFacts, 2> products; // indexed by Product
    juce::int32 unfinishedChanges = 0;
    bool editBridgeFileAvailable = false;
};

struct AlignStage
{
    bool guideSet = false;
    bool dubSet = false;
    juce::String activity;          // the running step's sentence; empty when idle
    bool committed = false;
    bool reverted = false;
    bool uncertain = false;
};

struct EditStage
{
    bool clipOpen = false;
    juce::String clipName;
    juce::String editorName;
    bool bridgeOnTrack = false;
    bool multipleBridges = false;
    bool versionMismatch = false;
    bool committed = false;
    bool reverted = false;
    bool unfinished = false;
};

/** The wording of one Overview product row. */
struct RowCopy
{
    juce::String stateWord;
    juce::String actionLabel;
    juce::String actionTooltip;
    RuntimePage targetPage = RuntimePage::overview;
    bool revealsBridge = false;
    bool ready = false;
    bool problem = false;
};

/** One Troubleshooting problem before it becomes a ProblemRow. */
struct Problem
{
    juce::String title;
    juce::String body;
    Tone tone = Tone::warning;
    juce::String actionTooltip;
    juce::String actionLabel;
    RuntimePage targetPage = RuntimePage::overview;
    bool revealsBridge = false;
};

/** What stops an activity page. */
struct ActivityBlocker
{
    bool blocked = false;
    Tone tone = Tone::warning;
    juce::String actionLabel;
    RuntimePage targetPage = RuntimePage::overview;
    bool revealsBridge = false;
};

/** The first thing that stops a product: 0 nothing, 1 the device is not
    connected, 3 no supported plug-in, 4 a plug-in problem, 5 no EDIT Bridge,
    6 unfinished changes. */
int firstBlocker (const PlatformFacts&, Product);

/** The Overview headline and its level: 1 needs attention, 2 ready. */
std::pair<juce::String, int> overviewReadiness (const PlatformFacts&);

RowCopy overviewRow (const PlatformFacts&, Product);
juce::String actionTooltip (const juce::String& action, Product);
Tone badgeTone (const RowCopy&);

juce::String alignStatus (const PlatformFacts&, const AlignStage&);
juce::String editStatus (const PlatformFacts&, const EditStage&);
bool alignStatusIsProblem (const PlatformFacts&, const AlignStage&);
bool editStatusIsProblem (const PlatformFacts&, const EditStage&);

OverviewModel overviewModel (const PlatformFacts&);
/** `deviceClaimed`: a Live device holds the device lease. */
DiagnosticsModel diagnosticsModel (const PlatformFacts&, bool deviceClaimed);
std::vector<ProblemRow> problemRows (const PlatformFacts&);
std::vector<Problem> diagnosticsProblems (const PlatformFacts&);

juce::String syncMarker (bool shown, bool matches, Product);
std::vector<StepTracker::Step> alignSteps (const AlignStage&);
std::vector<StepTracker::Step> editSteps (const EditStage&);
ActivityBlocker activityBlocker (const PlatformFacts&, Product);
juce::String bridgeStateWord (const PlatformFacts&, const EditStage&);
Tone bridgeStateTone (const PlatformFacts&, const EditStage&);

/** Overwrite the wording fields of an activity page; `syncOk`, `clipText`,
    `editorText`, `details`, `deviceError` and `deviceErrorTime` stay as the
    caller set them (the sync line is made from the caller's `syncOk`). */
void applyAlignActivity (ActivityInfo&, const PlatformFacts&, const AlignStage&);
void applyEditActivity (ActivityInfo&, const PlatformFacts&, const EditStage&);

/** The one-line status of the status menu. */
juce::String menuLine (const PlatformFacts&);

// The Plug-Ins page's words.
juce::String foundEditorStateWord (bool untested);
juce::String foundEditorHover (bool untested);
juce::String foundEditorDetail (const juce::String& version, bool addedByUser);
juce::String pluginStateWord (const juce::String& state);
juce::String pluginStateHover (const juce::String& state, const juce::String& pluginName,
                               const juce::String& reason, const juce::String& qualifiedVersions);
juce::String pluginsEmptyState (const std::vector<Product>&);
juce::String scanLine (bool scanning, bool interrupted, const juce::String& lastChecked);
} // namespace ui::copy
