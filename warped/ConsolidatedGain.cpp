#include "warped/ConsolidatedGain.h"

#include <cmath>
#include <charconv>
#include <string>

namespace warpedpoc
{
BakedGain bakeGainFromLiveDisplay (const juce::String& displayedGain)
{
    BakedGain result;
    auto text = displayedGain.replace (juce::String::fromUTF8 ("\xe2\x88\x92"), "-").trim();
    if (! text.endsWithIgnoreCase ("dB"))
        return result;
    text = text.dropLastCharacters (2).trim();
    if (text.isEmpty() || ! text.containsOnly ("-+.0123456789") || ! text.containsAnyOf ("0123456789"))
        return result;

    // The whole text must be one number: "1-2" or "1.2.3" are refused.
    // from_chars never depends on the locale; it takes no leading "+", so one is dropped here.
    auto ascii = text.toStdString();
    if (ascii.size() > 1 && ascii[0] == '+' && ascii[1] != '-' && ascii[1] != '+')
        ascii.erase (0, 1);
    double dB = 0.0;
    const auto* last = ascii.data() + ascii.size();
    const auto parsed = std::from_chars (ascii.data(), last, dB, std::chars_format::fixed);
    if (parsed.ec != std::errc() || parsed.ptr != last || ! std::isfinite (dB) || dB < -96.0 || dB > 48.0)
        return result;

    result.valid = true;
    result.gain = std::abs (dB) <= 0.005 ? 1.0f : static_cast<float> (std::pow (10.0, dB / 20.0));
    return result;
}
} // namespace warpedpoc
