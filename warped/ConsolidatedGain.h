#pragma once

#include <juce_core/juce_core.h>

/* The clip gain that Live displays for a consolidated clip, turned into the linear
   factor that keeps the copy at the original clip's level. Pure, any thread. */
namespace warpedpoc
{
struct BakedGain
{
    bool valid = false;
    float gain = 1.0f;
};

/** "-3.0 dB" (also with U+2212 MINUS SIGN) gives about 0.708; within 0.005 dB of 0 gives
    exactly 1. Valid only for a plain decimal from -96 to 48 dB followed by "dB". */
BakedGain bakeGainFromLiveDisplay (const juce::String& displayedGain);
} // namespace warpedpoc
