#include "ui/ManifestFetch.h"

#include <curl/curl.h>

#include <mutex>

namespace zarn::updates
{
namespace
{
    struct ParsedAddress
    {
        bool ok = false;
        juce::String scheme, host;
        bool userInfo = false;
    };

    using UrlHandle = std::unique_ptr<CURLU, decltype (&curl_url_cleanup)>;

    UrlHandle parsedUrl (const juce::String& address)
    {
        UrlHandle url (curl_url(), curl_url_cleanup);
        if (url != nullptr && curl_url_set (url.get(), CURLUPART_URL, address.toRawUTF8(), 0) != CURLUE_OK)
            url.reset();
        return url;
    }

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

        const auto part = [&url] (CURLUPart which, juce::String& out) { return urlPart (url.get(), which, out); };
        juce::String user, password, options;
        parsed.ok = part (CURLUPART_SCHEME, parsed.scheme) && part (CURLUPART_HOST, parsed.host)
                    && parsed.host.isNotEmpty();
        parsed.userInfo = part (CURLUPART_USER, user) || part (CURLUPART_PASSWORD, password)
                          || part (CURLUPART_OPTIONS, options);
        return parsed;
    }

    bool isLoopbackName (const juce::String& host)
    {
        return host == "127.0.0.1" || host.equalsIgnoreCase ("localhost");
    }

    // The address a Location header names, resolved against the address that answered.
    juce::String resolveLocation (const juce::String& base, const juce::String& location)
    {
        const auto url = parsedUrl (base);
        juce::String resolved;
        if (url == nullptr || curl_url_set (url.get(), CURLUPART_URL, location.toRawUTF8(), 0) != CURLUE_OK
            || ! urlPart (url.get(), CURLUPART_URL, resolved))
            return {};
        return resolved;
    }

    void initialiseCurlOnce()
    {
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
struct ManifestRequest::Transfer
{
    Transfer (juce::String addressToFetch, int connectionTimeoutMs, size_t cap)
        : address (std::move (addressToFetch)), current (address), maximumBytes (cap)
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

        const bool local = kind == ManifestAddressKind::localHttp;
        curl_easy_setopt (easy, CURLOPT_URL, address.toRawUTF8());
        curl_easy_setopt (easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) connectionTimeoutMs);
        curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, local ? "http" : "https");
        curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt (easy, CURLOPT_MAXREDIRS, (long) maximumRedirects);
        curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, local ? "http,https" : "https");
        curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt (easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        curl_easy_setopt (easy, CURLOPT_WRITEDATA, this);
        usable = curl_multi_add_handle (multi, easy) == CURLM_OK;
    }

    ~Transfer()
    {
        if (multi != nullptr && easy != nullptr)
            curl_multi_remove_handle (multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup (easy);
        if (multi != nullptr)
            curl_multi_cleanup (multi);
        curl_slist_free_all (headers);
    }

    // Every header line of every answer, the status line first. A redirect is judged here,
    // before libcurl follows it, so a refused address is never contacted.
    static size_t onHeader (char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*> (user);
        const auto bytes = size * count;
        const auto line = juce::String::fromUTF8 (data, (int) bytes).trim();

        if (line.startsWith ("HTTP/"))
        {
            // A new answer: whatever body an earlier one (a redirect) delivered is not the manifest.
            t.status = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
            t.answering = true;
            t.body.reset();
        }
        else if (t.status >= 300 && t.status < 400 && line.startsWithIgnoreCase ("location:"))
        {
            const auto next = resolveLocation (t.current, line.fromFirstOccurrenceOf (":", false, false).trim());
            if (next.isEmpty() || ! manifestRedirectAllowed (t.current, next))
            {
                t.redirectRefused = true;
                return 0;
            }
            t.current = next;
            t.answering = false; // the next answer comes from the new address
        }
        return bytes;
    }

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
    juce::String current;  // the address asked last
    const size_t maximumBytes;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    bool usable = false;

    int status = 0;
    bool answering = false;  // the address asked last has begun its answer
    bool redirectRefused = false;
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

    CURLcode result = CURLE_OK;
    for (;;)
    {
        if (shouldStop())
        {
            outcome.kind = Kind::stopped;
            return outcome;
        }

        int running = 0;
        if (curl_multi_perform (t.multi, &running) != CURLM_OK)
            return outcome;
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

    outcome.status = t.status;
    if (t.redirectRefused || result == CURLE_TOO_MANY_REDIRECTS
        || (result == CURLE_UNSUPPORTED_PROTOCOL && t.status >= 300 && t.status < 400))
        outcome.kind = Kind::redirectRefused;
    else if (t.tooLarge)
        outcome.kind = Kind::tooLarge;
    else if (result != CURLE_OK)
        outcome.kind = t.answering ? Kind::connectionLost : Kind::noConnection;
    else
    {
        outcome.kind = Kind::answered;
        outcome.body = std::move (t.body);
    }
    return outcome;
}
} // namespace zarn::updates
