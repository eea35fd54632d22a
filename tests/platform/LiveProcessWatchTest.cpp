#include "platform/LiveProcessWatch.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <memory>

using zarn::platform::LiveProcessWatch;

namespace
{
/** A real child process whose command line carries the given program name. */
class NamedProcess
{
public:
    explicit NamedProcess (const juce::String& programName) : name (programName)
    {
        process = std::make_unique<juce::ChildProcess>();
        started = process->start (juce::StringArray { "/bin/bash", "-c", "exec -a \"" + name + "\" sleep 60" }, 0);
    }

    ~NamedProcess() { stop(); }

    void stop()
    {
        if (process != nullptr)
        {
            process->kill();
            process->waitForProcessToFinish (5000); // reaped, so the pid is gone
            process.reset();
        }
    }

    /** juce::ChildProcess hides its pid: our child whose command line starts with the name. */
    int pid() const
    {
        auto me = juce::String (static_cast<int> (::getpid()));
        for (auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            auto stat = entry.getChildFile ("stat").loadFileAsString();
            auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
            auto fields = juce::StringArray::fromTokens (afterName, " ", "");
            auto id = entry.getFileName().getIntValue();
            if (fields.size() > 1 && fields[1] == me
                && juce::String (LiveProcessWatch::commandLineOf (id)).startsWith (name))
                return id;
        }
        return -1;
    }

    /** Waits until the shell has replaced itself with the named program. */
    bool waitForName (const juce::String&) const
    {
        for (int i = 0; i < 500; ++i)
        {
            if (pid() > 0)
                return true;
            juce::Thread::sleep (10);
        }
        return false;
    }

    bool started = false;

private:
    juce::String name;
    std::unique_ptr<juce::ChildProcess> process;
};
} // namespace

TEST (LiveProcessWatch, IdentityComesFromTheCommandLine)
{
    struct Case { const char* commandLine; const char* identity; };
    const Case cases[] = {
        { "/opt/Ableton Live 12 Suite/Live", "com.ableton.live" },
        { "Ableton Live 11", "com.ableton.live" },
        { "ableton live", "" },
        { "AbletonLive", "" },
        { "/usr/bin/bash", "" },
        { "", "" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.commandLine);
        EXPECT_EQ (LiveProcessWatch::applicationIdentity (c.commandLine), c.identity);
    }
}

// Other tests may run Live-named children at the same time: the checks look at our own
// children's ids, not at the size of the machine-wide set.
TEST (LiveProcessWatch, FindsLiveStartedBeforeAndAfterTheFirstCheckAndDropsItWhenItEnds)
{
    NamedProcess before ("Ableton Live 12 Suite");
    ASSERT_TRUE (before.started);
    ASSERT_TRUE (before.waitForName ("Ableton Live 12 Suite"));
    const auto beforePid = before.pid();

    NamedProcess other ("Some Other Program");
    ASSERT_TRUE (other.waitForName ("Some Other Program"));

    LiveProcessWatch watch;
    EXPECT_TRUE (watch.isLiveRunning());
    EXPECT_EQ (watch.livePids().count (beforePid), 1u);
    EXPECT_EQ (watch.livePids().count (other.pid()), 0u);

    // A second Live version started while the application runs.
    NamedProcess after ("Ableton Live 11");
    ASSERT_TRUE (after.waitForName ("Ableton Live 11"));
    const auto afterPid = after.pid();
    EXPECT_TRUE (watch.isLiveRunning());
    EXPECT_EQ (watch.livePids().count (beforePid), 1u);
    EXPECT_EQ (watch.livePids().count (afterPid), 1u);

    before.stop();
    EXPECT_TRUE (watch.isLiveRunning()); // one of them still runs
    EXPECT_EQ (watch.livePids().count (beforePid), 0u);
    EXPECT_EQ (watch.livePids().count (afterPid), 1u);

    after.stop();
    watch.isLiveRunning();
    EXPECT_EQ (watch.livePids().count (afterPid), 0u);
}

TEST (LiveProcessWatch, OtherProcessesDoNotCount)
{
    NamedProcess other ("Not Live At All");
    ASSERT_TRUE (other.waitForName ("Not Live At All"));
    LiveProcessWatch watch;
    watch.isLiveRunning();
    EXPECT_EQ (watch.livePids().count (other.pid()), 0u);
}
