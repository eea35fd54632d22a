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
        // Cancelling closes the request's connection, so the worker's blocking read returns
        // and the thread ends by itself instead of being killed at the end of the wait.
        std::lock_guard<std::mutex> held (lock);
        if (openStream != nullptr)
            openStream->cancel();
    }
    stopThread (limits.stopWaitMs);
    cancelPendingUpdate();
    std::lock_guard<std::mutex> held (lock);
    openStream.reset();
}

juce::String UpdateChecker::resolveManifestUrl (const juce::String& builtIn, juce::String& note)
{
    const auto value = juce::SystemStats::getEnvironmentVariable ("ZARN_UPDATE_MANIFEST_URL", {}).trim();
    if (value.isEmpty())
        return builtIn;

    for (auto* prefix : { "https://", "http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/", "file:" })
    {
        if (value.startsWith (prefix))
        {
            note = "Update check uses the test address " + value;
            return value;
        }
    }

    note = "Update check ignored ZARN_UPDATE_MANIFEST_URL (not https, local http or a file).";
    return builtIn;
}

juce::String UpdateChecker::timeLimitReason (int limitMs)
{
    return "took longer than " + juce::String ((std::max (0, limitMs) + 999) / 1000) + " s";
}

//==============================================================================
void UpdateChecker::start()
{
    loadCache();
    scheduleNext (lastAttempt + oneDayMs - clock.nowMs());
    if (onChanged)
        onChanged();
}

void UpdateChecker::checkNow()
{
    if (checking || isThreadRunning())
        return;

    checking = true;
    lastAttempt = clock.nowMs();
    scheduleNext (oneDayMs);
    {
        std::lock_guard<std::mutex> held (lock);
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
    scheduleTimer->startTimer ((int) std::clamp (delayMs, oneMinuteMs, oneDayMs));
}

// The framework's read blocks until its buffer is full or the answer ends, so a server that
// drips its answer would hold the worker far past the limit between two of its own deadline
// checks: the limit cuts the request itself.
void UpdateChecker::answerTimeElapsed()
{
    answerTimer->stopTimer();
    std::lock_guard<std::mutex> held (lock);
    answerTimeUp = true;
    if (openStream != nullptr)
        openStream->cancel();
}

//==============================================================================
void UpdateChecker::run()
{
    auto result = fetch();

    if (result.ok)
    {
        const auto parsed = parseManifest (result.body, currentPlatformKey());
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
    const auto timeLimit = timeLimitReason (limits.answerTimeMs);
    juce::WebInputStream* stream = nullptr;

    auto timeIsUp = [this]
    {
        std::lock_guard<std::mutex> held (lock);
        return answerTimeUp;
    };

    {
        std::lock_guard<std::mutex> held (lock);
        if (threadShouldExit())
            return result;

        openStream = std::make_unique<juce::WebInputStream> (juce::URL (manifestUrl), false);
        openStream->withExtraHeaders ("Accept: application/json\r\nCache-Control: no-cache")
                   .withConnectionTimeout (limits.connectionTimeoutMs)
                   .withNumRedirectsToFollow (0);
        stream = openStream.get();

        // The limit may already have passed while the thread was starting.
        if (answerTimeUp)
            stream->cancel();
    }

    const auto deadline = clock.steadyMs() + limits.answerTimeMs;

    if (! stream->connect (nullptr) || stream->isError())
    {
        result.error = threadShouldExit() ? "cancelled" : (timeIsUp() ? timeLimit : juce::String ("no connection"));
    }
    else if (const auto status = stream->getStatusCode(); status != 200)
    {
        result.error = "server answered " + juce::String (status);
    }
    else
    {
        juce::MemoryBlock received;
        char buffer[4096];

        while (! threadShouldExit() && ! stream->isExhausted())
        {
            if (clock.steadyMs() > deadline || timeIsUp())
            {
                result.error = timeLimit;
                break;
            }

            const auto count = stream->read (buffer, (int) sizeof (buffer));

            if (threadShouldExit())
                break;
            if (timeIsUp())
            {
                result.error = timeLimit;
                break;
            }
            if (count < 0 || stream->isError())
            {
                result.error = "connection lost";
                break;
            }
            if (count == 0)
            {
                wait (20);
                continue;
            }

            received.append (buffer, (size_t) count);
            if (received.getSize() > (size_t) maximumManifestBytes)
            {
                result.error = "answer larger than " + juce::String (maximumManifestBytes) + " bytes";
                break;
            }
        }

        if (result.error.isEmpty() && threadShouldExit())
            result.error = "cancelled";

        if (result.error.isEmpty())
        {
            result.ok = true;
            result.body = ::bridge::textFromUtf8Bytes (received.getData(), received.getSize());
        }
    }

    std::lock_guard<std::mutex> held (lock);
    openStream.reset();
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
        ok = std::exchange (handOverOk, false);
        body = std::exchange (handOverBody, {});
        error = std::exchange (handOverError, {});
    }

    checking = false;
    lastAttemptFailed = ! ok;
    if (ok)
    {
        cachedManifest = body;
        lastSuccess = clock.nowMs();
    }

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
