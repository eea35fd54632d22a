// Any bytes as a probe's output (the first byte says whether the output was cut at its
// start): the answer is the last "ZARN-PROBE " line, so a good answer line appended after
// any output gives exactly its facts and a bad one after it gives none; after a cut the
// first line never counts; nothing crashes.
#include "bridge/JsonValue.h"
#include "discovery/AraEditorSearch.h"
#include "fuzz/warped/FuzzCheck.h"

#include <cstdint>
#include <string>

using zarn::plugins::AraEditorSearch;
using zarn::plugins::ModuleFacts;

namespace
{
bool sameFacts (const std::optional<ModuleFacts>& a, const std::optional<ModuleFacts>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return ! a || (a->name == b->name && a->vendor == b->vendor && a->version == b->version && a->araClass == b->araClass);
}

/** Text made of the output's bytes (so names carry whatever the input holds), or a fixed
    one when those bytes are not UTF-8 of scalar values (the framework's check lets encoded
    surrogates through, which the JSON reader replaces) or hold a zero byte. */
juce::String textFrom (const std::string& output, std::size_t from, std::size_t length, const char* fallback)
{
    if (from >= output.size())
        return fallback;
    const auto part = output.substr (from, length);
    if (part.find ('\0') != std::string::npos || ! juce::CharPointer_UTF8::isValidString (part.data(), (int) part.size()))
        return fallback;
    const auto text = juce::String::fromUTF8 (part.data(), (int) part.size());
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if ((*p >= 0xD800 && *p <= 0xDFFF) || *p > 0x10FFFF)
            return fallback;
    return text;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
    {
        ZARN_FUZZ_CHECK (! AraEditorSearch::parseProbeOutput ({}, false));
        return 0;
    }
    const bool truncated = (data[0] & 1) != 0;
    const std::string output (reinterpret_cast<const char*> (data + 1), size - 1);

    const auto facts = AraEditorSearch::parseProbeOutput (output, truncated);
    if (facts)
        ZARN_FUZZ_CHECK (output.find ("ZARN-PROBE ") != std::string::npos);

    // A cut output reads like the uncut one without its first line.
    const auto firstBreak = output.find ('\n');
    if (truncated)
        ZARN_FUZZ_CHECK (sameFacts (facts, firstBreak == std::string::npos
                                               ? std::nullopt
                                               : AraEditorSearch::parseProbeOutput (output.substr (firstBreak + 1), false)));

    // A later answer line wins, whatever came before; trailing lines without the prefix
    // change nothing.
    const ModuleFacts expected { textFrom (output, 0, 12, "Name"), textFrom (output, 12, 8, "Vendor"),
                                 textFrom (output, 20, 5, "1.0"), textFrom (output, 25, 9, "ARA") };
    auto answer = std::make_unique<juce::DynamicObject>();
    answer->setProperty ("name", expected.name);
    answer->setProperty ("vendor", expected.vendor);
    answer->setProperty ("version", expected.version);
    answer->setProperty ("araClass", expected.araClass);
    const auto line = "ZARN-PROBE " + bridge::writeJsonLine (juce::var (answer.release())).toStdString();
    const std::string tail = (data[0] & 2) != 0 ? "\r\nprobe: done\n" : "\n";
    ZARN_FUZZ_CHECK (sameFacts (AraEditorSearch::parseProbeOutput (output + "\n" + line + tail, truncated), expected));
    ZARN_FUZZ_CHECK (! AraEditorSearch::parseProbeOutput (output + "\n" + line + "\nZARN-PROBE [1]" + tail, truncated));
    return 0;
}
