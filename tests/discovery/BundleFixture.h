#pragma once

#include "discovery/FileFacts.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace zarn::test
{
/** A small VST3 bundle folder on disk: an XML Info.plist and executable files in the
    platform's executable folder. */
struct BundleSpec
{
    std::vector<std::pair<juce::String, juce::String>> plist; // key, string value; empty: no Info.plist
    std::vector<std::pair<juce::String, std::string>> executables; // file name, bytes
};

inline juce::String xmlPlist (const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                        "<plist version=\"1.0\">\n<dict>\n";
    for (auto& [key, value] : entries)
        text << "\t<key>" << key << "</key>\n\t<string>" << value << "</string>\n";
    return text + "</dict>\n</plist>\n";
}

inline juce::File makeBundle (const juce::File& bundle, const BundleSpec& spec)
{
    bundle.getChildFile ("Contents").createDirectory();
    if (! spec.plist.empty())
        bundle.getChildFile ("Contents/Info.plist").replaceWithText (xmlPlist (spec.plist));
    auto folder = zarn::discovery::bundleExecutableFolder (bundle);
    folder.createDirectory();
    for (auto& [name, bytes] : spec.executables)
        folder.getChildFile (name).replaceWithData (bytes.data(), bytes.size());
    return bundle;
}
} // namespace zarn::test
