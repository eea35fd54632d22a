#pragma once

// The Live device's lease heartbeat for end-to-end tests: a claim for one lifecycle id sent
// to the running Zarn's device lease every second, as the device does, so that the lease
// never lapses between the simulator's requests however slow the machine runs (a Zarn whose
// lease lapsed with nothing pending quits, and a later claim starts a new device's session).

#include "platform/LoopbackUdp.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zarn::test
{
class DeviceHeartbeat
{
public:
    static constexpr int leasePort = 47153;

    explicit DeviceHeartbeat (const juce::String& owner)
        : claim ("{\"type\":\"claim\",\"owner\":\"" + owner + "\",\"protocol\":1,\"runtimeId\":\"example.zarn.runtime\","
                 "\"launcherId\":\"example.zarn.m4l.launcher\",\"replyPort\":" + juce::String (replies.port()) + "}"),
          thread ([this] { run(); })
    {
    }

    ~DeviceHeartbeat()
    {
        {
            std::lock_guard held (lock);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    DeviceHeartbeat (const DeviceHeartbeat&) = delete;
    DeviceHeartbeat& operator= (const DeviceHeartbeat&) = delete;

private:
    void run()
    {
        std::unique_lock held (lock);
        while (! stopping)
        {
            zarn::platform::sendLoopbackDatagram (leasePort, claim.toRawUTF8(), claim.getNumBytesAsUTF8());
            wake.wait_for (held, std::chrono::seconds (1), [this] { return stopping; });
        }
    }

    zarn::platform::LoopbackUdpReceiver replies; // takes the lease's answers, unread
    const juce::String claim;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false; // under lock
    std::thread thread;    // last: it starts once the rest exists
};
} // namespace zarn::test
