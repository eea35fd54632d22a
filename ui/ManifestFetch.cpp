/*
 * Decides which manifest addresses and redirects the update check may use, and performs the GET
 * through libcurl's multi interface. manifestAddressKind and manifestRedirectAllowed both read
 * addresses through parseAddress, so scheme and host come from libcurl's URL parser rather than
 * from string matching. ManifestRequest owns a Transfer that holds one easy handle inside one
 * multi handle. run() attaches it for each address and alternates curl_multi_perform with
 * curl_multi_poll until the transfer ends or shouldStop says so. It then judges the answer and
 * either returns or asks the next address, while wake() cuts a poll short from another thread.
 */
#include "ui/ManifestFetch.h"

#include <curl/curl.h>

#include <mutex>

// CURLOPT_QUICK_EXIT came with 7.87.0.
static_assert (LIBCURL_VERSION_NUM >= 0x075700, "libcurl 7.87.0 or later is needed");

namespace zarn::updates
{
namespace
{
    // Result of parseAddress: ok only when both a scheme and a non-empty host were read; userInfo
    // is true when the address carries a user, a password or login options.
    struct ParsedAddress
    {
        bool ok = false;
        juce::String scheme, host;
        bool userInfo = false;
    };

    using UrlHandle = std::unique_ptr<CURLU, decltype (&curl_url_cleanup)>;

    // Yields null when the handle cannot be allocated or libcurl rejects the address;
    // curl_url_cleanup frees the handle when it goes out of scope.
    UrlHandle parsedUrl (const juce::String& address)
    {
        UrlHandle url (curl_url(), curl_url_cleanup);
        if (url != nullptr && curl_url_set (url.get(), CURLUPART_URL, address.toRawUTF8(), 0) != CURLUE_OK)
            url.reset();
        return url;
    }

    // Copies one part into out and frees libcurl's copy; on an absent part it returns false and
    // leaves out unchanged.
    bool urlPart (CURLU* url, CURLUPart which, juce::String& out)
    {
        char* value = nullptr;
        if (curl_url_get (url, which, &value, 0) != CURLUE_OK || value == nullptr)
            return false;
        out = juce::String::fromUTF8 (value);
        curl_free (value);
        return true;
    }

    // libcurl's own reading of the address: the host it would connect to.
    ParsedAddress parseAddress (const juce::String& address)
    {
        ParsedAddress parsed;
        const auto url = parsedUrl (address);
        if (url == nullptr)
            return parsed;

        // The && stops at the first missing part, so when no scheme is read the host is not read
        // either and ok stays false.
        const auto part = [&url] (CURLUPart which, juce::String& out) { return urlPart (url.get(), which, out); };
        juce::String user, password, options;
        parsed.ok = part (CURLUPART_SCHEME, parsed.scheme) && part (CURLUPART_HOST, parsed.host)
                    && parsed.host.isNotEmpty();
        // The || stops at the first part present, which is enough because only the flag is kept.
        parsed.userInfo = part (CURLUPART_USER, user) || part (CURLUPART_PASSWORD, password)
                          || part (CURLUPART_OPTIONS, options);
        return parsed;
    }

    bool isLoopbackName (const juce::String& host)
    {
        return host == "127.0.0.1" || host.equalsIgnoreCase ("localhost");
    }

    void initialiseCurlOnce()
    {
        // call_once runs curl_global_init a single time, even when several threads arrive
        // together.
        static std::once_flag once;
        std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
    }
} // namespace

ManifestAddressKind manifestAddressKind (const juce::String& address)
{
    if (address.startsWith ("file:"))
        return ManifestAddressKind::file;

    const bool https = address.startsWith ("https://");
    if (! https && ! address.startsWith ("http://"))
        return ManifestAddressKind::refused;

    initialiseCurlOnce();
    const auto parsed = parseAddress (address);
    if (! parsed.ok)
        return ManifestAddressKind::refused;
    if (https)
        return ManifestAddressKind::https;
    // Plain http only to this machine, and only when no "user@" can move the host elsewhere.
    return isLoopbackName (parsed.host) && ! parsed.userInfo ? ManifestAddressKind::localHttp
                                                             : ManifestAddressKind::refused;
}

// Both ends must parse, and the target may carry no user information; otherwise only two cases
// pass.
bool manifestRedirectAllowed (const juce::String& from, const juce::String& to)
{
    initialiseCurlOnce();
    const auto source = parseAddress (from);
    const auto target = parseAddress (to);
    if (! source.ok || ! target.ok || target.userInfo)
        return false;

    if (manifestAddressKind (from) == ManifestAddressKind::localHttp)
        return (target.scheme == "http" || target.scheme == "https") && target.host.equalsIgnoreCase (source.host);
    return source.scheme == "https" && target.scheme == "https";
}

//==============================================================================
// Redirects are followed here, one request at a time, rather than by libcurl: each address is
// judged exactly as libcurl resolved it (the first Location of a 3xx answer, against the
// address asked) and asked with the protocol of its own scheme, so a local http address may
// move on to https on its own host.
struct ManifestRequest::Transfer
{
    // The transfer is usable only when all three libcurl objects exist and the address is https or
    // local http. Otherwise run() returns its default noConnection outcome at once.
    Transfer (juce::String addressToFetch, int connectionTimeoutMs, size_t cap)
        : address (std::move (addressToFetch)), maximumBytes (cap)
    {
        initialiseCurlOnce();
        easy = curl_easy_init();
        multi = curl_multi_init();
        headers = curl_slist_append (headers, "Accept: application/json");
        headers = curl_slist_append (headers, "Cache-Control: no-cache");

        const auto kind = manifestAddressKind (address);
        usable = easy != nullptr && multi != nullptr && headers != nullptr
                 && (kind == ManifestAddressKind::https || kind == ManifestAddressKind::localHttp);
        if (! usable)
            return;

        curl_easy_setopt (easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) connectionTimeoutMs);
        curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L);
        // Without it, removing the handle waits for a name lookup in flight to finish, however
        // long it hangs, and a stop could not end the worker in time.
        curl_easy_setopt (easy, CURLOPT_QUICK_EXIT, 1L);
        curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        // onBody receives this pointer, so the Transfer must keep its address while the handle is
        // in use; ManifestRequest holds it through a unique_ptr.
        curl_easy_setopt (easy, CURLOPT_WRITEDATA, this);
    }

    // run() can return with the handle still attached, for example after a stop, so the handle is
    // removed from the multi before either one is cleaned up.
    ~Transfer()
    {
        if (attached)
            curl_multi_remove_handle (multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup (easy);
        if (multi != nullptr)
            curl_multi_cleanup (multi);
        curl_slist_free_all (headers);
    }

    // Starts one GET of an address already judged, limited to its own scheme.
    bool ask (const juce::String& url)
    {
        // Clearing the body and the size flag keeps one answer from running into the next. Any
        // scheme other than "http" is limited to https.
        const auto scheme = parseAddress (url).scheme;
        body.reset();
        tooLarge = false;
        curl_easy_setopt (easy, CURLOPT_URL, url.toRawUTF8());
        curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, scheme == "http" ? "http" : "https");
        // attached tells finish() and the destructor whether the handle has to be removed.
        attached = curl_multi_add_handle (multi, easy) == CURLM_OK;
        return attached;
    }

    void finish()
    {
        curl_multi_remove_handle (multi, easy);
        attached = false;
    }

    // Stays 0 when no status line arrived; run() uses this to tell noConnection from
    // connectionLost.
    long responseCode() const
    {
        long code = 0;
        curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // The absolute address the last answer redirects to, as libcurl would follow it.
    juce::String redirectAddress() const
    {
        // Empty when the last answer had no Location; a relative Location comes back resolved
        // against the address asked.
        char* url = nullptr;
        if (curl_easy_getinfo (easy, CURLINFO_REDIRECT_URL, &url) != CURLE_OK || url == nullptr)
            return {};
        return juce::String::fromUTF8 (url);
    }

    // Returning 0 makes libcurl abort with a write error, so run() checks tooLarge before the
    // result. Example: with a 4096-byte cap, chunks of 3000 and 2000 bytes stop the transfer at
    // 5000 bytes.
    static size_t onBody (char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*> (user);
        const auto bytes = size * count;
        t.body.append (data, bytes);
        if (t.body.getSize() > t.maximumBytes)
        {
            t.tooLarge = true;
            return 0;
        }
        return bytes;
    }

    const juce::String address;
    const size_t maximumBytes;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    bool usable = false;
    bool attached = false;

    bool tooLarge = false;
    juce::MemoryBlock body;
};

ManifestRequest::ManifestRequest (juce::String address, int connectionTimeoutMs, size_t maximumBytes)
    : transfer (std::make_unique<Transfer> (std::move (address), connectionTimeoutMs, maximumBytes))
{
}

ManifestRequest::~ManifestRequest() = default;

void ManifestRequest::wake()
{
    if (transfer->multi != nullptr)
        curl_multi_wakeup (transfer->multi);
}

ManifestRequest::Outcome ManifestRequest::run (const std::function<bool()>& shouldStop)
{
    using Kind = Outcome::Kind;
    Outcome outcome;
    auto& t = *transfer;
    if (! t.usable)
        return outcome;

    auto current = t.address;
    // redirects counts the hops already taken. When it equals maximumRedirects the next redirect
    // is refused, so at most 3 are followed.
    for (int redirects = 0;; ++redirects)
    {
        if (! t.ask (current))
            return outcome;

        CURLcode result = CURLE_OK;
        for (;;)
        {
            // shouldStop is asked before every perform step. The poll below waits at most 50 ms,
            // or less after wake(), which bounds how long a stop takes.
            if (shouldStop())
            {
                outcome.kind = Kind::stopped;
                return outcome;
            }

            int running = 0;
            if (curl_multi_perform (t.multi, &running) != CURLM_OK)
                return outcome;
            // With a single handle, 0 running means this transfer ended; its CURLMSG_DONE result
            // is drained from the message queue.
            if (running == 0)
            {
                int left = 0;
                while (auto* message = curl_multi_info_read (t.multi, &left))
                    if (message->msg == CURLMSG_DONE)
                        result = message->data.result;
                break;
            }
            curl_multi_poll (t.multi, nullptr, 0, 50, nullptr);
        }
        t.finish();

        outcome.status = (int) t.responseCode();
        if (t.tooLarge)
            outcome.kind = Kind::tooLarge;
        else if (result != CURLE_OK)
            outcome.kind = outcome.status != 0 ? Kind::connectionLost : Kind::noConnection;
        else if (const auto next = outcome.status >= 300 && outcome.status < 400 ? t.redirectAddress() : juce::String();
                 next.isNotEmpty())
        {
            // On refusal, status keeps the 3xx code, and the refused address is never asked.
            if (redirects == maximumRedirects || ! manifestRedirectAllowed (current, next))
            {
                outcome.kind = Kind::redirectRefused;
                return outcome;
            }
            current = next;
            continue;
        }
        else
        {
            outcome.kind = Kind::answered;
            outcome.body = std::move (t.body);
        }
        return outcome;
    }
}
} // namespace zarn::updates
