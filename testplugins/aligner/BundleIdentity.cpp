/*
 * Finds the file of the loaded module through the dynamic loader and goes up two directories, from
 * Contents/<architecture>/ to Contents. It reads Info.plist there as XML and compares the bundle
 * identifier and version. The answer is worked out on the first call and kept in a function-local
 * static.
 */
#include "BundleIdentity.h"

#include <juce_core/juce_core.h>

#include <dlfcn.h>

namespace zarn::testplugins
{
namespace
{
    /** <bundle>/Contents/<architecture>/<module>.so: the module file this code lives in. */
    juce::File thisModule()
    {
        Dl_info info {};
        // dladdr is given the address of a function in this module, so the returned path is this
        // module's own, not the host executable's. On failure an empty File comes back, which
        // existsAsFile then rejects.
        if (::dladdr (reinterpret_cast<const void*> (&installedAsVocAlign7), &info) == 0 || info.dli_fname == nullptr)
            return {};
        return juce::File (juce::String::fromUTF8 (info.dli_fname));
    }

    /** The string values of an XML property list's top dictionary, by key. */
    juce::StringPairArray plistStrings (const juce::File& plist)
    {
        juce::StringPairArray values;
        const auto xml = juce::XmlDocument::parse (plist);
        auto* dict = xml != nullptr ? xml->getChildByName ("dict") : nullptr;
        if (dict == nullptr)
            return values;
        juce::String key;
        // Keys and values are sibling elements: each key is kept until a later string element
        // takes it. Integer, boolean and array values are skipped, and a string before any key is
        // dropped.
        for (auto* e : dict->getChildIterator())
        {
            if (e->hasTagName ("key"))
                key = e->getAllSubText();
            else if (e->hasTagName ("string") && key.isNotEmpty())
                values.set (key, e->getAllSubText());
        }
        return values;
    }
} // namespace

bool installedAsVocAlign7()
{
    // The static initialiser runs once, under C++'s thread-safe rules for local statics, so the
    // file system is read only on the first call.
    static const bool answer = []
    {
        const auto module = thisModule();
        if (! module.existsAsFile())
            return false;
        const auto plist = plistStrings (module.getParentDirectory().getParentDirectory().getChildFile ("Info.plist"));
        return plist["CFBundleIdentifier"] == "com.synchroarts.VocAlign" && plist["CFBundleVersion"].startsWith ("7.");
    }();
    return answer;
}
} // namespace zarn::testplugins
