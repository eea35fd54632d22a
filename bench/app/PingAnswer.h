#pragma once

// What the two reference programs of the start-up benchmark share: a loopback UDP socket
// that answers each datagram as the bridge answers "ping", with a "/r" reply to the port the
// request names in "replyPort". Plain POSIX, so that the bare program links nothing else.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zarn::bench
{
/** The number after "replyPort": in a request's text, or 0 when there is none. */
inline int replyPortOf (std::string_view request)
{
    const auto key = request.find ("\"replyPort\"");
    if (key == std::string_view::npos)
        return 0;

    auto at = request.find (':', key);
    if (at == std::string_view::npos)
        return 0;

    int port = 0;
    for (++at; at < request.size() && request[at] == ' '; ++at) {}
    for (; at < request.size() && request[at] >= '0' && request[at] <= '9' && port < 65536; ++at)
        port = port * 10 + (request[at] - '0');
    return port > 0 && port < 65536 ? port : 0;
}

/** One OSC string, NUL-terminated and padded to a multiple of four. */
inline void appendPadded (std::string& bytes, std::string_view text)
{
    bytes.append (text);
    bytes.push_back ('\0');
    while (bytes.size() % 4 != 0)
        bytes.push_back ('\0');
}

/** The reply the bridge gives "ping": "/r", ",s", "j:" + JSON. */
inline std::string pingReply()
{
    std::string bytes;
    appendPadded (bytes, "/r");
    appendPadded (bytes, ",s");
    appendPadded (bytes, "j:{\"v\":1,\"ok\":true,\"cmd\":\"ping\"}");
    return bytes;
}

/** A UDP socket bound to 127.0.0.1:port, or -1. */
inline int bindLoopbackUdp (int port)
{
    const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((unsigned short) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

/** Answers every datagram that names a reply port, until the socket fails or stop is set
    (looked at every 100 ms). */
inline void answerDatagrams (int fd, const std::atomic<bool>& stop)
{
    const auto reply = pingReply();
    char buffer[65536];
    while (! stop.load())
    {
        pollfd waiting { fd, POLLIN, 0 };
        const int ready = ::poll (&waiting, 1, 100);
        if (ready < 0)
            return;
        if (ready == 0)
            continue;

        const auto got = ::recv (fd, buffer, sizeof (buffer), 0);
        if (got < 0)
            return;

        const int port = replyPortOf (std::string_view (buffer, (size_t) got));
        if (port == 0)
            continue;

        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons ((unsigned short) port);
        to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::sendto (fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*> (&to), sizeof (to));
    }
}

/** The port from the first argument, the bridge's port when there is none. */
inline int portArgument (int argc, char** argv)
{
    const int port = argc > 1 ? std::atoi (argv[1]) : 0;
    return port > 0 && port < 65536 ? port : 47150;
}
} // namespace zarn::bench
