#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

/* How the update check reaches its release manifest over the network: which addresses it
   may fetch, which redirects it may follow, and one GET through libcurl that follows at
   most 3 of them.

   Addresses are read with libcurl's own URL parser, so the host these rules judge is the
   host libcurl would connect to ("http://localhost:1@example.org/" names example.org, with
   the user "localhost"). */
namespace zarn::updates
{
enum class ManifestAddressKind
{
    refused,
    https,      // any host
    localHttp,  // plain http to 127.0.0.1 or localhost, without user information
    file        // a "file:" address, read from disk
};

ManifestAddressKind manifestAddressKind (const juce::String& address);

/** Whether a redirect from one address to the next may be followed: to https, from an
    https address; from a local http address only to the same host, over http or https.
    Never to another scheme, and never to an address that carries user information. */
bool manifestRedirectAllowed (const juce::String& from, const juce::String& to);

/* One GET of a manifest address (https or local http) with the request headers
   "Accept: application/json" and "Cache-Control: no-cache", a connection limit, a cap on
   the answer's size and at most maximumRedirects redirects, each checked with
   manifestRedirectAllowed before anything is sent to its address. The address judged is the
   one libcurl resolves from the answer (its first Location, against the address asked), and
   each address is asked over its own scheme only.

   run() works on the calling thread and asks shouldStop at least every 50 ms; wake() may
   be called from any other thread while run() works, to make it ask at once. */
class ManifestRequest
{
public:
    static constexpr int maximumRedirects = 3;

    struct Outcome
    {
        enum class Kind
        {
            answered,        // the last answer arrived whole; see status
            stopped,         // shouldStop returned true
            noConnection,    // no answer arrived from the address asked last
            connectionLost,  // an answer began and then broke off
            tooLarge,        // the answer passed the size cap
            redirectRefused  // a redirect not allowed, or one too many; status is its code
        };

        Kind kind = Kind::noConnection;
        int status = 0;
        juce::MemoryBlock body;
    };

    ManifestRequest (juce::String address, int connectionTimeoutMs, size_t maximumBytes);
    ~ManifestRequest();

    Outcome run (const std::function<bool()>& shouldStop);
    void wake();

private:
    struct Transfer;
    std::unique_ptr<Transfer> transfer;

    JUCE_DECLARE_NON_COPYABLE (ManifestRequest)
};
} // namespace zarn::updates
