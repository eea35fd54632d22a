// Zarn Plug-in Probe: loads one VST3 bundle in a process of its own, so that a plug-in that
// crashes or hangs while loading takes only this process down, and tells the ARA editor
// search what the bundle is.
//
//   Zarn Plug-in Probe <bundle.vst3>
//
// Prints one line "ZARN-PROBE " + {"name","vendor","version","araClass"} and exits 0; exits 2
// when the bundle offers no plug-in class. The search counts anything else as a crash.

#include "ara/ARAHosting.h"
#include "bridge/JsonValue.h"
#include "discovery/AraFactoryLoader.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <cstdlib>

namespace
{
constexpr int noFacts = 2;
constexpr int usageError = 64;
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <bundle.vst3>\n", argc > 0 ? argv[0] : "probe");
        return usageError;
    }

    const auto path = juce::String::fromUTF8 (argv[1]);
    if (! juce::File::isAbsolutePath (path) || ! juce::File (path).exists())
        return noFacts;
    const juce::File bundle (path);

    juce::ScopedJuceInitialiser_GUI juce;

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    zarn::discovery::findVst3Descriptions (format, bundle, found);

    const juce::PluginDescription* first = nullptr;
    for (const auto* d : found)
        if (d != nullptr && first == nullptr)
            first = d;
    if (first == nullptr)
        return noFacts;

    const auto classes = arahost::araMainFactoryClassNames (bundle);

    auto answer = std::make_unique<juce::DynamicObject>();
    answer->setProperty ("name", first->name);
    answer->setProperty ("vendor", first->manufacturerName);
    answer->setProperty ("version", first->version);
    answer->setProperty ("araClass", classes.isEmpty() ? juce::String() : classes[0]);

    // The answer goes last, after whatever the plug-in printed while it loaded, and on a
    // line of its own even when the plug-in left its last line unfinished.
    const auto line = "\nZARN-PROBE " + bridge::writeJsonLine (juce::var (answer.release())) + "\n";
    std::fflush (stdout);
    std::fputs (line.toRawUTF8(), stdout);
    if (std::fflush (stdout) != 0)
        return EXIT_FAILURE;

    // The answer is out: leave without running the plug-in's teardown, which could still
    // crash and turn a good answer into a crash report.
    std::_Exit (0);
}
