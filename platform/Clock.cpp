#include "platform/Clock.h"

#include <chrono>

namespace zarn::platform
{
namespace
{
    class SystemClock final : public Clock
    {
    public:
        int64_t nowMs() const override
        {
            using namespace std::chrono;
            return duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count();
        }

        int64_t steadyMs() const override
        {
            using namespace std::chrono;
            return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
        }
    };
} // namespace

Clock& systemClock()
{
    static SystemClock clock;
    return clock;
}
} // namespace zarn::platform
