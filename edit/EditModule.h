#pragma once

// The one EDIT session of the application: one Arrangement clip, prepared as a WAV file,
// opened in one hosted ARA editor, rendered in real time into the shared region for the
// EDIT Bridge plug-in, and committed or reverted through the commit controller. It also
// watches whether a Bridge publishes (present, missing, of another build), engages or dries
// the session, and mirrors Live's transport into the editor at 30 Hz.
//
// The session lifecycle lives in EditModule.cpp, presence, engagement and the mirror in
// EditModulePresence.cpp. Every operation runs on the message thread except setEngaged,
// isEngaged, hasSession, isBridgeSeen, needsBridgeUpdate, getSpec and getPreparedClip, which
// bridge workers call too,
// and the render function, which the renderer thread calls. The host lock (recursive) is
// held around every call into the hosted editor by the message thread and the renderer
// thread; the mirror only tries it.

#include "edit/EditAraHost.h"
#include "edit/EditCommitController.h"
#include "edit/EditRealtimeRenderer.h"
#include "platform/Clock.h"
#include "shared/SharedRegionMap.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zarnedit
{
class EditModule
{
public:
    /** The parameters of one session, as "editSelectClip" fills them. */
    struct SessionSpec
    {
        juce::String sessionId;
        juce::String requestId;
        juce::File preparedFile;
        juce::File editorFile;
        juce::String editorId;
        juce::String editorVersion;
        juce::String editorAraClass;
        std::int64_t clipStart = 0;
        std::int64_t clipLength = 0;
        double sampleRate = 0;
        int channelCount = 0;
        float clipGain = 1.0f;
        juce::String clipName;
        juce::String trackName;
        int trackIndex = -1;
        double startBeats = 0;
        double lengthBeats = 0;
        juce::String clipId;
        juce::String projectId;
        juce::String lifecycleId;
        double tempo = 0;
        juce::File warpedCopyFile;
        int timeSigNumerator = 0;
        int timeSigDenominator = 0;
    };

    /** Repeats pumpEditorTransport 30 times a second while a session runs. */
    class TransportMirror
    {
    public:
        TransportMirror (EditModule& module, const zarn::platform::Clock& clock);
        void start (int hz);
        void stop();

    private:
        std::unique_ptr<zarn::platform::Timer> timer;
    };

    static constexpr int kMirrorHz = 30;
    static constexpr std::int64_t kBridgeMissingMs = 750;
    static constexpr std::int64_t kCommitTimeoutMs = 60000;

    /** The region name and clock are the real ones by default; tests pass their own. */
    explicit EditModule (const zarn::platform::Clock& clock = zarn::platform::systemClock(), std::string regionName = kRegionName);
    ~EditModule();

    EditModule (const EditModule&) = delete;
    EditModule& operator= (const EditModule&) = delete;

    // Owner's callbacks: set them before the first session.
    std::function<void (EditAraHost::TransportRequest, double, double)> transportRequestCallback;
    std::function<void (const juce::String&)> statusCallback;
    /** The commit controller failed a replacement whose result Live never sent; with its
        operation id. Message thread. */
    std::function<void (const juce::String&)> commitTimedOutCallback;

    //==============================================================================
    // Session lifecycle (EditModule.cpp)

    void setWorkingDirectory (const juce::File& folder);
    bool startSession (const SessionSpec& spec, juce::String& error);
    void stopSessionWork();
    void closeSession();
    bool openEditor (juce::String& text);
    /** Brings the open editor window to the front; true when there was one. */
    bool focusEditor();
    bool isEditorOpen();
    bool hasSession() const noexcept { return sessionOpen.load(); }
    bool beginCommit (const juce::String& operationId, EditCommitController::RenderRequest& request, juce::String& text);
    bool beginRevert (const juce::String& operationId, EditCommitController::RenderRequest& request, juce::String& text);
    bool applyLiveResult (const juce::String& operationId, const EditCommitController::LiveResult& result, juce::String& text);
    juce::String status() const;
    void publishStatus (const juce::String& text);
    bool hasRecoverableOriginal() const;
    void teardownAraInOrder();
    std::uint64_t makeAudioSessionId() const;

    //==============================================================================
    // Presence, engagement and the transport mirror (EditModulePresence.cpp)

    void setEngaged (bool requested);
    bool isEngaged() const noexcept { return engaged.load(); }
    void pumpEditorTransport();
    void adoptSharedRegionAtStartup();
    void invalidateForRuntimeLoss();
    bool isBridgeSeen() const noexcept { return bridgeSeen.load(); }
    bool needsBridgeUpdate() const noexcept { return needsUpdate.load(); }

    //==============================================================================
    // For the owner's wiring and for tests.

    /** Any thread: a copy of the open session's description (the default one without a session). */
    SessionSpec getSpec() const;
    /** Any thread: the description of the session whose prepared original the commit controller
        holds. It outlives the session's close, so that a Revert still names that clip. */
    SessionSpec getPreparedClip() const;
    juce::File getWorkingDirectory() const { return workingDirectory; }
    std::uint64_t getAudioSessionId() const noexcept { return audioSessionId; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getChannelCount() const noexcept { return channelCount; }
    EditAraHost& getAraHost() noexcept { return araHost; }
    juce::CriticalSection& getHostLock() noexcept { return hostLock; }
    EditCommitController& getCommitController() noexcept { return commitController; }
    SharedRegionMap& getRegionMap() noexcept { return regionMap; }
    /** The running session's renderer (shared so that a caller on another thread keeps it
        alive while it uses it); null without one. */
    std::shared_ptr<EditRealtimeRenderer> getRenderer() const;
    bool hasTransportMirror() const noexcept { return transportMirror != nullptr; }
    /** Mirror passes that reached the editor, and passes skipped because the host lock was busy. */
    int getMirrorPassesApplied() const noexcept { return mirrorPassesApplied; }
    int getMirrorPassesSkipped() const noexcept { return mirrorPassesSkipped; }

private:
    bool renderForRenderer (float* const* channels, int channelCount, std::int64_t projectSample, int frames);
    SessionState dryState() const;
    void dry();
    /** The engaged flag and the renderer's word as one step: racing callers leave both with
        the value of whichever stored the flag last. */
    void applyEngagement (bool on);
    /** Stops and destroys the renderer; later callers find none. */
    void retireRenderer (SessionState finalState);
    void resetPresence (std::int64_t nowMs);
    /** Refreshes commitVerified after every call that may change the controller's state. */
    void noteCommitState();
    /** The commit controller's 60 s limit; tells the owner when it failed an operation. */
    void tickCommitTimeout();
    void publishSpec();

    const zarn::platform::Clock& clock;
    const std::string regionName;

    SessionSpec spec; // message thread; workers read the published copies below
    mutable std::mutex specLock;
    SessionSpec publishedSpec, preparedClip; // under specLock
    std::uint64_t audioSessionId = 0;
    double sampleRate = 0;
    int channelCount = 0;
    juce::File workingDirectory;

    SharedRegionMap regionMap;
    EditAraHost araHost;
    EditCommitController commitController;
    juce::CriticalSection hostLock;

    // The renderer's lifetime: setEngaged (any thread) and the session's stop both take it;
    // neither calls into the renderer while holding it.
    mutable std::mutex rendererLock;
    std::shared_ptr<EditRealtimeRenderer> renderer;
    std::unique_ptr<TransportMirror> transportMirror;

    std::atomic<float> clipGain { 1.0f };
    std::atomic<bool> sessionOpen { false }, engaged { false };
    std::mutex engagementLock;
    std::uint64_t engagementGeneration = 0; // under engagementLock
    std::atomic<bool> bridgeSeen { false }, needsUpdate { false };
    // The commit controller is the message thread's; engagement on a worker reads this copy.
    std::atomic<bool> commitVerified { false };
    std::uint64_t lastBridgeHeartbeat = 0;   // message thread
    std::int64_t lastHeartbeatChangeMs = 0;  // message thread
    int mirrorPassesApplied = 0, mirrorPassesSkipped = 0;

    friend struct EditModuleTestAccess;
};
} // namespace zarnedit
