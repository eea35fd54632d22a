#pragma once

// The controller's options for a test: its files under the temporary home, the bridge and
// the lease on free ports, pushes and lease replies to the test's own receivers, and the
// test's clock. The caller adds what it watches (quitting, opened addresses).

#include "app/MainWindow.h"
#include "support/RegionTestSupport.h"

namespace zarn::test
{
/** A shared-region name of this test process alone, unlinked at exit: controllers under test
    never touch the real "/zedit.v1" that a Bridge in another test may be using. */
inline const std::string& controllerRegionName()
{
    static const ScopedRegionName name;
    return name.get();
}

inline MainWindow::Options controllerTestOptions (const juce::File& home, int pushPort, int leaseReplyPort,
                                                  const zarn::platform::Clock& clock)
{
    MainWindow::Options options;
    options.workingRoot = home.getChildFile ("Music/Zarn");
    options.bridgePort = 0;
    options.pushPort = pushPort;
    options.leasePort = 0;
    options.leaseReplyPort = leaseReplyPort;
    options.leaseTrace = home.getChildFile ("zarn-lease.log");
    options.finalisationTrace = home.getChildFile ("native-trace.log");
    options.clock = &clock;
    // Discovery replaces the log and loads plug-ins: a test that wants it turns it on.
    options.discoverAtStart = false;
    options.editRegionName = controllerRegionName();
    return options;
}
} // namespace zarn::test
