// The controller's EDIT module: created and wired at construction, its Bridge state and the
// hosted editor's transport requests pushed to the device, and the EDIT activity page.
#include "app/MainWindow.h"

#include "platform/ApplicationFocus.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace
{
juce::String pushText (juce::DynamicObject::Ptr object)
{
    // The true argument writes the JSON on one line, and numbers keep at most 15 decimal places.
    return juce::JSON::toString (juce::var (object.get()), true, 15);
}

juce::DynamicObject::Ptr pushBase (const char* cmd)
{
    // Every push shares this header: version 1, ok, the command name and the push flag; callers
    // add their own fields after it.
    auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
    object->setProperty ("v", 1);
    object->setProperty ("ok", true);
    object->setProperty ("cmd", cmd);
    object->setProperty ("push", true);
    return object;
}

const char* transportActionName (zarnedit::EditAraHost::TransportRequest request)
{
    // Maps by the request's underlying integer: 0 to 4 have names, and any other value gives
    // nullptr, which sendEditTransport takes as "send nothing".
    switch (static_cast<int> (request))
    {
        case 0: return "play";
        case 1: return "stop";
        case 2: return "position";
        case 3: return "cycleRange";
        case 4: return "enableCycle";
        default: return nullptr;
    }
}

/** "/zedit.v1", unless ZARN_EDIT_REGION names another object: tests that start the built
    application beside other tests give it a region of its own, so that it never resets the
    one a Bridge under test is using. Only a plain object name is taken. */
std::string defaultEditRegionName()
{
    const char* custom = std::getenv ("ZARN_EDIT_REGION");
    // No variable set: the built-in region name.
    if (custom == nullptr)
        return zarnedit::kRegionName;
    const std::string name (custom);
    // Accepts 2 to 64 characters: a leading '/' followed only by letters, digits, '.', '_' or '-'.
    // For example, "/zedit.test-1" is taken, while "zedit" (no slash) or "/a/b" falls back to
    // kRegionName.
    const bool plain = name.size() >= 2 && name.size() <= 64 && name[0] == '/'
                       && std::all_of (name.begin() + 1, name.end(), [] (char c)
                       {
                           return std::isalnum (static_cast<unsigned char> (c)) != 0 || c == '.' || c == '_' || c == '-';
                       });
    return plain ? name : std::string (zarnedit::kRegionName);
}
} // namespace

void MainWindow::bindEditModule()
{
    // The probe is looked for at a fixed path under the executable's folder, and the editor search
    // stores its data beside the plug-in scanner's cache.
    zarn::plugins::AraEditorSearch::setProbeExecutable (juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                                            .getParentDirectory()
                                                            .getChildFile ("Contents/Helpers/Zarn Plug-in Probe"));
    araEditorSearch.setStorageFolder (pluginScanner.getCacheFile().getParentDirectory());

    // A region name in the options wins over the environment variable and the built-in default.
    editModule = std::make_unique<zarnedit::EditModule> (clock, options.editRegionName.empty() ? defaultEditRegionName()
                                                                                                : options.editRegionName);
    editModule->adoptSharedRegionAtStartup();

    // Opening the editor window takes application focus; closing it gives focus up only when no
    // window is left visible. Both act deferred.
    editModule->getAraHost().setEditorWindowStateCallback ([] (bool open)
    {
        if (open)
            takeApplicationFocusDeferred();
        else
            yieldApplicationFocusIfNoVisibleWindowsDeferred();
    });

    editModule->statusCallback = [this] (const juce::String& text)
    {
        // Shutdown closes the session: the device is told by the lease, and the log is final.
        if (shuttingDown.load())
            return;
        // The prefix of each status line picks the pushes. "missing" and "restored" each send
        // editBridgeState, with connected true only for restored, and "needs an update" sends its
        // own push. The bridge server's session state is updated for every line, even an empty
        // one.
        const bool missing = text.startsWith ("EDIT Bridge missing");
        const bool restored = text.startsWith ("EDIT Bridge restored");
        if (text.startsWith ("EDIT Bridge needs an update"))
            sendEditBridgeNeedsUpdate();
        liveBridgeServer.setEditBridgeSessionState (editModule->hasSession(), editModule->isBridgeSeen(), missing);
        if (missing || restored)
            sendEditBridgeState (restored);
        if (text.isNotEmpty())
            appendLog ("\nEDIT: " + text);
        refreshEditActivity();
    };

    // Transport requests from the hosted editor go straight out as editTransport pushes.
    editModule->transportRequestCallback = [this] (zarnedit::EditAraHost::TransportRequest request, double a, double b)
    {
        sendEditTransport (request, a, b);
    };

    editModule->commitTimedOutCallback = [this] (const juce::String& operationId)
    {
        handleEditCommitTimedOut (operationId);
    };
}

void MainWindow::sendEditBridgeState (bool connected)
{
    auto push = pushBase ("editBridgeState");
    // editSessionActive is always true here, and missing is always the opposite of connected.
    push->setProperty ("editSessionActive", true);
    push->setProperty ("editBridgeConnected", connected);
    push->setProperty ("editBridgeMissing", ! connected);
    liveBridgeServer.sendPush (pushText (push));
}

void MainWindow::sendEditBridgeNeedsUpdate()
{
    auto push = pushBase ("editBridgeState");
    push->setProperty ("editSessionActive", true);
    // The needs-update state reports the Bridge as neither connected nor missing.
    push->setProperty ("editBridgeConnected", false);
    push->setProperty ("editBridgeMissing", false);
    push->setProperty ("editBridgeNeedsUpdate", true);
    liveBridgeServer.sendPush (pushText (push));
}

void MainWindow::sendEditTransport (zarnedit::EditAraHost::TransportRequest request, double a, double b)
{
    const auto* action = transportActionName (request);
    if (action == nullptr)
        return;

    // A jump to the clip's start arrives as 0: the device wants the clip's start on
    // Live's timeline, in seconds.
    if (juce::String (action) == "position" && a == 0.0 && editModule != nullptr && editModule->hasSession())
    {
        const auto& spec = editModule->getSpec();
        if (spec.sampleRate > 0)
            a = static_cast<double> (spec.clipStart) / spec.sampleRate;
    }

    auto push = pushBase ("editTransport");
    push->setProperty ("action", action);
    push->setProperty ("a", a);
    push->setProperty ("b", b);
    liveBridgeServer.sendPush (pushText (push));
}

void MainWindow::refreshEditActivity()
{
    if (mainView == nullptr)
        return;

    const auto facts = platformFacts();
    ui::copy::EditStage stage;
    // Without a session the stage keeps bridgeOnTrack true; with one it follows isBridgeSeen.
    stage.bridgeOnTrack = true;
    ui::ActivityInfo activity;

    if (editModule != nullptr && editModule->hasSession())
    {
        const auto& spec = editModule->getSpec();
        const auto& commit = editModule->getCommitController();
        stage.bridgeOnTrack = editModule->isBridgeSeen();
        activity.status = editModule->status();
        auto version = spec.editorVersion;
        const auto editorName = integrationDisplayName (spec.editorId, version);

        activity.details = "Track: " + (spec.trackName.isNotEmpty() ? spec.trackName : juce::String ("Unknown"))
                           + "\nClip: " + (spec.clipName.isNotEmpty() ? spec.clipName : juce::String ("Unknown"))
                           + "\nIntegration: " + spec.editorId + " " + spec.editorVersion
                           + "\nSession: " + spec.sessionId
                           + "\nBridge: " + (stage.bridgeOnTrack ? "connected" : "missing / dry")
                           + "\nState: " + (editModule->isEngaged() ? "engaged" : "dry");

        // Clip length in seconds, or 0 when the rate is unknown: 144000 samples at 48000 Hz gives
        // 3.0.
        const double seconds = spec.sampleRate > 0 ? static_cast<double> (spec.clipLength) / spec.sampleRate : 0.0;
        mainView->setEditClip (spec.clipName, spec.trackName, seconds);
        const auto waveform = waveformCache.get (commit.preparedSource);
        // An invalid cache entry leaves the guide row's waveform untouched.
        if (waveform.valid)
            mainView->getEditPage().guideRow.setWaveform (waveform);

        stage.clipOpen = true;
        stage.clipName = spec.clipName;
        stage.editorName = editorName;
        stage.versionMismatch = editModule->needsBridgeUpdate();
        stage.committed = commit.state == zarnedit::EditCommitController::committed;
        stage.reverted = commit.state == zarnedit::EditCommitController::reverted;
        // The clip counts as unfinished if any held clip covers the session's track and beat
        // range.
        for (const auto& hold : heldClips)
            if (editrecovery::holdCovers (hold, spec.trackIndex, spec.startBeats, spec.lengthBeats))
                stage.unfinished = true;
    }
    else
    {
        activity.status = "No active EDIT session";
        mainView->setEditClip ({}, {}, 0.0);
    }

    ui::copy::applyEditActivity (activity, facts, stage);
    // Unlike ALIGN, the EDIT error is shown whenever it has text, with no activity-key check.
    if (lastEditError.text.isNotEmpty())
    {
        activity.deviceError = lastEditError.text;
        activity.deviceErrorTime = lastEditError.time;
    }
    mainView->setEditActivityInfo (activity);
}

juce::String MainWindow::editBridgeSentence() const
{
    if (editModule != nullptr && editModule->needsBridgeUpdate())
        return "This EDIT Bridge and Zarn are different versions. Install the latest Zarn, then restart Live.";
    return "Bridge engaged.";
}

juce::File MainWindow::bundledBridgeFile() const
{
    // On Linux the application's bundle is the folder of its executable.
    const auto bundle = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    // Search order: beside the executable's folder, then inside it, then the build tree's
    // configurations with Release first. The first existing directory wins, and an empty File
    // means none was found.
    const auto beside = bundle.getSiblingFile ("Zarn EDIT Bridge.vst3");
    if (beside.isDirectory())
        return beside;
    const auto inside = bundle.getChildFile ("Zarn EDIT Bridge.vst3");
    if (inside.isDirectory())
        return inside;
    // The build tree: <build>/app/Zarn beside <build>/plugin/ZarnEditBridge_artefacts/<config>/VST3.
    for (const auto* config : { "Release", "RelWithDebInfo", "Debug", "MinSizeRel" })
    {
        const auto built = bundle.getParentDirectory()
                               .getChildFile ("plugin/ZarnEditBridge_artefacts")
                               .getChildFile (config)
                               .getChildFile ("VST3/Zarn EDIT Bridge.vst3");
        if (built.isDirectory())
            return built;
    }
    return {};
}

void MainWindow::revealBundledBridge()
{
    const auto bridge = bundledBridgeFile();
    // An empty File does not exist, so nothing is revealed when no Bridge was found.
    if (bridge.exists())
        fileRevealer (bridge);
}
