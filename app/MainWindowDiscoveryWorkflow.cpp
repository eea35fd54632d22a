// The ALIGN workflow display: the connection line, the ALIGN activity record built from the
// bridge's session and the discovery facts, and a device-reported error kept beside the
// activity state in which it arrived. Message thread.
#include "app/MainWindow.h"

namespace
{
/** The activity's state as a key: its steps, the blocked flag and the badge. */
juce::String activityKey (const ui::ActivityInfo& info)
{
    juce::String key;
    for (const auto& step : info.steps)
        key << step.title << "|" << step.stateWord << "|" << step.state << ";";
    if (info.blocked)
        key << "blocked";
    key << "|" << info.bridgeState;
    return key;
}
} // namespace

// Shows the error only while the activity stays in the state it first appeared in. The first call
// stamps shownKey with the current key, and later calls compare against it. For example, an error
// that arrives while a step is active is shown; once any step, the blocked flag or the badge
// changes, the record is emptied and never shown again. Taking the record by reference makes that
// clearing last in the caller's field.
void MainWindow::showDeviceError (ui::ActivityInfo& info, ErrorRecord& error)
{
    // With no text there is nothing to show, and shownKey is left as it is.
    if (error.text.isEmpty())
        return;

    const auto key = activityKey (info);
    // An empty shownKey means the error has not been shown yet, so it is bound to the activity
    // state of this call.
    if (error.shownKey.isEmpty())
    {
        error.shownKey = key;
    }
    else if (error.shownKey != key)
    {
        // The activity moved on: the error goes for good.
        error = {};
        return;
    }
    info.deviceError = error.text;
    info.deviceErrorTime = error.time;
}

void MainWindow::refreshWorkflow (std::optional<bridge::LiveSession> given)
{
    // A session passed by the caller wins; otherwise the bridge server is asked for its current
    // one.
    const auto session = given ? *given : liveBridgeServer.getSession();

    if (mainView != nullptr)
    {
        if (liveConnected)
            mainView->setConnectionStatus (ui::StatusIndicator::hint, "Connected to Live");
        else
            mainView->setConnectionStatus (ui::StatusIndicator::liveNotOpen, liveRunning ? "Add the Zarn device" : "Ableton Live is not open");
    }

    ui::ActivityInfo record;
    // Status precedence: a recorded ALIGN problem first, then, when connected, commit or revert,
    // then Guide and Dub readiness. For example, connected, not committed, Guide set and no Dub
    // gives "Set Dub".
    if (alignProblem.isNotEmpty())
        record.status = alignProblem;
    else if (liveConnected)
        record.status = alignCommitted ? "Committed"
                      : alignReverted  ? "Reverted"
                      : ! session.hasGuide ? "Set Guide"
                      : session.hasDub ? "Ready to align"
                                       : "Set Dub";
    else
        record.status = liveRunning ? "Waiting for the Zarn device" : "Waiting for Ableton Live";

    juce::String integrationId, version;
    if (alignEngine != nullptr && alignEngine->hasSelectedIntegration())
    {
        const auto& descriptor = alignEngine->descriptor();
        integrationId = juce::String::fromUTF8 (descriptor.integrationId.c_str());
        version = juce::String::fromUTF8 (descriptor.qualifiedVersion.c_str());
    }
    else
    {
        integrationId = pluginScanner.getDefaultIntegration (zarn::platform::ModuleId::align);
    }
    // Editor text is set only when some integration id is known; the version follows the display
    // name when there is one.
    if (integrationId.isNotEmpty())
    {
        const auto name = integrationDisplayName (integrationId, version);
        record.editorText = version.isNotEmpty() ? name + " " + version : name;
    }

    // Synced needs a live connection and both clips set and confirmed; any one missing leaves the
    // acknowledgement "pending".
    const bool synced = liveConnected && session.hasGuide && session.hasDub && session.guide.confirmed && session.dub.confirmed;
    record.syncOk = synced;
    record.syncLine = ui::copy::syncMarker (liveConnected, synced, ui::copy::ALIGN);
    record.details = "Stage: " + record.status + "\nIntegration: " + (integrationId.isNotEmpty() ? integrationId : juce::String ("None"))
                     + (version.isNotEmpty() ? " " + version : juce::String()) + "\nState revision: "
                     + juce::String ((juce::uint64) liveBridgeServer.getRuntimeSnapshot().revision)
                     + "\nM4L acknowledgement: " + (synced ? "current" : "pending");

    // Kept so that refreshActivityStatus can rebuild the view later without a new session; the
    // Guide and Dub flags feed its stage.
    lastAlignActivity = record;
    activityGuideSet = session.hasGuide;
    activityDubSet = session.hasDub;

    refreshActivityStatus();
    refreshEditActivity();
    publishMenuLine(); // with the Overview and Troubleshooting facts
}

// Works on a copy of lastAlignActivity, so the stage facts and the device error are applied afresh
// on each call and never build up in the stored record.
void MainWindow::refreshActivityStatus()
{
    if (mainView == nullptr)
        return;

    ui::copy::AlignStage stage;
    stage.guideSet = activityGuideSet;
    stage.dubSet = activityDubSet;
    stage.activity = busyText;
    stage.committed = alignCommitted;
    stage.reverted = alignReverted;
    stage.uncertain = alignRecoveryUncertain.load() || hasUncertainAlignResult();

    auto record = lastAlignActivity;
    ui::copy::applyAlignActivity (record, platformFacts(), stage);
    // Passing lastAlignError itself lets showDeviceError clear it for good once the activity key
    // changes.
    showDeviceError (record, lastAlignError);
    mainView->setActivityInfo (record);
}
