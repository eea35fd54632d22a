// Runs the search's guarded in-process inspection of one bundle, with no probe, in a
// process of its own, so that a test can watch a plug-in kill the process that loads it.
//
//   zarn_load_in_process <storage folder> <bundle>

#include "discovery/AraEditorSearch.h"

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    if (argc != 3)
        return 64;
    juce::ScopedJuceInitialiser_GUI juce;
    zarn::plugins::AraEditorSearch search;
    search.setStorageFolder (juce::File (juce::String::fromUTF8 (argv[1])));
    const auto facts = search.inspectGuarded (juce::File (juce::String::fromUTF8 (argv[2])), nullptr);
    return facts ? 0 : 2;
}
