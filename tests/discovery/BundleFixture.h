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

/** The module file that the VST3 host loads from a bundle: its executable folder / <stem>.so. */
inline juce::File moduleFileOf (const juce::File& bundle)
{
    return zarn::discovery::bundleExecutableFolder (bundle).getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

/** Makes root/bundleName a bundle with a copy of module as its module file (named after the
    bundle, so that the host loads it) and, when plist is not empty, an XML Info.plist.
    Returns the bundle. */
inline juce::File installBundle (const juce::File& root, const juce::String& bundleName, const juce::File& module,
                                 const std::vector<std::pair<juce::String, juce::String>>& plist = {})
{
    auto bundle = makeBundle (root.getChildFile (bundleName), { plist, {} });
    module.copyFileTo (moduleFileOf (bundle));
    return bundle;
}
} // namespace zarn::test
