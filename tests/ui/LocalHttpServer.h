#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zarn::test
{
/** A small HTTP/1.1 server on 127.0.0.1 (a free port), answering one connection at a time
    on its own thread with the response set for the request's path; a path without one gets
    404. It records every request head and notices when a client closes a connection that
    the server still holds open (a dripping or hanging answer). It speaks no TLS: a
    connection that opens with a TLS handshake is closed at once, and counts as no request. */
class LocalHttpServer
{
public:
    struct Response
    {
        enum class Mode
        {
            whole,   // status, headers, Content-Length and body, then close
            drip,    // status and headers, then one byte of body every dripIntervalMs, forever
            hang     // reads the request and never answers
        };

        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        Mode mode = Mode::whole;
        int dripIntervalMs = 20;
    };

    LocalHttpServer();
    ~LocalHttpServer();

    LocalHttpServer (const LocalHttpServer&) = delete;
    LocalHttpServer& operator= (const LocalHttpServer&) = delete;

    int port() const noexcept { return listenPort; }
    /** "http://127.0.0.1:<port>" + path. */
    juce::String url (const juce::String& path) const;

    void setResponse (const std::string& path, Response response);

    int requestCount (const std::string& path) const;
    /** Every request head received so far, in order. */
    std::vector<std::string> requestHeads() const;
    /** The first bytes (up to 16) of every connection so far, in order, TLS handshakes included. */
    std::vector<std::string> openings() const;
    /** How many body bytes dripping answers have sent so far. */
    int drippedBytes() const;
    /** Connections that the client closed while the server still held them open. */
    int connectionsClosedByClient() const;

    bool waitForRequests (const std::string& path, int count, int timeoutMs) const;
    bool waitForDrippedBytes (int count, int timeoutMs) const;
    bool waitForClientClose (int timeoutMs) const;

private:
    void serve();
    void handle (int fd);
    bool holdUntilClientCloses (int fd, const Response& response);
    template <typename Predicate>
    bool waitFor (Predicate predicate, int timeoutMs) const;

    int listenFd = -1;
    int listenPort = 0;
    std::atomic<bool> stopping { false };

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::map<std::string, Response> responses;
    std::map<std::string, int> counts;
    std::vector<std::string> heads;
    std::vector<std::string> openingBytes;
    int dripped = 0;
    int closedByClient = 0;

    std::thread thread;
};
} // namespace zarn::test
