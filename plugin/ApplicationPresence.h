#pragma once

// Whether the application runs, for the Bridge's window. The desktop looks the application
// up by its identifier; here a process of the user whose name is the application's
// executable ("Zarn") stands in. Plain POSIX, any thread.

#include <string>

namespace zarnedit
{
/** The executable name looked for: "Zarn", or the value of ZARN_BRIDGE_APPLICATION_NAME
    when set (tests run beside real applications). */
std::string applicationProcessName();

/** True when a process with that name runs; a failed look-up counts as not running. */
bool isApplicationRunning();
} // namespace zarnedit
