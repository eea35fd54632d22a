/*
 * Sends and receives UDP datagrams on the IPv4 loopback address. sendLoopbackDatagram opens a
 * socket for one send and then closes it. LoopbackUdpReceiver binds a socket for its whole
 * lifetime, waits with poll before each read, and can send from that same socket. A descriptor of
 * -1 marks a receiver whose socket or bind failed, and its methods check for it.
 */
#include "platform/LoopbackUdp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace zarn::platform
{
namespace
{
    sockaddr_in loopbackAddress (int port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        // sockaddr_in needs the port and address in network byte order.
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        return address;
    }

    bool sendFrom (int fd, int port, const void* data, size_t size)
    {
        // Ports outside 1..65535 do not fit the 16-bit field, so the send fails before trying.
        if (port <= 0 || port > 65535)
            return false;
        auto address = loopbackAddress (port);
        for (;;)
        {
            auto sent = ::sendto (fd, data, size, 0, reinterpret_cast<const sockaddr*> (&address), sizeof (address));
            if (sent < 0 && errno == EINTR)
                continue;
            // Any count short of the full size counts as failure.
            return sent == (ssize_t) size;
        }
    }
} // namespace

bool sendLoopbackDatagram (int port, const void* data, size_t size)
{
    int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = sendFrom (fd, port, data, size);
    ::close (fd);
    return ok;
}

LoopbackUdpReceiver::LoopbackUdpReceiver (int port)
{
    fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;

    auto address = loopbackAddress (port);
    if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        fd = -1;
        return;
    }

    sockaddr_in bound {};
    socklen_t length = sizeof (bound);
    // With port 0 the system chose the port; getsockname reads it back so port() reports the real
    // one.
    if (::getsockname (fd, reinterpret_cast<sockaddr*> (&bound), &length) == 0)
        boundPort = ntohs (bound.sin_port);
}

LoopbackUdpReceiver::~LoopbackUdpReceiver()
{
    if (fd >= 0)
        ::close (fd);
}

int LoopbackUdpReceiver::receive (void* buffer, size_t capacity, int timeoutMs, int* senderPort)
{
    if (fd < 0)
        return -1;

    pollfd waiting { fd, POLLIN, 0 };
    int ready = 0;
    do
        ready = ::poll (&waiting, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);

    // 0 means the wait timed out and -1 means poll failed; both are returned unchanged.
    if (ready <= 0)
        return ready;

    sockaddr_in from {};
    socklen_t length = sizeof (from);
    // With MSG_TRUNC, recvfrom returns the datagram's full length even when it was cut, so the min
    // below caps the result at capacity.
    auto got = ::recvfrom (fd, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*> (&from), &length);
    if (got < 0)
        return -1;
    if (senderPort != nullptr)
        *senderPort = ntohs (from.sin_port);
    return (int) std::min ((size_t) got, capacity);
}

bool LoopbackUdpReceiver::sendTo (int port, const void* data, size_t size)
{
    return fd >= 0 && sendFrom (fd, port, data, size);
}
} // namespace zarn::platform
