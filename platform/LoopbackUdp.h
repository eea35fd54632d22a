#pragma once

#include <cstddef>

namespace zarn::platform
{
/** Sends one datagram to 127.0.0.1:port from a new socket. Returns true when the whole
    datagram was handed to the system. Safe from any thread. */
bool sendLoopbackDatagram (int port, const void* data, size_t size);

/** A datagram socket bound to 127.0.0.1 (port 0 picks a free port), for servers and tests.
    One thread receives; sendTo may be called from any thread. */
class LoopbackUdpReceiver
{
public:
    explicit LoopbackUdpReceiver (int port = 0);
    ~LoopbackUdpReceiver();

    LoopbackUdpReceiver (const LoopbackUdpReceiver&) = delete;
    LoopbackUdpReceiver& operator= (const LoopbackUdpReceiver&) = delete;

    /** False when the port could not be bound. */
    bool isBound() const noexcept { return fd >= 0; }
    int port() const noexcept { return boundPort; }

    /** Waits up to timeoutMs for one datagram; returns its size (cut to capacity), 0 on
        time-out (an empty datagram also reads as 0), -1 on error. senderPort receives the
        sender's port when given. */
    int receive (void* buffer, size_t capacity, int timeoutMs, int* senderPort = nullptr);

    /** Sends from this socket (so the peer sees this port as the sender). */
    bool sendTo (int port, const void* data, size_t size);

private:
    int fd = -1;
    int boundPort = 0;
};
} // namespace zarn::platform
