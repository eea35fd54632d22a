/*
 * Checks a release manifest about once a day on a background thread and keeps the outcome in a
 * small JSON cache. start loads the cache and arms the schedule timer, and checkNow starts the
 * worker and an answer-time timer. run fetches from a file: address or over HTTP, turns a manifest
 * that parseManifest rejects into a failure, and hands the result over under the mutex.
 * handleAsyncUpdate takes it back, updates times, saves the cache and notifies. getState rebuilds
 * its answer from the cached manifest on each call.
 */
#include "ui/UpdateChecker.h"

#include "bridge/JsonValue.h"
#include "bridge/OscFraming.h"
#include "platform/AtomicFile.h"
#include "ui/ReleaseManifest.h"

#include <algorithm>
#include <utility>

namespace zarn::updates
{
namespace
{
    constexpr std::int64_t oneMinuteMs = 60000;
    constexpr std::int64_t oneDayMs = 86400000;
    // A cache file above this many bytes is not read at all.
    constexpr std::int64_t largestCacheBytes = 262144;

    // A "file:" address as a local file: "file:/p", "file:///p" or "file://host/p".
    juce::File localFileOf (const juce::String& address)
    {
        auto path = address.substring (5);
        if (path.startsWith ("//"))
        {
            path = path.substring (2);
            const auto slash = path.indexOfChar ('/');
            path = slash < 0 ? juce::String() : path.substring (slash);
        }
        path = juce::URL::removeEscapeChars (path);
        // A relative path also gives the default File, which fetchFile treats as missing.
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    }
} // namespace

UpdateChecker::UpdateChecker (juce::File cache, juce::String url, juce::String version)
    : UpdateChecker (std::move (cache), std::move (url), std::move (version), zarn::platform::systemClock(), Limits())
{
}

UpdateChecker::UpdateChecker (juce::File cache, juce::String url, juce::String version,
                              const zarn::platform::Clock& c, Limits l)
    : juce::Thread ("Zarn update check"),
      clock (c),
      limits (l),
      cacheFile (std::move (cache)),
      manifestUrl (std::move (url)),
      currentVersion (std::move (version))
{
    // Both timers come from the injected clock, so a clock other than the system one can drive the
    // schedule and the answer limit.
    scheduleTimer = clock.createTimer ([this] { checkNow(); });
    answerTimer = clock.createTimer ([this] { answerTimeElapsed(); });
}

UpdateChecker::~UpdateChecker()
{
    scheduleTimer->stopTimer();
    answerTimer->stopTimer();
    cancelPendingUpdate();
    signalThreadShouldExit();
    {
        // Woken, the worker's request sees the stop at once and closes its connection, so
        // the thread ends by itself instead of being killed at the end of the wait.
        std::lock_guard<std::mutex> held (lock);
        if (openRequest != nullptr)
            openRequest->wake();
    }
    stopThread (limits.stopWaitMs);
    // A second cancel drops an update the worker may have posted after the first cancel but before
    // it saw the exit signal.
    cancelPendingUpdate();
}

juce::String UpdateChecker::resolveManifestUrl (const juce::String& builtIn, juce::String& note)
{
    const auto value = juce::SystemStats::getEnvironmentVariable ("ZARN_UPDATE_MANIFEST_URL", {}).trim();
    if (value.isEmpty())
        return builtIn;

    // Only an address that manifestAddressKind does not refuse replaces the built-in one; the note
    // is left untouched when the variable is unset.
    if (manifestAddressKind (value) != ManifestAddressKind::refused)
    {
        note = "Update check uses the test address " + value;
        return value;
    }

    note = "Update check ignored ZARN_UPDATE_MANIFEST_URL (not https, local http or a file).";
    return builtIn;
}

juce::String UpdateChecker::timeLimitReason (int limitMs)
{
    // Rounds up to whole seconds: 1500 ms gives "took longer than 2 s", and a negative limit gives
    // 0 s.
    return "took longer than " + juce::String ((std::max (0, limitMs) + 999) / 1000) + " s";
}

//==============================================================================
void UpdateChecker::start()
{
    loadCache();
    // The next check falls a day after the last attempt: 23 hours ago gives about one hour, and no
    // attempt yet (0) gives a negative delay that scheduleNext raises to one minute.
    scheduleNext (lastAttempt + oneDayMs - clock.nowMs());
    if (onChanged)
        onChanged();
}

void UpdateChecker::checkNow()
{
    // One check at a time; a tick that arrives during a running check is dropped.
    if (checking || isThreadRunning())
        return;

    checking = true;
    // The attempt is stamped and the next tick set a day out before the thread starts, so a
    // failing check also waits a full day.
    lastAttempt = clock.nowMs();
    scheduleNext (oneDayMs);
    {
        std::lock_guard<std::mutex> held (lock);
        // Reset under the lock because the worker reads it in its time check.
        answerTimeUp = false;
    }
    answerTimer->startTimer (std::max (1, limits.answerTimeMs));
    if (! startThread (juce::Thread::Priority::background))
    {
        // No thread, no check: the next tick or request tries again.
        answerTimer->stopTimer();
        checking = false;
    }
    if (onChanged)
        onChanged();
}

void UpdateChecker::scheduleNext (std::int64_t delayMs)
{
    // The delay stays between one minute and one day, which also keeps the cast to int in range.
    scheduleTimer->startTimer ((int) std::clamp (delayMs, oneMinuteMs, oneDayMs));
}

// The limit is the injectable clock's: when it passes, the request in flight is woken to see
// it at once, however slowly its server drips the answer.
void UpdateChecker::answerTimeElapsed()
{
    answerTimer->stopTimer();
    std::lock_guard<std::mutex> held (lock);
    answerTimeUp = true;
    if (openRequest != nullptr)
        openRequest->wake();
}

//==============================================================================
void UpdateChecker::run()
{
    auto result = fetch();

    if (result.ok)
    {
        const auto parsed = parseManifest (result.body, currentPlatformKey());
        // A body the parser rejects becomes a failure, so it is never handed over or cached.
        if (! parsed.ok)
        {
            result.ok = false;
            result.error = "manifest not accepted: " + parsed.error;
        }
    }

    {
        std::lock_guard<std::mutex> held (lock);
        handOverOk = result.ok;
        handOverBody = result.ok ? result.body : juce::String();
        handOverError = result.error;
    }

    // Skipped once exit is signalled, so nothing is posted to an object being destroyed.
    if (! threadShouldExit())
        triggerAsyncUpdate();
}

UpdateChecker::Fetched UpdateChecker::fetch()
{
    return manifestUrl.startsWith ("file:") ? fetchFile() : fetchHttp();
}

UpdateChecker::Fetched UpdateChecker::fetchFile()
{
    Fetched result;
    const auto file = localFileOf (manifestUrl);
    juce::MemoryBlock bytes;

    if (file != juce::File() && file.existsAsFile())
    {
        juce::FileInputStream in (file);
        if (in.openedOk())
            in.readIntoMemoryBlock (bytes, maximumManifestBytes + 1);
        if (in.openedOk() && bytes.getSize() <= (size_t) maximumManifestBytes)
        {
            result.ok = true;
            result.body = ::bridge::textFromUtf8Bytes (bytes.getData(), bytes.getSize());
            return result;
        }
    }

    result.error = "test file missing or too large";
    return result;
}

UpdateChecker::Fetched UpdateChecker::fetchHttp()
{
    Fetched result;
    ManifestRequest request (manifestUrl, limits.connectionTimeoutMs, (size_t) maximumManifestBytes);
    {
        std::lock_guard<std::mutex> held (lock);
        // Checking exit and publishing the request under one lock means the destructor either
        // finds the request and wakes it, or the worker sees the exit and never starts it.
        if (threadShouldExit())
            return result;
        openRequest = &request;
    }

    // A steady-clock deadline backs up answerTimeUp in case the answer timer has not fired.
    const auto deadline = clock.steadyMs() + limits.answerTimeMs;
    auto timeIsUp = [this, deadline]
    {
        if (clock.steadyMs() > deadline)
            return true;
        std::lock_guard<std::mutex> held (lock);
        return answerTimeUp;
    };
    const auto outcome = request.run ([&] { return threadShouldExit() || timeIsUp(); });

    {
        std::lock_guard<std::mutex> held (lock);
        // Cleared before the local request is destroyed, so no later wake reaches it.
        openRequest = nullptr;
    }

    using Kind = ManifestRequest::Outcome::Kind;
    switch (outcome.kind)
    {
        case Kind::stopped:
            // A stop counts as cancelled only when the thread is exiting; otherwise the time limit
            // caused it.
            result.error = threadShouldExit() ? juce::String ("cancelled") : timeLimitReason (limits.answerTimeMs);
            break;
        case Kind::noConnection:
            result.error = "no connection";
            break;
        case Kind::connectionLost:
            result.error = "connection lost";
            break;
        case Kind::tooLarge:
            result.error = "answer larger than " + juce::String (maximumManifestBytes) + " bytes";
            break;
        case Kind::redirectRefused:
            result.error = "server answered " + juce::String (outcome.status);
            break;
        case Kind::answered:
            // Any answer other than 200 counts as failed, with its status in the message.
            if (outcome.status != 200)
            {
                result.error = "server answered " + juce::String (outcome.status);
                break;
            }
            result.ok = true;
            result.body = ::bridge::textFromUtf8Bytes (outcome.body.getData(), outcome.body.getSize());
            break;
    }
    return result;
}

//==============================================================================
void UpdateChecker::handleAsyncUpdate()
{
    answerTimer->stopTimer();

    bool ok = false;
    juce::String body, error;
    {
        std::lock_guard<std::mutex> held (lock);
        // Exchanging resets the hand-over fields, so a later check never sees this one's result.
        ok = std::exchange (handOverOk, false);
        body = std::exchange (handOverBody, {});
        error = std::exchange (handOverError, {});
    }

    checking = false;
    lastAttemptFailed = ! ok;
    // A failure keeps the previous manifest and lastSuccess, so an update found earlier is still
    // offered.
    if (ok)
    {
        cachedManifest = body;
        lastSuccess = clock.nowMs();
    }

    // The cache is written after every check, failed or not, so the attempt time survives a
    // restart.
    saveCache();

    if (onLog)
    {
        const auto state = getState();
        if (! ok)
            onLog ("Update check could not complete: " + error + ".");
        else if (state.kind == State::updateAvailable)
            onLog ("Update check: " + state.version + " is available.");
        else
            onLog ("Update check: up to date.");
    }

    if (onChanged)
        onChanged();
}

//==============================================================================
void UpdateChecker::loadCache()
{
    if (! cacheFile.existsAsFile() || cacheFile.getSize() > largestCacheBytes)
        return;

    // Anything that does not parse to an object leaves the current values in place.
    const auto root = ::bridge::parseJson (cacheFile.loadFileAsString());
    auto* object = root.getDynamicObject();
    if (object == nullptr)
        return;

    const auto now = clock.nowMs();

    // Times in the future are pulled back to now; times before the epoch mean never.
    auto time = [&] (const char* key) { return std::clamp<std::int64_t> (::bridge::jsonToInt64 (object->getProperty (key)), 0, now); };

    lastAttempt = time ("lastAttempt");
    lastSuccess = time ("lastSuccess");
    lastAttemptFailed = ::bridge::jsonToBool (object->getProperty ("lastAttemptFailed"));
    cachedManifest = ::bridge::jsonToText (object->getProperty ("manifest"));
}

void UpdateChecker::saveCache()
{
    auto* object = new juce::DynamicObject();
    juce::var root (object);
    object->setProperty ("lastAttempt", (juce::int64) lastAttempt);
    object->setProperty ("lastSuccess", (juce::int64) lastSuccess);
    object->setProperty ("lastAttemptFailed", lastAttemptFailed);
    object->setProperty ("manifest", cachedManifest);

    // A failed write is not reported: the next check writes the whole file again.
    zarn::platform::writeTextAtomically (cacheFile, ::bridge::writeJsonMultiLine (root, 15));
}

UpdateChecker::State UpdateChecker::getState() const
{
    State state;
    state.checking = checking;
    if (lastSuccess > 0)
        state.lastChecked = juce::Time (lastSuccess);

    const auto parsed = parseManifest (cachedManifest, currentPlatformKey());
    // An available update wins over a failed last attempt. For example, a check that fails after
    // an earlier success still shows the update from the cached manifest.
    if (isUpdate (parsed, currentVersion))
    {
        state.kind = State::updateAvailable;
        state.version = parsed.version;
        state.released = parsed.released;
        state.summary = parsed.summary;
        state.notesUrl = parsed.notesUrl;
        state.downloadUrl = parsed.downloadUrl;
        state.minimumOs = parsed.minimumOs;
        state.minimumLive = parsed.minimumLive;
        state.file = parsed.file;
        state.bytes = parsed.bytes;
        state.sha256 = parsed.sha256;
    }
    else if (lastAttemptFailed)
        state.kind = State::checkFailed;
    else if (lastSuccess > 0)
        state.kind = State::upToDate;

    return state;
}
} // namespace zarn::updates
