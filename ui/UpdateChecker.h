#pragma once

#include "platform/Clock.h"
#include "ui/ManifestFetch.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace zarn::updates
{
/*  Finds out, about once a day and on request, whether the release server offers a newer
    release for this machine. Each check fetches the release manifest on its own run of the
    thread "Zarn update check"; the last accepted manifest and the times of the last attempt
    and success are kept in the cache file ("update-check.json" in the application data
    root). It never downloads or installs anything.

    Threads: construct, start, checkNow, scheduleNext, getState and destroy on the message
    thread; onChanged and onLog are raised there. The worker touches only the address, the
    version, the hand-over fields and the open request, the last two under one lock that is
    never held across a network read.

    The manifest is fetched with libcurl directly (ManifestFetch.h): up to 3 redirects are
    followed, to https only (a local http test address only to its own host); a refused
    redirect fails the check with "server answered " and the redirect's code.
*/
class UpdateChecker : private juce::Thread,
                      private juce::AsyncUpdater
{
public:
    /** The snapshot the user interface shows. The release fields are filled only for
        kind updateAvailable. */
    struct State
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
        juce::String version, released, summary, notesUrl, downloadUrl, minimumOs, minimumLive, file;
        std::int64_t bytes = 0;
        juce::String sha256;
        juce::Time lastChecked;   // the last success; the zero time when there was none
    };

    /** The rules of one check; tests shorten them. */
    struct Limits
    {
        int answerTimeMs = 15000;        // from the request's start to the last byte
        int connectionTimeoutMs = 8000;
        int stopWaitMs = 4000;           // how long destruction waits for the worker
    };

    /** Raised on the message thread whenever the state may have changed. */
    std::function<void()> onChanged;
    /** Raised on the message thread with one line after each finished check. */
    std::function<void (const juce::String&)> onLog;

    UpdateChecker (juce::File cacheFile, juce::String manifestUrl, juce::String currentVersion);
    UpdateChecker (juce::File cacheFile, juce::String manifestUrl, juce::String currentVersion,
                   const zarn::platform::Clock& clock, Limits limits);

    /** Stops the schedule, cancels the request in flight and waits for the worker; a check
        cut short this way leaves no result and writes nothing. */
    ~UpdateChecker() override;

    /** The address to fetch: ZARN_UPDATE_MANIFEST_URL (trimmed) when it is an https, local
        http (host 127.0.0.1 or localhost, no user information) or "file:" address, with a
        note saying so; otherwise builtIn, with a note only when the variable was set but
        ignored. */
    static juce::String resolveManifestUrl (const juce::String& builtIn, juce::String& note);

    /** Loads the cache and arms the first check between one minute and one day after the
        last attempt. Once. */
    void start();

    /** Starts a check now, unless one is under way. */
    void checkNow();

    /** Arms the schedule with delayMs, clamped to one minute .. one day. */
    void scheduleNext (std::int64_t delayMs);

    State getState() const;

    /** The failure reason of a check that ran past its time limit. */
    static juce::String timeLimitReason (int limitMs);

private:
    struct Fetched
    {
        bool ok = false;
        juce::String body, error;
    };

    void run() override;
    void handleAsyncUpdate() override;

    Fetched fetch();
    Fetched fetchFile();
    Fetched fetchHttp();
    void answerTimeElapsed();
    void loadCache();
    void saveCache();

    const zarn::platform::Clock& clock;
    const Limits limits;

    const juce::File cacheFile;
    const juce::String manifestUrl;
    const juce::String currentVersion;

    // Message thread only.
    juce::String cachedManifest;
    std::int64_t lastAttempt = 0;
    std::int64_t lastSuccess = 0;
    bool lastAttemptFailed = false;
    bool checking = false;
    std::unique_ptr<zarn::platform::Timer> scheduleTimer;
    std::unique_ptr<zarn::platform::Timer> answerTimer;

    // Guards the hand-over fields and the open request.
    std::mutex lock;
    bool handOverOk = false;
    juce::String handOverBody, handOverError;
    ManifestRequest* openRequest = nullptr;  // the worker's request in flight, to be woken
    bool answerTimeUp = false;

    JUCE_DECLARE_NON_COPYABLE (UpdateChecker)
};
} // namespace zarn::updates
