#pragma once

#include "shared/Theme.h"
#include "shared/StatusIndicator.h"
#include "ui/StepTracker.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

/** The plain values that the controller builds and the main view's pages show.
    They carry no behaviour: each page keeps its own copy of the last model it
    was given. Built and read on the message thread. */
namespace ui
{
/** The pages of the main view, in sidebar order; stored as int (3 is unused). */
enum class RuntimePage : int
{
    overview = 0,
    align = 1,
    edit = 2,
    plugIns = 4,
    defaultPlugIns = 5,
    updates = 6,
    troubleshooting = 7,
    about = 8
};

/** One product row (ALIGN or EDIT) of the Overview page. */
struct ProductOverviewRow
{
    juce::String name;
    juce::String tagline;
    juce::String stateWord;     // badge word, also the tooltip of the product's sidebar dot
    juce::String actionText;    // empty hides the button
    RuntimePage actionPage = RuntimePage::align;
    bool primaryAction = false;
    bool findsEditBridge = false; // the button reveals the EDIT Bridge file instead of opening a page
    Tone tone = Tone::neutral;
    juce::String actionTooltip;
};

struct OverviewModel
{
    ProductOverviewRow align;
    ProductOverviewRow edit;
    juce::String headline;
    juce::String summary;       // four lines: Ableton Live, ALIGN, EDIT, EDIT Bridge
    juce::String headlineDetail;
    Tone headlineTone = Tone::neutralBanner;
    juce::String actionText;
    juce::String actionTooltip;
    RuntimePage actionPage = RuntimePage::overview;
    bool actionFindsEditBridge = false;
    juce::String liveState;
    juce::String deviceState;
    juce::String bridgeState;
    Tone liveTone = Tone::neutral;
    Tone deviceTone = Tone::neutral;
    Tone bridgeTone = Tone::neutral;
};

/** One problem banner of the Troubleshooting page. */
struct ProblemRow
{
    juce::String title;
    juce::String body;
    Tone tone = Tone::neutralBanner;
    juce::String actionTooltip;
    juce::String actionText;    // empty hides the button, whatever the flags say
    RuntimePage actionPage = RuntimePage::overview;
    bool findsEditBridge = false;
    bool clearsUnfinishedChanges = false;
};

struct DiagnosticsModel
{
    std::vector<ProblemRow> problems; // the page shows at most the first six
    juce::String liveState;
    bool liveConnected = false;
    juce::String deviceState;
    bool deviceClaimed = false;
    juce::String alignState;
    juce::String editState;
    Tone alignTone = Tone::neutral;
    Tone editTone = Tone::neutral;
    /** The runtime's facts for support: the first lines of "Technical details". */
    juce::String technical;
};

struct UpdateModel
{
    enum Kind : int
    {
        neverChecked = 0,
        upToDate = 1,
        updateAvailable = 2,
        checkFailed = 3
    };

    int kind = neverChecked;
    bool checking = false;
    juce::String version;       // the fields below are for updateAvailable only
    juce::String summary;
    juce::String requirements;
    bool hasNotes = false;
    juce::Time lastChecked;     // below 1 ms since the epoch: never
};

struct StorageClassRow
{
    juce::String name;
    juce::String size;
    juce::String detail;
    bool attention = false;
};

/** The "Audio files" section of the Troubleshooting page. */
struct StorageModel
{
    juce::String summary;
    juce::String note;          // empty hides the note
    juce::String explanation;   // empty lets the page use its own sentence
    juce::Array<StorageClassRow> classes; // largest first
    juce::StringArray heldClips;
    bool available = false;
};

/** One supported integration on the Plug-Ins page. */
struct IntegrationRowModel
{
    juce::String id;
    juce::String name;
    juce::String version;
    juce::String state;         // an integration state name, for example "supported"
    juce::String locationSource; // "custom" or "automatic"
    juce::String reason;
    juce::String qualifiedVersions;
    bool offersLocation = false;
    bool offersStandardLocation = false;
    bool isEdit = false;
};

/** An editor found by the search or added by the user, or an unsupported ALIGN candidate. */
struct FoundEditorRowModel
{
    juce::String id;
    juce::String name;
    juce::String version;
    bool untested = false;
    bool addedByUser = false;
};

/** The Plug-Ins and Default Plug-Ins pages. */
struct DiscoveryPageModel
{
    using Option = std::pair<juce::String, juce::String>; // id, label

    std::vector<IntegrationRowModel> integrations;
    std::vector<Option> alignOptions;
    juce::String alignChoice;   // naming no option selects the first
    std::vector<Option> editOptions;
    juce::String editChoice;
    juce::String editOnlyOptionLabel;
    juce::String alignOnlyOptionLabel;
    juce::String scanLine;
    juce::String editorSearchLine;
    juce::String emptyState;
    std::vector<FoundEditorRowModel> foundEditors;
    std::vector<FoundEditorRowModel> unsupportedAlignCandidates;
    juce::String message;       // when set, takes the place of scanLine
    bool scanning = false;
    bool searchingEditors = false;
    bool addingEditor = false;
};

/** The ALIGN or the EDIT activity page. */
struct ActivityInfo
{
    juce::String status;
    bool statusIsProblem = false;
    juce::String syncLine;
    bool syncOk = false;
    juce::String clipText;
    juce::String editorText;
    juce::String details;       // empty hides the disclosure
    juce::String deviceError;   // empty hides the error banner
    juce::Time deviceErrorTime;
    std::vector<StepTracker::Step> steps;
    bool blocked = false;
    Tone blockerTone = Tone::warning;
    juce::String actionText;
    juce::String actionTooltip;
    RuntimePage actionPage = RuntimePage::overview;
    bool actionFindsEditBridge = false;
    juce::String bridgeState;   // EDIT page only
    Tone bridgeTone = Tone::neutral;
};
} // namespace ui
