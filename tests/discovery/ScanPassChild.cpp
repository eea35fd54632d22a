// One scan pass of a fresh PluginScanner under the current HOME, reported on standard
// output line by line; "--force" runs a forced pass. Tests run it for the plug-ins that
// take their host down.

#include "discovery/PluginScanner.h"

#include <iostream>
#include <sys/prctl.h>
#include <sys/resource.h>

int main (int argc, char** argv)
{
    // A plug-in that aborts must leave no core file behind, nor wake a crash reporter.
    const rlimit noCore { 0, 0 };
    ::setrlimit (RLIMIT_CORE, &noCore);
    ::prctl (PR_SET_DUMPABLE, 0, 0, 0, 0);

    juce::ScopedJuceInitialiser_GUI juce;
    const bool force = argc > 1 && juce::String (argv[1]) == "--force";

    PluginScanner scanner;
    scanner.scan (force);

    std::cout << "phase " << (int) scanner.getScanPhase() << "\n"
              << "usedCache " << (scanner.usedCache() ? 1 : 0) << "\n"
              << "interrupted " << scanner.getLastInterruptedCandidate() << "\n"
              << "failure " << scanner.getLastFailure() << "\n";
    for (auto& plugin : scanner.getPlugins())
        std::cout << "plugin " << plugin.integrationId << "\t" << (int) plugin.state << "\t" << plugin.path << "\t"
                  << plugin.failure << "\n";
    return 0;
}
