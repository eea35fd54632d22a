// Round trips of the Live bridge server and a load run. Run: build/bench/bridge/zarn_bench_bridge_server
// Each benchmark does its whole run in one iteration and reports per-request latency
// percentiles (microseconds) over every request as counters; the UDP ping runs beside a
// plain UDP echo, the floor to compare with.

#include "bridge/JsonValue.h"
#include "bridge/LiveBridgeServer.h"
#include "platform/LoopbackUdp.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace
{
using SteadyClock = std::chrono::steady_clock;
constexpr int roundTrips = 10000;

struct Percentiles
{
    double p50 = 0, p99 = 0;
};

Percentiles percentiles (std::vector<double> us)
{
    std::sort (us.begin(), us.end());
    if (us.empty())
        return {};
    // Both figures are taken by index into the sorted copy: p50 is element size/2 and p99 is
    // element size*99/100, clamped to the last one. For 10000 samples these are indexes 5000 and
    // 9900; for 50 samples they are 25 and 49. An empty vector gives zeros.
    return { us[us.size() / 2], us[std::min (us.size() - 1, us.size() * 99 / 100)] };
}

double microsecondsSince (SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::micro> (SteadyClock::now() - start).count();
}

long residentKb()
{
    // The second field of statm is the resident page count, converted here to KiB; with 4096-byte
    // pages each page counts as 4 KiB. If the file can't be read, the result stays 0.
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf (_SC_PAGESIZE) / 1024);
}

// The id is sent as a string. replyPort is added only when positive, so the TCP ping, which passes
// 0, carries no replyPort field.
juce::String pingJson (const juce::String& lifecycle, const juce::String& cmd, int replyPort, int id)
{
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("v", 1);
    o->setProperty ("id", juce::String (id));
    o->setProperty ("cmd", cmd);
    o->setProperty ("runtimeId", "example.zarn.runtime");
    o->setProperty ("launcherId", "example.zarn.m4l.launcher");
    o->setProperty ("runtimeLifecycleId", lifecycle);
    o->setProperty ("lifecycleId", "bench-device");
    if (replyPort > 0)
        o->setProperty ("replyPort", replyPort);
    return bridge::writeJsonLine (juce::var (o.get()));
}

struct BenchServer
{
    BenchServer()
    {
        LiveBridgeServer::Options options;
        // Port 0 leaves the choice of TCP and UDP ports to the system; the real ports are read
        // back from tcpPort() and udpPort() below.
        options.port = 0;
        options.pushPort = 1; // nothing in this run may fall back to the push port
        options.finalisationTrace = trace;
        server = std::make_unique<LiveBridgeServer> (options);
        // Every action is answered ok with the request's id and cmd echoed, so the action path
        // adds almost nothing to the measured round trips.
        server->setActionCallback ([] (const bridge::CommandRequest& r, const bridge::LiveSession&)
        {
            bridge::CommandResponse out;
            out.ok = true;
            out.id = r.id;
            out.cmd = r.cmd;
            return out;
        });
        server->start();
        // Polls once a millisecond for at most about 3000 ms until both ports are known. If they
        // are not, construction still returns and the benchmarks run with the ports as reported.
        for (int i = 0; i < 3000 && (server->tcpPort() == 0 || server->udpPort() == 0); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ~BenchServer()
    {
        // The server is destroyed first, so its trace file is deleted only after the object that
        // writes to it is gone.
        server.reset();
        trace.deleteFile();
    }

    // Of this process alone, so that runs side by side do not share it.
    juce::File trace = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("zarn-bridge-bench-trace-" + juce::String (getpid()) + ".log");
    std::unique_ptr<LiveBridgeServer> server;
};

/** A thread that sends every datagram it receives back to its sender: the floor under the
    bridge's UDP round trip. */
struct UdpEcho
{
    UdpEcho()
        : echoer ([this]
                  {
                      std::vector<char> buffer (65536);
                      while (! stop)
                      {
                          int sender = 0;
                          // The 50 ms receive timeout lets the loop see stop within about one
                          // timeout, which bounds how long the destructor's join waits.
                          auto got = socket.receive (buffer.data(), buffer.size(), 50, &sender);
                          if (got > 0)
                              socket.sendTo (sender, buffer.data(), (size_t) got);
                      }
                  })
    {
    }

    ~UdpEcho()
    {
        stop = true;
        echoer.join();
    }

    zarn::platform::LoopbackUdpReceiver socket;
    std::atomic<bool> stop { false };
    std::thread echoer; // last: it uses the members above
};

// Any datagram that arrives within 2000 ms counts as an answer; its content is not checked. A
// failed send or a timeout returns false.
bool udpExchange (zarn::platform::LoopbackUdpReceiver& socket, int port, const char* data, size_t size, std::vector<char>& buffer)
{
    if (! socket.sendTo (port, data, size))
        return false;
    return socket.receive (buffer.data(), buffer.size(), 2000) > 0;
}

// Opens a new connection for every request, so connect and close are part of each measured
// latency.
bool tcpExchange (int port, const std::string& line)
{
    int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((std::uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    bool ok = false;
    if (fd >= 0 && ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0
        && ::send (fd, line.data(), line.size(), MSG_NOSIGNAL) == (ssize_t) line.size())
    {
        char buffer[8192];
        std::string reply;
        // Reads until the peer closes, recv fails, or 2 s pass with no data. The exchange counts
        // only if something arrived and the last byte is a newline.
        for (;;)
        {
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, 2000) <= 0)
                break;
            auto got = ::recv (fd, buffer, sizeof (buffer), 0);
            if (got <= 0)
                break;
            reply.append (buffer, (size_t) got);
        }
        ok = ! reply.empty() && reply.back() == '\n';
    }
    if (fd >= 0)
        ::close (fd);
    return ok;
}

// The prefix keeps the echo figures apart from the bridge's. Only the unprefixed call sets items
// processed, so the echo report cannot overwrite it.
void report (benchmark::State& state, const std::vector<double>& latencies, int lost, const std::string& prefix = {})
{
    auto p = percentiles (latencies);
    state.counters[prefix + "p50_us"] = p.p50;
    state.counters[prefix + "p99_us"] = p.p99;
    state.counters[prefix + "lost"] = lost;
    if (prefix.empty())
        state.SetItemsProcessed ((int64_t) latencies.size());
}

//==============================================================================
// Ping round trips to the bridge over UDP, each beside one to a plain echo thread (the
// floor), the two alternating which goes first; echo_* are the floor's figures.
void BM_BridgeUdpPing (benchmark::State& state)
{
    BenchServer bench;
    UdpEcho echo;
    zarn::platform::LoopbackUdpReceiver client;
    auto request = pingJson (bench.server->getHelperLifecycleId(), "ping", client.port(), 1).toStdString();
    // Sent only to the echo thread, which returns the bytes unparsed. The "x" lifecycle just gives
    // a payload of similar size.
    auto echoRequest = pingJson ("x", "ping", client.port(), 1).toStdString();
    std::vector<char> buffer (65536);
    std::vector<double> latencies, echoLatencies;
    int lost = 0, echoLost = 0;
    const auto exchange = [&] (int port, const std::string& text, std::vector<double>& into, int& lostCount)
    {
        auto start = SteadyClock::now();
        if (udpExchange (client, port, text.data(), text.size(), buffer))
            into.push_back (microsecondsSince (start));
        else
            ++lostCount;
    };
    for (auto _ : state)
    {
        double bridgeSeconds = 0;
        for (int i = 0; i < roundTrips; ++i)
        {
            // On even i the echo exchange goes before the bridge's and on odd i after it, so
            // neither always follows the other.
            if (i % 2 == 0)
                exchange (echo.socket.port(), echoRequest, echoLatencies, echoLost);
            const auto start = SteadyClock::now();
            exchange (bench.server->udpPort(), request, latencies, lost);
            // A lost bridge exchange still adds its time here, up to the 2000 ms receive timeout,
            // though it is not in latencies.
            bridgeSeconds += microsecondsSince (start) / 1.0e6;
            if (i % 2 == 1)
                exchange (echo.socket.port(), echoRequest, echoLatencies, echoLost);
        }
        // With UseManualTime this is the reported time, so the echo exchanges interleaved above do
        // not count toward it.
        state.SetIterationTime (bridgeSeconds); // the bridge's round trips alone
    }
    report (state, latencies, lost);
    report (state, echoLatencies, echoLost, "echo_");
}

void BM_BridgeTcpPing (benchmark::State& state)
{
    BenchServer bench;
    // The newline ends the request line on the TCP stream.
    auto line = pingJson (bench.server->getHelperLifecycleId(), "ping", 0, 1).toStdString() + "\n";
    std::vector<double> latencies;
    int lost = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < roundTrips; ++i)
        {
            auto start = SteadyClock::now();
            if (tcpExchange (bench.server->tcpPort(), line))
                latencies.push_back (microsecondsSince (start));
            else
                ++lost;
        }
    }
    report (state, latencies, lost);
}

// 4 clients x 2500 mixed requests (ping, getSession, an action, an unknown command) over
// both transports, twice: every request must be answered, and the second run must not
// need more memory than the first. The percentiles are over every request of both runs.
void BM_BridgeLoad (benchmark::State& state)
{
    BenchServer bench;
    const auto lifecycle = bench.server->getHelperLifecycleId();
    const char* const commands[] = { "ping", "getSession", "reportStatus", "frobnicate" };
    // Atomic because all four client threads increment it.
    std::atomic<int> lost { 0 };
    long rssAfterFirst = 0, rssAfterSecond = 0;
    std::vector<double> latencies;

    auto runOnce = [&]
    {
        // One vector per client, so the threads never push into a shared vector; they are merged
        // into latencies only after every thread has joined.
        std::vector<std::vector<double>> perClient (4);
        std::vector<std::thread> clients;
        for (int c = 0; c < 4; ++c)
            clients.emplace_back ([&, c]
            {
                zarn::platform::LoopbackUdpReceiver socket;
                std::vector<char> buffer (65536);
                for (int i = 0; i < 2500; ++i)
                {
                    // Ids c*10000+i stay distinct across clients because i stays below 2500. The
                    // command cycles through the four names by i%4.
                    auto json = pingJson (lifecycle, commands[i % 4], socket.port(), c * 10000 + i).toStdString();
                    auto start = SteadyClock::now();
                    // Even requests go over UDP and odd ones over TCP, 1250 of each per client.
                    // Both even and odd positions reach every command: for example, i=0 is a UDP
                    // ping and i=4 a UDP ping, while i=1 is a TCP getSession.
                    bool ok = (i % 2 == 0) ? udpExchange (socket, bench.server->udpPort(), json.data(), json.size(), buffer)
                                           : tcpExchange (bench.server->tcpPort(), json + "\n");
                    if (ok)
                        perClient[(size_t) c].push_back (microsecondsSince (start));
                    else
                        ++lost;
                }
            });
        for (auto& t : clients)
            t.join();
        for (auto& v : perClient)
            latencies.insert (latencies.end(), v.begin(), v.end());
    };

    for (auto _ : state)
    {
        runOnce();
        // Resident size is sampled after each run; rss_growth_kb is the second sample minus the
        // first.
        rssAfterFirst = residentKb();
        runOnce();
        rssAfterSecond = residentKb();
    }
    // latencies holds the requests of both runs, up to 2 × 4 × 2500 = 20000 samples if none is
    // lost.
    report (state, latencies, lost.load());
    state.counters["rss_kb"] = (double) rssAfterSecond;
    state.counters["rss_growth_kb"] = (double) (rssAfterSecond - rssAfterFirst);
}
} // namespace

// All three run a single iteration that holds the whole run. The UDP case reports only its
// manually summed bridge time; the other two report wall time.
BENCHMARK (BM_BridgeUdpPing)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BridgeTcpPing)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BridgeLoad)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
