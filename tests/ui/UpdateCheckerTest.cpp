/*
 * Exercises UpdateChecker against a local HTTP server, files and a manual clock, checking its
 * address rules, schedule, cache and failure handling. The address rules are tested directly
 * through resolveManifestUrl, manifestRedirectAllowed and timeLimitReason. The fixture tests each
 * build a checker with makeChecker, which routes onLog into log and onChanged into changes, then
 * call start() and drive checks with beginCheck and finishCheck, which pump the message loop. The
 * cache file in a temporary folder is seeded through writeCache and read back through cacheObject
 * to see what the checker stored. A getaddrinfo defined in this executable shares LookupStall
 * state with StalledLookup, so one test can hold a name lookup open and let it go when it chooses.
 */
#include "ui/UpdateChecker.h"
#include "ui/LocalHttpServer.h"
#include "ui/ManifestTestSupport.h"

#include "bridge/JsonValue.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <mutex>
#include <netdb.h>
#include <optional>
#include <thread>

// The name lookup of one test host hangs until the test lets it go; every other name goes to
// the system's own getaddrinfo. The executable's definition is the one libcurl's resolver
// thread calls.
namespace
{
// The override compares node names with strcmp, so only this exact, case-sensitive spelling is
// held.
const char* const stalledHost = "stalled-lookup.zarn.test";

// Shared by the getaddrinfo override, StalledLookup and its watchdog thread, and touched only
// under lock. entered records that a lookup reached the wait. released starts true, so a lookup of
// the host with no StalledLookup alive returns at once.
struct LookupStall
{
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = true;
};

// A function-local static is built on first use from whichever thread gets there first, including
// the resolver thread.
LookupStall& lookupStall()
{
    static LookupStall stall;
    return stall;
}
} // namespace

// For the held host it sets entered, wakes waitUntilEntered, blocks until released, then returns
// EAI_AGAIN without filling result. The caller therefore sees a temporary lookup failure rather
// than an address.
extern "C" int getaddrinfo (const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    if (node != nullptr && std::strcmp (node, stalledHost) == 0)
    {
        auto& stall = lookupStall();
        std::unique_lock<std::mutex> held (stall.lock);
        stall.entered = true;
        stall.changed.notify_all();
        // The predicate form copes with spurious wakeups and with a release that came before the
        // wait began.
        stall.changed.wait (held, [&] { return stall.released; });
        return EAI_AGAIN;
    }

    using Lookup = int (*) (const char*, const char*, const addrinfo*, addrinfo**);
    // RTLD_NEXT finds the next getaddrinfo after this executable in the search order. The static
    // keeps the dlsym call to the first lookup.
    static const auto systemLookup = reinterpret_cast<Lookup> (::dlsym (RTLD_NEXT, "getaddrinfo"));
    return systemLookup (node, service, hints, result);
}

using namespace zarn::updates;
using namespace zarn::test;
using Response = LocalHttpServer::Response;

namespace
{
// 60 × 60 × 1000 milliseconds.
constexpr std::int64_t hourMs = 3600000;
// The path where the tests place the manifest on each local server.
const std::string manifestPath = "/updates/manifest.json";

/** Sets or unsets an environment variable for the life of the object and restores it afterwards. */
class ScopedVariable
{
public:
    // The old value is saved before anything changes so the destructor can restore it. nullopt
    // unsets the variable, while an empty string sets it to empty; the "empty" address case
    // depends on that difference.
    ScopedVariable (const char* name, std::optional<std::string> value) : variable (name)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        if (value)
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    }

    // A variable that did not exist before is unset again, not left empty.
    ~ScopedVariable()
    {
        if (previous)
            ::setenv (variable, previous->c_str(), 1);
        else
            ::unsetenv (variable);
    }

private:
    // Only the pointer is kept, so name must outlive the object; every caller here passes a string
    // literal.
    const char* variable;
    std::optional<std::string> previous;
};

// Builds a canned server response; with the defaults the body is empty and no headers are sent.
Response answer (int status, std::string body = {}, std::vector<std::pair<std::string, std::string>> headers = {})
{
    Response r;
    r.status = status;
    r.body = std::move (body);
    r.headers = std::move (headers);
    return r;
}

// The body is manifestText of the manifest, the same text the tests later compare with the cache's
// manifest field.
Response manifestAnswer (const juce::var& manifest)
{
    return answer (200, manifestText (manifest).toStdString(), { { "Content-Type", "application/json" } });
}

/** Holds the lookup of stalledHost from construction until release() or, at the latest,
    releaseAfterMs later. */
class StalledLookup
{
public:
    // entered and released are reset under the lock before any lookup can begin. The watchdog then
    // sets released after releaseAfterMs unless release() comes first, so a failed test cannot
    // leave the resolver thread blocked forever.
    explicit StalledLookup (int releaseAfterMs)
    {
        {
            std::lock_guard<std::mutex> held (lookupStall().lock);
            lookupStall().entered = false;
            lookupStall().released = false;
        }
        watchdog = std::thread ([releaseAfterMs]
        {
            std::unique_lock<std::mutex> held (lookupStall().lock);
            // wait_for returns early if release() already set released. Either way the thread sets
            // released and notifies, which ends the override's wait.
            lookupStall().changed.wait_for (held, std::chrono::milliseconds (releaseAfterMs), [] { return lookupStall().released; });
            lookupStall().released = true;
            lookupStall().changed.notify_all();
        });
    }

    // release() must come before join(), otherwise join would sit out the watchdog's full timeout.
    ~StalledLookup()
    {
        release();
        watchdog.join();
    }

    // Returns true once the override has set entered, or false after timeoutMs.
    bool waitUntilEntered (int timeoutMs)
    {
        std::unique_lock<std::mutex> held (lookupStall().lock);
        return lookupStall().changed.wait_for (held, std::chrono::milliseconds (timeoutMs), [] { return lookupStall().entered; });
    }

    // Stays true until release() or the watchdog has let the lookup go.
    bool stillHolding()
    {
        std::lock_guard<std::mutex> held (lookupStall().lock);
        return ! lookupStall().released;
    }

    void release()
    {
        std::lock_guard<std::mutex> held (lookupStall().lock);
        lookupStall().released = true;
        lookupStall().changed.notify_all();
    }

private:
    std::thread watchdog;
};

// Each test gets a fresh temporary folder, manual clock, local server and cache path. Members are
// built in declaration order, so the proxy variables are set before any checker exists.
class UpdateCheckerTest : public ::testing::Test
{
protected:
    // A proxy from the environment must not take the requests to 127.0.0.1.
    ScopedEnvironment noProxy { "no_proxy", "127.0.0.1,localhost" };
    // Both spellings are set, since libcurl reads the lower-case form and may also read the
    // upper-case one.
    ScopedEnvironment noProxyUpper { "NO_PROXY", "127.0.0.1,localhost" };

    TemporaryFolder folder;
    zarn::platform::ManualClock clock;
    LocalHttpServer server;
    // The file lives inside the temporary folder. Its parent folders do not exist until writeCache
    // or the checker creates them.
    juce::File cache = folder.file ("Library/Zarn/update-check.json");
    // Gathers every onLog line so tests can compare the whole log with joinIntoString.
    juce::StringArray log;
    // Counts onChanged calls; tests reset it or take a snapshot before the step they measure.
    int changes = 0;

    // The default version 1.0.1 lies between the 1.0.0 and 1.0.2 manifests used below. Callers
    // that need a shorter time limit pass Limits whose first value shows up in the "took longer
    // than" reason.
    std::unique_ptr<UpdateChecker> makeChecker (const juce::String& url, const juce::String& version = "1.0.1",
                                                UpdateChecker::Limits limits = {})
    {
        auto checker = std::make_unique<UpdateChecker> (cache, url, version, clock, limits);
        checker->onLog = [this] (const juce::String& line) { log.add (line); };
        checker->onChanged = [this] { ++changes; };
        return checker;
    }

    /** Starts a check as soon as the previous one's thread has ended. */
    static void beginCheck (UpdateChecker& checker)
    {
        // checkNow is retried on each loop turn because a call made while the previous check's
        // thread is still running starts nothing. The wait gives up after 5000 ms.
        ASSERT_TRUE (runMessageLoopUntil ([&] { checker.checkNow(); return checker.getState().checking; }, 5000));
    }

    static void finishCheck (UpdateChecker& checker)
    {
        // 20000 ms leaves room for a check cut off by the 15 s time limit.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! checker.getState().checking; }, 20000));
    }

    static void runCheck (UpdateChecker& checker)
    {
        beginCheck (checker);
        finishCheck (checker);
    }

    // Parses the cache exactly as the checker wrote it; the tests read single fields with
    // operator[].
    juce::var cacheObject() const { return bridge::parseJson (cache.loadFileAsString()); }

    // The parent directory is created first because a fresh temporary folder has no Library
    // subfolder.
    void writeCache (const juce::String& text) const
    {
        cache.getParentDirectory().createDirectory();
        cache.replaceWithText (text);
    }
};
} // namespace

TEST (UpdateCheckerAddress, EnvironmentMovesTheAddressOnlyToHttpsLocalHttpOrAFile)
{
    const juce::String builtIn = "https://zarn.example/updates/manifest.json";
    const juce::String ignored = "Update check ignored ZARN_UPDATE_MANIFEST_URL (not https, local http or a file).";

    struct Case { const char* name; std::optional<std::string> value; juce::String address; juce::String note; };
    // note is written in two ways: an announcement naming the accepted address, or the fixed
    // ignored text. Unset, empty and blank values leave it untouched.
    const Case cases[] = {
        { "unset", std::nullopt, builtIn, "untouched" },
        { "empty", "", builtIn, "untouched" },
        { "blank", "  \t", builtIn, "untouched" },
        { "https", " https://staging.zarn.example/m.json ", "https://staging.zarn.example/m.json", "Update check uses the test address https://staging.zarn.example/m.json" },
        { "local http with port", "http://127.0.0.1:8080/m.json", "http://127.0.0.1:8080/m.json", "Update check uses the test address http://127.0.0.1:8080/m.json" },
        { "local http without port", "http://127.0.0.1/m.json", "http://127.0.0.1/m.json", "Update check uses the test address http://127.0.0.1/m.json" },
        { "localhost with port", "http://localhost:9/m", "http://localhost:9/m", "Update check uses the test address http://localhost:9/m" },
        { "localhost without port", "http://localhost/m", "http://localhost/m", "Update check uses the test address http://localhost/m" },
        { "a file", "file:/tmp/m.json", "file:/tmp/m.json", "Update check uses the test address file:/tmp/m.json" },
        { "http elsewhere", "http://zarn.example/m.json", builtIn, ignored },
        { "a host that starts like the loopback address", "http://127.0.0.1.evil.example/m.json", builtIn, ignored },
        { "a host that starts like localhost", "http://localhost.evil.example/m.json", builtIn, ignored },
        { "http in upper case", "HTTP://127.0.0.1:80/m.json", builtIn, ignored },
        { "ftp", "ftp://127.0.0.1/m.json", builtIn, ignored },
        // What stands before "@" is user information: the host is example.org.
        { "localhost as a user name", "http://localhost:1@example.org/m.json", builtIn, ignored },
        { "the loopback address as a user name", "http://127.0.0.1:@example.org/m.json", builtIn, ignored },
        { "user information on a local host", "http://zarn@127.0.0.1/m.json", builtIn, ignored },
        { "localhost in capitals", "http://LOCALHOST:9/m", "http://LOCALHOST:9/m", "Update check uses the test address http://LOCALHOST:9/m" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedVariable env ("ZARN_UPDATE_MANIFEST_URL", c.value);
        // Preset so the test can tell whether resolveManifestUrl wrote to note at all.
        juce::String note = "untouched";
        EXPECT_EQ (UpdateChecker::resolveManifestUrl (builtIn, note), c.address);
        EXPECT_EQ (note, c.note);
    }
}

TEST (UpdateCheckerAddress, RedirectsGoToHttpsOrFromALocalAddressToItsOwnHost)
{
    struct Case { const char* from; const char* to; bool allowed; };
    const Case cases[] = {
        { "https://zarn.example/updates/manifest.json", "https://cdn.zarn.example/m.json", true },
        { "https://zarn.example/updates/manifest.json", "https://zarn.example:8443/other.json", true },
        { "https://zarn.example/updates/manifest.json", "http://zarn.example/updates/manifest.json", false },
        { "https://zarn.example/updates/manifest.json", "http://127.0.0.1/m.json", false },
        { "https://zarn.example/updates/manifest.json", "file:///etc/passwd", false },
        { "https://zarn.example/updates/manifest.json", "ftp://zarn.example/m.json", false },
        { "https://zarn.example/updates/manifest.json", "https://someone@cdn.zarn.example/m.json", false },
        { "https://zarn.example/updates/manifest.json", "not an address", false },
        { "http://127.0.0.1:8080/m.json", "http://127.0.0.1:8080/next.json", true },
        { "http://127.0.0.1:8080/m.json", "http://127.0.0.1:9090/next.json", true },
        { "http://127.0.0.1:8080/m.json", "https://127.0.0.1/next.json", true },
        { "http://localhost:8080/m.json", "http://localhost/next.json", true },
        { "http://127.0.0.1:8080/m.json", "http://localhost:8080/next.json", false },
        { "http://127.0.0.1:8080/m.json", "http://zarn.example/next.json", false },
        { "http://127.0.0.1:8080/m.json", "https://zarn.example/next.json", false },
        { "http://127.0.0.1:8080/m.json", "http://127.0.0.1:@zarn.example/next.json", false },
        { "http://127.0.0.1:8080/m.json", "file:///tmp/next.json", false },
        { "http://127.0.0.1:8080/m.json", "ftp://127.0.0.1/next.json", false },
        // A plain http address that is not local never redirects anywhere.
        { "http://zarn.example/m.json", "https://zarn.example/m.json", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " -> " + c.to);
        // manifestRedirectAllowed is given the address asked and the target, with no network
        // involved.
        EXPECT_EQ (manifestRedirectAllowed (c.from, c.to), c.allowed);
    }
}

TEST (UpdateCheckerAddress, TimeLimitReasonNamesWholeSeconds)
{
    // 15000 ms gives exactly 15 s.
    EXPECT_EQ (UpdateChecker::timeLimitReason (15000), "took longer than 15 s");
    // 2500 ms reads as 3 s, so a part second is not dropped.
    EXPECT_EQ (UpdateChecker::timeLimitReason (2500), "took longer than 3 s");
}

// The first check comes between one minute and one day after the last attempt.
TEST_F (UpdateCheckerTest, FirstCheckFollowsTheLastAttemptByOneDayWithinOneMinuteAndOneDay)
{
    // The cache of each case, made from the time when the case starts.
    using Cache = std::function<juce::String (std::int64_t now)>;
    // Builds cache JSON with lastAttempt = now − ageMs, or as a quoted string when asText is set.
    // For example, ageMs = 2 h writes a lastAttempt 7,200,000 ms before the clock.
    auto attemptAgo = [] (std::int64_t ageMs, bool asText = false) -> Cache
    {
        return [=] (std::int64_t now)
        {
            auto value = juce::String (now - ageMs);
            return "{\"lastAttempt\": " + (asText ? value.quoted() : value)
                   + ", \"lastSuccess\": 0, \"lastAttemptFailed\": false, \"manifest\": \"\"}";
        };
    };
    // Returns the same text whatever the time.
    auto fixed = [] (juce::String text) -> Cache { return [=] (std::int64_t) { return text; }; };
    auto twoHoursAgo = attemptAgo (2 * hourMs);

    struct Case { const char* name; Cache cache; std::int64_t firstCheckMs; };
    // The expected delay is what remains of 24 h since lastAttempt, kept between 60000 ms and 24
    // h. An attempt 2 h ago gives 22 h; one 30 h ago is overdue, so 60000; one 30 s short of a day
    // leaves 30 s, which is raised to 60 s; a future attempt is capped at 24 h. The invalid caches
    // (a negative time, -1e300, an oversized file, an array, text that is not JSON) act like no
    // cache, and a quoted number still counts.
    const Case cases[] = {
        { "no cache", nullptr, 60000 },
        { "attempt 2 hours ago", twoHoursAgo, 22 * hourMs },
        { "attempt 30 hours ago", attemptAgo (30 * hourMs), 60000 },
        { "attempt 23 hours 59.5 minutes ago", attemptAgo (24 * hourMs - 30000), 60000 },
        { "attempt in the future", attemptAgo (-5 * hourMs), 24 * hourMs },
        { "attempt as text", attemptAgo (2 * hourMs, true), 22 * hourMs },
        { "attempt before the epoch", fixed ("{\"lastAttempt\": -5}"), 60000 },
        { "attempt far below 64 bits", fixed ("{\"lastAttempt\": -1e300}"), 60000 },
        { "300000 bytes", [=] (std::int64_t now) { return twoHoursAgo (now) + juce::String::repeatedString (" ", 300000); }, 60000 },
        { "an array", [=] (std::int64_t now) { return "[" + twoHoursAgo (now) + "]"; }, 60000 },
        { "not JSON", [] (std::int64_t now) { return "lastAttempt=" + juce::String (now - 2 * hourMs); }, 60000 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Removes the previous case's cache so it cannot carry over.
        cache.deleteFile();
        if (c.cache)
            writeCache (c.cache (clock.nowMs()));

        // Each check reads a missing file, so it ends at once without a network.
        auto checker = makeChecker ("file:" + folder.file ("missing.json").getFullPathName());
        changes = 0;
        // start() reports a change once, before any check runs.
        checker->start();
        EXPECT_EQ (changes, 1);

        // Stopping one millisecond short proves the check does not start early. Advancing the
        // manual clock by itself starts the check, with no message loop turn needed.
        clock.advance (c.firstCheckMs - 1);
        EXPECT_FALSE (checker->getState().checking);
        clock.advance (1);
        EXPECT_TRUE (checker->getState().checking);
        finishCheck (*checker);

        // Then every 24 hours from that attempt.
        const auto attempt = clock.nowMs();
        // The new attempt is stored with the clock time of that check, so the next one is due
        // exactly 24 h later.
        EXPECT_EQ (bridge::jsonToInt64 (cacheObject()["lastAttempt"]), attempt);
        clock.advance (24 * hourMs - 1);
        EXPECT_FALSE (checker->getState().checking);
        clock.advance (1);
        EXPECT_TRUE (checker->getState().checking);
        finishCheck (*checker);
    }
}

// Checks that odd field types are accepted instead of rejecting the whole cache.
TEST_F (UpdateCheckerTest, CacheIsReadLeniently)
{
    const auto now = clock.nowMs();
    // lastSuccess lies a day in the future, lastAttemptFailed is the string "yes", manifest is the
    // number 7, and the extra field other is ignored.
    writeCache ("{\"lastAttempt\": " + juce::String (now - 1000) + ", \"lastSuccess\": " + juce::String (now + 24 * hourMs)
                + ", \"lastAttemptFailed\": \"yes\", \"manifest\": 7, \"other\": [1]}");
    auto checker = makeChecker (server.url (manifestPath));
    checker->start();

    // A success in the future reads as now; "yes" converts to true; a number is a text.
    auto state = checker->getState();
    // The failure flag read as true outweighs the recorded success. lastChecked equals now because
    // the future success is brought back to the current time.
    EXPECT_EQ (state.kind, UpdateChecker::State::checkFailed);
    EXPECT_EQ (state.lastChecked.toMilliseconds(), now);

    // A cache with only lastSuccess fills the other fields with defaults.
    writeCache ("{\"lastSuccess\": " + juce::String (now - hourMs) + "}");
    auto other = makeChecker (server.url (manifestPath));
    other->start();
    state = other->getState();
    EXPECT_EQ (state.kind, UpdateChecker::State::upToDate);
    EXPECT_EQ (state.lastChecked.toMilliseconds(), now - hourMs);
    EXPECT_FALSE (state.checking);
    // start() sends no request; the first check is scheduled later from the cache.
    EXPECT_EQ (server.requestCount (manifestPath), 0);
}

TEST_F (UpdateCheckerTest, ANewerReleaseIsOfferedLoggedAndKeptThroughALaterFailure)
{
    server.setResponse (manifestPath, manifestAnswer (validManifest ("1.0.2")));
    auto checker = makeChecker (server.url (manifestPath));
    checker->start();
    // With no cache yet, start() alone reads nothing and the state is neverChecked.
    EXPECT_EQ (checker->getState().kind, UpdateChecker::State::neverChecked);

    const auto changesBefore = changes;
    beginCheck (*checker);
    // onChanged fires once when the check begins, before it ends.
    EXPECT_EQ (changes, changesBefore + 1); // the page shows the check under way
    finishCheck (*checker);
    // The clock is manual, so this value equals the moment the check succeeded.
    const auto firstSuccess = clock.nowMs();

    auto state = checker->getState();
    EXPECT_EQ (state.kind, UpdateChecker::State::updateAvailable);
    EXPECT_EQ (state.version, "1.0.2");
    EXPECT_EQ (state.released, "2026-12-01");
    EXPECT_EQ (state.summary, "Faster start");
    EXPECT_EQ (state.notesUrl, "https://zarn.example/notes/1.0.2");
    EXPECT_EQ (state.downloadUrl, "https://zarn.example/download");
    EXPECT_EQ (state.minimumOs, "14.0");
    EXPECT_EQ (state.minimumLive, "12.1");
    EXPECT_EQ (state.file, "Zarn-1.0.2.pkg");
    EXPECT_EQ (state.bytes, 48213504);
    EXPECT_EQ (state.sha256, juce::String::repeatedString ("0123456789abcdef", 4));
    EXPECT_EQ (state.lastChecked.toMilliseconds(), firstSuccess);
    EXPECT_EQ (log.joinIntoString ("\n"), "Update check: 1.0.2 is available.");

    // One GET with the two request headers.
    ASSERT_EQ (server.requestHeads().size(), 1u);
    // requestHeads holds the raw head text of each request, so the CRLF line endings can be
    // checked too.
    const auto head = juce::String (server.requestHeads()[0]);
    EXPECT_TRUE (head.startsWith ("GET /updates/manifest.json HTTP/1.1\r\n")) << head;
    EXPECT_TRUE (head.contains ("\r\nAccept: application/json\r\n")) << head;
    EXPECT_TRUE (head.contains ("\r\nCache-Control: no-cache")) << head;

    // The same cache after the application was updated to 1.0.2: up to date.
    {
        // The second checker reads the cache the first one wrote. With the installed version now
        // 1.0.2 the verdict is upToDate, which shows the stored manifest is compared again with
        // the running version at load.
        auto updated = makeChecker (server.url (manifestPath), "1.0.2");
        updated->start();
        EXPECT_EQ (updated->getState().kind, UpdateChecker::State::upToDate);
    }

    // A later failure keeps the offer, the manifest and the time of the last success.
    server.setResponse (manifestPath, answer (500, "broken"));
    // Moving the clock on an hour keeps lastAttempt and lastSuccess apart, so the cache shows
    // which one each field holds.
    clock.advance (hourMs);
    runCheck (*checker);
    state = checker->getState();
    EXPECT_EQ (state.kind, UpdateChecker::State::updateAvailable);
    EXPECT_EQ (state.version, "1.0.2");
    EXPECT_EQ (state.lastChecked.toMilliseconds(), firstSuccess);
    // The log keeps growing across checks; the failure adds one line carrying the server's status.
    EXPECT_EQ (log.joinIntoString ("\n"), "Update check: 1.0.2 is available.\nUpdate check could not complete: server answered 500.");

    const auto saved = cacheObject();
    EXPECT_TRUE ((bool) saved["lastAttemptFailed"]);
    EXPECT_EQ (bridge::jsonToInt64 (saved["lastAttempt"]), clock.nowMs());
    EXPECT_EQ (bridge::jsonToInt64 (saved["lastSuccess"]), firstSuccess);
    // The manifest field keeps the last accepted text byte for byte.
    EXPECT_EQ (saved["manifest"].toString(), manifestText (validManifest ("1.0.2")));
}

// Each manifest here is accepted, yet none offers a newer package for this machine, so all three
// read as upToDate and the manifest is still cached.
TEST_F (UpdateCheckerTest, AcceptedManifestsWithoutANewerReleaseForThisMachineReadAsUpToDate)
{
    auto windowsOnly = validManifest ("2.0.0");
    // Copies the macos package entry under windows; the next line removes macos, leaving no entry
    // for this machine.
    objectAt (windowsOnly, "latest.packages")->setProperty ("windows", objectAt (windowsOnly, "latest.packages")->getProperty ("macos"));
    objectAt (windowsOnly, "latest.packages")->removeProperty ("macos");

    struct Case { const char* name; juce::var manifest; };
    const Case cases[] = {
        { "the installed version", validManifest ("1.0.1") },
        { "an older version", validManifest ("1.0.0") },
        { "no package for this machine", windowsOnly },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        cache.deleteFile();
        log.clear();
        server.setResponse (manifestPath, manifestAnswer (c.manifest));
        auto checker = makeChecker (server.url (manifestPath));
        checker->start();
        runCheck (*checker);
        EXPECT_EQ (checker->getState().kind, UpdateChecker::State::upToDate);
        EXPECT_EQ (log.joinIntoString ("\n"), "Update check: up to date.");
        EXPECT_EQ (cacheObject()["manifest"].toString(), manifestText (c.manifest));
    }
}

// Every failure: kind 3, one log line with its reason, the failure and the attempt written,
// no manifest kept. A redirect that leaves the local host or names another scheme is refused
// without contacting its address.
TEST_F (UpdateCheckerTest, FailuresAreLoggedWithTheirReasonAndRefusedRedirectsAreNotFollowed)
{
    // Kept as text for building Location headers.
    const auto port = std::to_string (server.port());
    // A valid newer manifest sits at /elsewhere.json. If any refused redirect were followed, the
    // check would succeed and the request count at the end would not be zero.
    server.setResponse ("/elsewhere.json", manifestAnswer (validManifest ("1.0.2")));
    juce::File largeFile = folder.file ("large.json");
    // One byte more than the 65536-byte limit named in the "70 KiB" reason.
    largeFile.replaceWithText (juce::String::repeatedString (" ", 65537));
    juce::File goodFile = folder.file ("good.json");
    goodFile.replaceWithText (manifestText (validManifest ("1.0.2")));

    // A port that nothing listens on.
    int closedPort = 0;
    {
        // The server is destroyed at the end of this block, closing the port it held.
        LocalHttpServer gone;
        closedPort = gone.port();
    }

    struct Case { const char* name; std::optional<Response> response; juce::String address; juce::String reason; };
    const Case cases[] = {
        { "not found", std::nullopt, {}, "server answered 404" },
        { "server error", answer (503, "busy"), {}, "server answered 503" },
        { "70 KiB", answer (200, std::string (70 * 1024, ' ')), {}, "answer larger than 65536 bytes" },
        { "not JSON", answer (200, "<html>hello</html>"), {}, "manifest not accepted: not a JSON object" },
        { "another product", answer (200, "{\"schema\": 1, \"product\": \"Zarnx\"}"), {}, "manifest not accepted: wrong product" },
        { "redirect to another host", answer (302, "", { { "Location", "http://localhost:" + port + "/elsewhere.json" } }), {}, "server answered 302" },
        { "redirect to another scheme", answer (301, "", { { "Location", "ftp://127.0.0.1:" + port + "/elsewhere.json" } }), {}, "server answered 301" },
        { "redirect to a file", answer (307, "", { { "Location", "file://" + goodFile.getFullPathName().toStdString() } }), {}, "server answered 307" },
        { "redirect with a user name", answer (308, "", { { "Location", "http://127.0.0.1:@127.0.0.2:" + port + "/elsewhere.json" } }), {}, "server answered 308" },
        { "nothing listening", std::nullopt, "http://127.0.0.1:" + juce::String (closedPort) + "/updates/manifest.json", "no connection" },
        { "missing file", std::nullopt, "file://" + folder.file ("missing.json").getFullPathName(), "test file missing or too large" },
        { "file of 65537 bytes", std::nullopt, "file:" + largeFile.getFullPathName(), "test file missing or too large" },
        { "folder as file", std::nullopt, "file:" + folder.path().getFullPathName(), "test file missing or too large" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        cache.deleteFile();
        log.clear();
        if (c.response)
            server.setResponse (manifestPath, *c.response);
        else
            server.setResponse (manifestPath, answer (404, "not found"));

        // Cases that name their own address bypass the fixture server entirely.
        auto checker = makeChecker (c.address.isNotEmpty() ? c.address : server.url (manifestPath));
        checker->start();
        runCheck (*checker);

        EXPECT_EQ (checker->getState().kind, UpdateChecker::State::checkFailed);
        EXPECT_EQ (log.joinIntoString ("\n"), "Update check could not complete: " + c.reason + ".");
        const auto saved = cacheObject();
        EXPECT_TRUE ((bool) saved["lastAttemptFailed"]);
        EXPECT_EQ (bridge::jsonToInt64 (saved["lastAttempt"]), clock.nowMs());
        // lastSuccess stays 0 because none of these checks ever succeeded.
        EXPECT_EQ (bridge::jsonToInt64 (saved["lastSuccess"]), 0);
        EXPECT_EQ (saved["manifest"].toString(), "");
    }

    // No refused redirect reached the target it named.
    EXPECT_EQ (server.requestCount ("/elsewhere.json"), 0);

    // The test file itself is read instead of the network.
    cache.deleteFile();
    log.clear();
    auto checker = makeChecker ("file://" + goodFile.getFullPathName());
    checker->start();
    runCheck (*checker);
    EXPECT_EQ (checker->getState().kind, UpdateChecker::State::updateAvailable);
    EXPECT_EQ (log.joinIntoString ("\n"), "Update check: 1.0.2 is available.");
}

// A chain of redirects on the local test server: up to 3 are followed, each with the two
// request headers, and the fourth fails the check with its code.
TEST_F (UpdateCheckerTest, UpToThreeRedirectsAreFollowed)
{
    // Each hop redirects to the next hop and the last one to /final.json. In the four-hop case /r4
    // is requested, but its 307 is not followed, so the check fails with that code.
    struct Case { const char* name; std::vector<std::string> hops; juce::String log; };
    const Case cases[] = {
        { "one redirect", { manifestPath }, "Update check: 1.0.2 is available." },
        { "three redirects, relative, absolute and without a scheme", { manifestPath, "/r2", "/r3" }, "Update check: 1.0.2 is available." },
        { "four redirects", { manifestPath, "/r2", "/r3", "/r4" }, "Update check could not complete: server answered 307." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        cache.deleteFile();
        log.clear();
        LocalHttpServer chain;
        chain.setResponse ("/final.json", manifestAnswer (validManifest ("1.0.2")));
        for (size_t i = 0; i < c.hops.size(); ++i)
        {
            // For the last hop the target is /final.json.
            const auto next = i + 1 < c.hops.size() ? c.hops[i + 1] : std::string ("/final.json");
            // Hops name a path, a whole address or an address without its scheme.
            const auto host = "//127.0.0.1:" + std::to_string (chain.port());
            const std::string locations[] = { next, "http:" + host + next, host + next };
            const auto location = locations[i % 3];
            // Codes alternate between 302 and 307, so in the four-hop case hop i = 3 answers 307,
            // matching the expected log.
            chain.setResponse (c.hops[i], answer (i % 2 == 0 ? 302 : 307, "moved", { { "Location", location } }));
        }

        auto checker = makeChecker (chain.url (manifestPath));
        checker->start();
        runCheck (*checker);
        EXPECT_EQ (log.joinIntoString ("\n"), c.log);

        // Three hops or fewer lead to /final.json; a fourth hop ends the check.
        const bool followed = c.hops.size() <= 3;
        EXPECT_EQ (chain.requestCount ("/final.json"), followed ? 1 : 0);
        EXPECT_EQ (checker->getState().kind, followed ? UpdateChecker::State::updateAvailable : UpdateChecker::State::checkFailed);
        for (const auto& hop : c.hops)
            EXPECT_EQ (chain.requestCount (hop), 1) << hop;
        for (const auto& head : chain.requestHeads())
        {
            EXPECT_TRUE (juce::String (head).contains ("\r\nAccept: application/json\r\n")) << head;
            EXPECT_TRUE (juce::String (head).contains ("\r\nCache-Control: no-cache")) << head;
        }
    }
}

// The address judged is the one that is followed: the first non-empty Location of the answer,
// resolved against the address asked (over http, even after an answer that also named an https
// address).
TEST_F (UpdateCheckerTest, RedirectsAreJudgedAsTheyAreFollowed)
{
    // Used only as an https target. Its openings stay empty as long as no case connects to it.
    LocalHttpServer tls; // the https address: no connection may reach it
    const std::string port = "PORT";  // the port of each case's own server
    const auto httpsElsewhere = "https://127.0.0.1:" + std::to_string (tls.port()) + "/m.json";

    struct Case
    {
        const char* name;
        // Every line under a path is sent as its own Location header, in order.
        std::map<std::string, std::vector<std::string>> locations;  // the Location lines of each redirecting path
        juce::String log;
        std::vector<std::string> asked, notAsked;
    };
    const juce::String available = "Update check: 1.0.2 is available.";
    const juce::String refused = "Update check could not complete: server answered 302.";
    const Case cases[] = {
        { "two Locations, a path and then https", { { manifestPath, { "/second.json", httpsElsewhere } } },
          available, { "/second.json" }, {} },
        { "two Locations, a path and then a refused address", { { manifestPath, { "/second.json", "http://localhost:" + port + "/m.json" } } },
          available, { "/second.json" }, { "/m.json" } },
        { "without a scheme to its own host", { { manifestPath, { "//127.0.0.1:" + port + "/m.json" } } },
          available, { "/m.json" }, {} },
        { "without a scheme to another host", { { manifestPath, { "//localhost:" + port + "/m.json" } } },
          refused, {}, { "/m.json" } },
        { "without a scheme to another host, after a path and https",
          { { manifestPath, { "/second.json", httpsElsewhere } }, { "/second.json", { "//localhost:" + port + "/m.json" } } },
          refused, { "/second.json" }, { "/m.json" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        cache.deleteFile();
        log.clear();
        LocalHttpServer local;
        local.setResponse ("/second.json", manifestAnswer (validManifest ("1.0.2")));
        local.setResponse ("/m.json", manifestAnswer (validManifest ("1.0.2")));
        for (const auto& [path, lines] : c.locations)
        {
            std::vector<std::pair<std::string, std::string>> headers;
            for (auto line : lines)
                headers.emplace_back ("Location", juce::String (line).replace (port, juce::String (local.port())).toStdString());
            // Every redirecting path answers 302, which is why the refused log line names 302.
            local.setResponse (path, answer (302, "moved", headers));
        }

        auto checker = makeChecker (local.url (manifestPath));
        checker->start();
        runCheck (*checker);

        EXPECT_EQ (log.joinIntoString ("\n"), c.log);
        for (const auto& path : c.asked)
            EXPECT_EQ (local.requestCount (path), 1) << path;
        for (const auto& path : c.notAsked)
            EXPECT_EQ (local.requestCount (path), 0) << path;
    }
    // No case opened a connection to the https server.
    EXPECT_TRUE (tls.openings().empty());
}

// The rule lets a local http address move on to https on its own host; that request goes out
// (and fails here on a server that speaks no TLS).
TEST_F (UpdateCheckerTest, ALocalAddressMovesOnToHttpsOnItsOwnHost)
{
    // A plain TCP server with no TLS; openings records the first bytes of each connection it
    // receives.
    LocalHttpServer tls;
    server.setResponse (manifestPath, answer (302, "moved", { { "Location", "https://127.0.0.1:" + std::to_string (tls.port()) + manifestPath } }));

    auto checker = makeChecker (server.url (manifestPath));
    checker->start();
    runCheck (*checker);

    // The handshake cannot complete against a server that speaks no TLS, so the reason is "no
    // connection".
    EXPECT_EQ (log.joinIntoString ("\n"), "Update check could not complete: no connection.");
    const auto received = tls.openings();
    ASSERT_EQ (received.size(), 1u);
    // A TLS handshake record.
    ASSERT_GE (received[0].size(), 2u);
    EXPECT_EQ ((unsigned char) received[0][0], 0x16);
    EXPECT_EQ ((unsigned char) received[0][1], 0x03);
}

// The fixture server has no answer set here, so the check fails. The expected text shows two-space
// indentation, CRLF line endings and a fixed key order.
TEST_F (UpdateCheckerTest, CacheIsWrittenInTheMultiLineLayoutWithCrLf)
{
    auto checker = makeChecker (server.url (manifestPath));
    checker->start();
    runCheck (*checker);

    const auto expected = "{\r\n  \"lastAttempt\": " + juce::String (clock.nowMs())
                          + ",\r\n  \"lastSuccess\": 0,\r\n  \"lastAttemptFailed\": true,\r\n  \"manifest\": \"\"\r\n}";
    juce::MemoryBlock bytes;
    ASSERT_TRUE (cache.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), expected);

    // Nothing but the cache itself is left in its folder.
    EXPECT_EQ (cache.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // No *.tmp file remains beside the cache after it is written.
    EXPECT_EQ (cache.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0);
}

TEST_F (UpdateCheckerTest, CheckNowWhileACheckRunsStartsNoSecondOne)
{
    // In hang mode the server takes the request and never answers.
    auto slow = answer (200);
    slow.mode = Response::Mode::hang;
    server.setResponse (manifestPath, slow);
    // The first limit, 15000 ms, is the one named in the expected reason.
    auto checker = makeChecker (server.url (manifestPath), "1.0.1", { 15000, 8000, 4000 });
    checker->start();

    beginCheck (*checker);
    // Waiting until the request has reached the server ensures both later checkNow calls land
    // mid-request.
    ASSERT_TRUE (server.waitForRequests (manifestPath, 1, 5000));
    const auto changesBefore = changes;
    checker->checkNow();
    checker->checkNow();
    // Neither extra call reported a change, so neither started a check.
    EXPECT_EQ (changes, changesBefore);

    // The time limit ends the hanging check; only then may another start.
    clock.advance (15000);
    finishCheck (*checker);
    EXPECT_EQ (log.joinIntoString ("\n"), "Update check could not complete: took longer than 15 s.");
    // Exactly one request was made over the whole test.
    EXPECT_EQ (server.requestCount (manifestPath), 1);
}

// The server sends the head and then one byte every 20 ms: the time limit cuts the request
// itself, so the check ends as soon as the limit passes, however slowly the bytes come.
TEST_F (UpdateCheckerTest, SlowDripEndsAtTheTimeLimitAndClosesTheConnection)
{
    // Each limit in milliseconds with the reason it should produce.
    struct Case { const char* name; int limitMs; const char* reason; };
    const Case cases[] = {
        { "the real limit", 15000, "took longer than 15 s" },
        { "a shorter limit", 2000, "took longer than 2 s" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        log.clear();
        LocalHttpServer dripping;
        auto drip = answer (200);
        drip.mode = Response::Mode::drip;
        dripping.setResponse (manifestPath, drip);

        auto checker = makeChecker (dripping.url (manifestPath), "1.0.1", { c.limitMs, 8000, 4000 });
        checker->start();
        beginCheck (*checker);
        // At least five dripped bytes have arrived, so the body transfer is under way before the
        // clock moves.
        ASSERT_TRUE (dripping.waitForDrippedBytes (5, 5000));

        // With 1 ms left the check is still running after 50 ms of message loop; the final
        // millisecond ends it.
        clock.advance (c.limitMs - 1);
        runMessageLoopFor (50);
        EXPECT_TRUE (checker->getState().checking);
        clock.advance (1);
        finishCheck (*checker);

        EXPECT_EQ (log.joinIntoString ("\n"), "Update check could not complete: " + juce::String (c.reason) + ".");
        EXPECT_EQ (checker->getState().kind, UpdateChecker::State::checkFailed);
        // After the cut-off the client closed the connection rather than leaving it open.
        EXPECT_TRUE (dripping.waitForClientClose (5000));
    }
}

// Destruction during a request that never gets an answer cancels the request (the server
// sees the connection close) and returns within the worker's wait, without a result.
TEST_F (UpdateCheckerTest, DestroyingDuringAHungRequestAbortsItAndReturnsWithinTheWait)
{
    auto hang = answer (200);
    hang.mode = Response::Mode::hang;
    server.setResponse (manifestPath, hang);

    auto checker = makeChecker (server.url (manifestPath));
    checker->start();
    beginCheck (*checker);
    ASSERT_TRUE (server.waitForRequests (manifestPath, 1, 5000));
    runMessageLoopFor (200); // the worker is waiting inside the request

    const auto before = std::chrono::steady_clock::now();
    // Destroying the checker must cancel the request; the test allows under 4000 ms.
    checker.reset();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - before).count();

    EXPECT_LT (elapsed, 4000);
    EXPECT_TRUE (server.waitForClientClose (1000));
    runMessageLoopFor (50);
    // The cancelled check writes no log line and no cache file.
    EXPECT_TRUE (log.isEmpty());
    EXPECT_FALSE (cache.exists());
}

// Destruction while the name lookup of the address hangs: the worker leaves the lookup behind
// and ends by itself well inside the 4000 ms wait, so it is never killed. The lookup is let go
// after 3000 ms at the latest, so that a worker that waits for it still ends before the wait.
TEST_F (UpdateCheckerTest, DestroyingDuringAHangingNameLookupReturnsWithoutWaitingForIt)
{
    // "*" disables proxies for every host, so libcurl resolves the host itself and reaches the
    // held getaddrinfo.
    ScopedEnvironment noProxyAnywhere { "no_proxy", "*" };
    ScopedEnvironment noProxyAnywhereUpper { "NO_PROXY", "*" };
    // The watchdog lets the lookup go after 3000 ms even if release() is never called.
    StalledLookup stall (3000);

    auto checker = makeChecker ("https://" + juce::String (stalledHost) + manifestPath);
    checker->start();
    beginCheck (*checker);
    // The resolver thread is now blocked inside the override.
    ASSERT_TRUE (stall.waitUntilEntered (5000));
    runMessageLoopFor (200); // the worker is waiting for the lookup

    const auto before = std::chrono::steady_clock::now();
    checker.reset();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - before).count();

    // Well under a second, far below the 3000 ms at which the watchdog would have released the
    // lookup.
    EXPECT_LT (elapsed, 1000);
    // The lookup is still blocked, so destruction did not wait for it.
    EXPECT_TRUE (stall.stillHolding());
    // Releasing here lets the resolver thread finish before the test ends; the StalledLookup
    // destructor would do the same.
    stall.release();
    runMessageLoopFor (50);
    EXPECT_TRUE (log.isEmpty());
    // The abandoned check logged nothing and wrote no cache.
    EXPECT_FALSE (cache.exists());
}
