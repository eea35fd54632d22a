/*
 * Runs a loopback HTTP test server whose background thread accepts one connection at a time and
 * answers it from a per-path table of canned responses. The constructor binds and starts the
 * thread; tests then call setResponse, make requests, and read the recorded counts, heads, opening
 * bytes and close events, or block on them through the waitFor helpers. All of this state is
 * guarded by one mutex, and each change is followed by a notify on the condition variable so
 * waiters can re-check. The destructor sets the stop flag, which every polling loop checks at
 * least every 20 ms, then joins the thread.
 */
#include "ui/LocalHttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zarn::test
{
namespace
{
    // Loops until every byte is written or the send fails. MSG_NOSIGNAL turns a peer that has gone
    // away into an error return instead of a SIGPIPE. A zero-byte send is also treated as failure.
    bool sendAll (int fd, const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size())
        {
            const auto n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            sent += (size_t) n;
        }
        return true;
    }

    const char* reasonPhrase (int status)
    {
        switch (status)
        {
            case 200: return "OK";
            case 301: return "Moved Permanently";
            case 302: return "Found";
            case 307: return "Temporary Redirect";
            case 308: return "Permanent Redirect";
            case 404: return "Not Found";
            default:  return "Status";
        }
    }

    // Content-Length is optional so that a dripping answer can send an open-ended body. Every head
    // ends with "Connection: close" and the blank line that ends the head.
    std::string head (const LocalHttpServer::Response& response, bool withLength)
    {
        std::string text = "HTTP/1.1 " + std::to_string (response.status) + " " + reasonPhrase (response.status) + "\r\n";
        for (auto& [name, value] : response.headers)
            text += name + ": " + value + "\r\n";
        if (withLength)
            text += "Content-Length: " + std::to_string (response.body.size()) + "\r\n";
        text += "Connection: close\r\n\r\n";
        return text;
    }
} // namespace

LocalHttpServer::LocalHttpServer()
{
    // Port 0 lets the kernel choose a free port, and getsockname reads the chosen port back. If
    // any step fails, listenFd stays -1, listenPort stays 0 and no thread starts.
    listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof (address);

    if (listenFd < 0 || ::bind (listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listenFd, 8) != 0
        || ::getsockname (listenFd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        if (listenFd >= 0)
            ::close (listenFd);
        listenFd = -1;
        return;
    }

    listenPort = ntohs (address.sin_port);
    thread = std::thread ([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer()
{
    // serve and handle poll with short timeouts and check this flag, so join returns soon after a
    // handler finishes its current wait.
    stopping = true;
    if (thread.joinable())
        thread.join();
    if (listenFd >= 0)
        ::close (listenFd);
}

juce::String LocalHttpServer::url (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (listenPort) + path;
}

void LocalHttpServer::setResponse (const std::string& path, Response response)
{
    std::lock_guard<std::mutex> held (lock);
    responses[path] = std::move (response);
}

int LocalHttpServer::requestCount (const std::string& path) const
{
    std::lock_guard<std::mutex> held (lock);
    auto found = counts.find (path);
    return found == counts.end() ? 0 : found->second;
}

std::vector<std::string> LocalHttpServer::requestHeads() const
{
    std::lock_guard<std::mutex> held (lock);
    return heads;
}

std::vector<std::string> LocalHttpServer::openings() const
{
    std::lock_guard<std::mutex> held (lock);
    return openingBytes;
}

int LocalHttpServer::drippedBytes() const
{
    std::lock_guard<std::mutex> held (lock);
    return dripped;
}

int LocalHttpServer::connectionsClosedByClient() const
{
    std::lock_guard<std::mutex> held (lock);
    return closedByClient;
}

// The predicate runs with the lock held, so it may read the recorded state directly. The call
// returns false only if the predicate is still false when timeoutMs runs out.
template <typename Predicate>
bool LocalHttpServer::waitFor (Predicate predicate, int timeoutMs) const
{
    std::unique_lock<std::mutex> held (lock);
    return changed.wait_for (held, std::chrono::milliseconds (timeoutMs), predicate);
}

bool LocalHttpServer::waitForRequests (const std::string& path, int count, int timeoutMs) const
{
    return waitFor ([&] { auto f = counts.find (path); return f != counts.end() && f->second >= count; }, timeoutMs);
}

bool LocalHttpServer::waitForDrippedBytes (int count, int timeoutMs) const
{
    return waitFor ([&] { return dripped >= count; }, timeoutMs);
}

bool LocalHttpServer::waitForClientClose (int timeoutMs) const
{
    return waitFor ([&] { return closedByClient > 0; }, timeoutMs);
}

void LocalHttpServer::serve()
{
    while (! stopping)
    {
        pollfd p { listenFd, POLLIN, 0 };
        // The 20 ms timeout exists only so the stop flag is rechecked while no client connects.
        if (::poll (&p, 1, 20) <= 0)
            continue;

        const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        handle (fd);
        ::close (fd);
    }
}

void LocalHttpServer::handle (int fd)
{
    // The request head, up to its blank line.
    std::string request;
    // A client that never finishes its head is dropped after 5 seconds. A head larger than 16384
    // bytes stops the loop and is handled as it stands.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (request.find ("\r\n\r\n") == std::string::npos && request.size() < 16384)
    {
        if (stopping || std::chrono::steady_clock::now() > giveUp)
            return;
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, 20) <= 0)
            continue;
        char buffer[2048];
        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
        if (n <= 0)
            return;
        // Only the first recv of a connection is recorded. This happens before the TLS check, so a
        // handshake shows up in openings but never in counts or heads.
        if (request.empty())
        {
            {
                std::lock_guard<std::mutex> held (lock);
                openingBytes.emplace_back (buffer, std::min<size_t> ((size_t) n, 16));
            }
            changed.notify_all();
            // A TLS record (a ClientHello): this server speaks plain HTTP only.
            if (buffer[0] == 0x16)
                return;
        }
        request.append (buffer, (size_t) n);
    }

    // The path is the text between the first two spaces: "GET /a?x=1 HTTP/1.1" gives "/a?x=1". A
    // line without two spaces gives the empty path, which is looked up and counted like any other.
    const auto firstSpace = request.find (' ');
    const auto secondSpace = request.find (' ', firstSpace + 1);
    const auto path = firstSpace == std::string::npos || secondSpace == std::string::npos
                          ? std::string()
                          : request.substr (firstSpace + 1, secondSpace - firstSpace - 1);

    Response response;
    {
        std::lock_guard<std::mutex> held (lock);
        // The response is copied while the lock is held, so the socket writes below run unlocked
        // and a later setResponse cannot change an answer already being sent.
        auto found = responses.find (path);
        if (found != responses.end())
            response = found->second;
        else
        {
            response.status = 404;
            response.body = "not found";
        }
        ++counts[path];
        // If no blank line was found, find returns npos and the whole received text is stored.
        heads.push_back (request.substr (0, request.find ("\r\n\r\n")));
    }
    changed.notify_all();

    switch (response.mode)
    {
        case Response::Mode::whole:
            // The whole request head has been read, so closing right away ends the
            // connection cleanly after the answer.
            sendAll (fd, head (response, true) + response.body);
            break;

        case Response::Mode::drip:
            if (sendAll (fd, head (response, false)))
                holdUntilClientCloses (fd, response);
            break;

        case Response::Mode::hang:
            holdUntilClientCloses (fd, response);
            break;
    }
}

// Keeps the connection until the client closes it (recorded) or the server stops; a
// dripping answer sends one byte per interval meanwhile.
bool LocalHttpServer::holdUntilClientCloses (int fd, const Response& response)
{
    const bool drips = response.mode == Response::Mode::drip;

    while (! stopping)
    {
        pollfd p { fd, POLLIN | POLLRDHUP, 0 };
        // While dripping, the poll timeout is the drip interval. A timeout with nothing from the
        // client therefore means one interval has passed and one byte is due.
        const int ready = ::poll (&p, 1, drips ? response.dripIntervalMs : 20);

        bool closed = false;
        if (ready > 0)
        {
            char buffer[512];
            // Any data the client sends is drained and ignored. Zero bytes, a hard error or a
            // hang-up flag counts as the client closing.
            const auto n = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);
            closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        }

        if (! closed && drips && ready == 0)
        {
            // A failed write also counts as a client close.
            closed = ! sendAll (fd, "x");
            if (! closed)
            {
                {
                    std::lock_guard<std::mutex> held (lock);
                    ++dripped;
                }
                changed.notify_all();
            }
        }

        if (closed)
        {
            {
                std::lock_guard<std::mutex> held (lock);
                ++closedByClient;
            }
            changed.notify_all();
            return true;
        }
    }
    // false means the server stopped while it still held the connection.
    return false;
}
} // namespace zarn::test
