/*
 * Drives a VocAlign instance through its ARA session during capture. Each step either asks the
 * session to select Guide or Dub clips, pulses the plug-in's Capture parameters, or presses the
 * editor's on-screen Capture control, and then copies a status line into statusText. For VocAlign
 * 7 the roles can instead be written straight into the engine's archive and read back to check
 * them. prepareCaptureLane selects a lane and captureLane presses it.
 */
#include "align/VocAlignAdapter.h"

#include "align/PluginCaptureControl.h"
#include "align/VocAlign7Session.h"

namespace zarn::align
{
namespace
{
    // The most characters asked of each parameter name; a keyword lying past this length in a
    // longer name is not seen.
    constexpr int parameterNameLength = 128;

    // Copies the session's engine regions, in layout order, into the row form that the VocAlign 7
    // archive reader and writer take.
    std::vector<VocAlign7Region> regionRows (const std::vector<ARASession::EngineRegion>& layout)
    {
        std::vector<VocAlign7Region> rows;
        for (const auto& r : layout)
            rows.push_back ({ r.modificationId, r.name, r.start, r.duration });
        return rows;
    }
} // namespace

bool VocAlignAdapter::selectBothClips()
{
    const bool selectedAll = session.selectBothClips();
    statusText = session.getStatus();
    return selectedAll;
}

// Pulses each parameter whose lower-cased name contains "capture" and fits the lane. The Dub lane
// takes any name with "dub"; the Guide lane takes "guide" or "lead" only when "dub" is absent, so
// "Capture Lead Dub" is pulsed for Dub and never for Guide. True when at least one was pulsed.
bool VocAlignAdapter::pulseCaptureParameters (CaptureLane lane)
{
    auto* instance = host.getInstance();
    if (instance == nullptr || instance->getParameters().isEmpty())
        return false;

    bool pulsed = false;
    for (auto* parameter : instance->getParameters())
    {
        const auto name = parameter->getName (parameterNameLength).toLowerCase();
        if (! name.contains ("capture"))
            continue;
        const bool guideControl = name.contains ("guide") || name.contains ("lead");
        const bool dubControl = name.contains ("dub");
        const bool matches = lane == CaptureLane::dub ? dubControl : (guideControl && ! dubControl);
        if (! matches)
            continue;

        // Setting 0 and then 1 inside one gesture makes the value change even when it already
        // stood at 1.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (0.0f);
        parameter->setValueNotifyingHost (1.0f);
        parameter->endChangeGesture();
        pulsed = true;
    }
    return pulsed;
}

// With an editor view and two or more Dubs, VocAlign 7 selects only the requested Dub, while other
// editions select all Dubs. Any other editor-view case selects the Guide or Dub clip by role. The
// parameter pulse runs in every case, even with no editor view, and its outcome is appended.
juce::String VocAlignAdapter::prepareCaptureLane (CaptureLane lane, int dub)
{
    juce::String text;
    const bool editorView = session.hasEditorView();
    const int dubs = session.getDubCount();

    if (lane == CaptureLane::dub && editorView && dubs >= 2 && isVocAlign7())
        text = session.selectDub (dub) ? "selected Dub " + juce::String (dub) : session.getStatus();
    else if (lane == CaptureLane::dub && editorView && dubs >= 2)
        text = session.selectAllDubs() ? "selected " + juce::String (dubs) + " Dubs" : session.getStatus();
    else if (editorView)
    {
        const bool guide = lane == CaptureLane::guide;
        text = session.selectClip (guide ? ARASession::ClipRole::Guide : ARASession::ClipRole::Dub)
                   ? juce::String (guide ? "selected Guide" : "selected Dub")
                   : session.getStatus();
    }
    else
        text = "no ARA editor view";

    text << (pulseCaptureParameters (lane) ? "; Capture parameter pulsed" : "; no Capture parameter");
    statusText = text;
    return text;
}

// The dialog check runs both before and after the press, because the press itself may open one.
// Lane numbers: Guide is 0; VocAlign 7 Dub n is n but at least 1 (dub 0 gives 1); other editions
// always use 1. When nothing was pressed, the click debug detail becomes the status.
CaptureResult VocAlignAdapter::captureLane (CaptureLane lane, void* window, int dub)
{
    CaptureResult result;
    result.code = CaptureResult::unavailable;

    if (pluginUiDialogIsBlocking())
    {
        result.code = CaptureResult::dialog;
        result.detail = "VocAlign is waiting for a File Import or sample-rate dialog.";
        return result;
    }

    const int laneNumber = lane == CaptureLane::guide ? 0 : (isVocAlign7() ? std::max (1, dub) : 1);
    const bool pressed = pressPluginCaptureControl (window, laneNumber, isVocAlign7());

    const auto debug = pluginCaptureClickDebug();
    if (debug.isNotEmpty())
        result.detail << (result.detail.isNotEmpty() ? "\n" : "") << debug;

    if (pluginUiDialogIsBlocking())
    {
        result.code = CaptureResult::dialog;
        if (result.detail.isEmpty())
            result.detail = "VocAlign opened a blocking import or sample-rate dialog.";
        return result;
    }

    result.code = pressed ? CaptureResult::assigned : CaptureResult::unavailable;
    statusText = pressed ? "Assigned " + juce::String (lane == CaptureLane::guide ? "Guide" : "Dub") + " into the selected ALIGN integration."
                         : result.detail;
    return result;
}

juce::String VocAlignAdapter::editorEdition() const
{
    return pluginEditionSeen();
}

// Needs at least two region rows, and counts rows minus one as Dubs (three rows give 2 Dubs). An
// archive that already holds the roles is left untouched. Otherwise the written session is
// restored and then stored again, so success means VocAlign returned the roles when they were read
// back.
bool VocAlignAdapter::setUpRolesDirectly (void*, juce::String& detail)
{
    if (! isVocAlign7())
    {
        detail = "not VocAlign 7";
        return false;
    }

    const auto rows = regionRows (session.getRegionLayout());
    if (rows.size() < 2)
    {
        detail = "no Guide and Dub in the session";
        return false;
    }
    const auto dubs = juce::String ((int) rows.size() - 1);

    juce::MemoryBlock current;
    if (session.storeEngineArchive (current) && vocAlign7HoldsRoles (readVocAlign7Roles (current), rows))
    {
        detail = "VocAlign already holds the Guide and " + dubs + " Dub(s)";
        return true;
    }

    if (! session.restoreEngineArchive (writeVocAlign7Session (rows)))
    {
        detail = "VocAlign did not take the session data: " + session.getStatus();
        return false;
    }

    juce::MemoryBlock check;
    if (! session.storeEngineArchive (check))
    {
        detail = "VocAlign did not return its session data to check it";
        return false;
    }

    const auto roles = readVocAlign7Roles (check);
    if (vocAlign7HoldsRoles (roles, rows))
    {
        detail = "VocAlign holds the Guide and " + dubs + " Dub(s)";
        return true;
    }
    detail = "VocAlign holds " + juce::String (roles.dubModificationIds.size()) + " of " + dubs + " Dub(s) after the session data"
             + (roles.valid ? "" : " (unreadable)");
    return false;
}

// Returns the parameter names joined with a line break and two spaces, or an empty string with no
// instance.
juce::String VocAlignAdapter::parameterSummary() const
{
    auto* instance = host.getInstance();
    if (instance == nullptr)
        return {};
    juce::StringArray names;
    for (auto* parameter : instance->getParameters())
        names.add (parameter->getName (parameterNameLength));
    return names.joinIntoString ("\n  ");
}
} // namespace zarn::align
