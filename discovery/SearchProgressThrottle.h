#pragma once

#include <atomic>
#include <cstdint>

namespace zarn::discovery
{
/** Lets the ARA editor search's progress reports through at most once per interval, and
    always the last one (done equal to total). The search calls the reporter from several
    pool threads at once: the stamp is atomic, and of the threads that arrive together after
    an interval exactly one wins it. */
class SearchProgressThrottle
{
public:
    static constexpr std::uint32_t defaultIntervalMs = 250;

    explicit SearchProgressThrottle (std::uint32_t intervalMs = defaultIntervalMs) : interval (intervalMs) {}

    /** The search starts now: reports within the interval are held back. */
    void restart (std::uint32_t nowMs) noexcept { stamp.store (nowMs); }

    /** True when this report should go through; it then becomes the new stamp. Millisecond
        counters wrap, so the age is taken modulo 2^32. */
    bool admit (int done, int total, std::uint32_t nowMs) noexcept
    {
        auto seen = stamp.load();
        if (done == total)
        {
            stamp.store (nowMs);
            return true;
        }
        while (nowMs - seen >= interval)
            if (stamp.compare_exchange_weak (seen, nowMs))
                return true;
        return false;
    }

private:
    const std::uint32_t interval;
    std::atomic<std::uint32_t> stamp { 0 };
};
} // namespace zarn::discovery
