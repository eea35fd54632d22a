/*
 * Checks bakeGainFromLiveDisplay, which turns a displayed gain such as '-3.0 dB' into the linear
 * factor 10^(dB/20) and marks text it cannot read as invalid.
 */
#include "warped/ConsolidatedGain.h"

#include <gtest/gtest.h>

using warpedpoc::bakeGainFromLiveDisplay;

TEST (ConsolidatedGain, DisplayedGainBecomesALinearFactorOrIsRefused)
{
    const auto minus = juce::String::fromUTF8 ("\xe2\x88\x92");
    struct Case
    {
        juce::String text;
        bool valid;
        float gain;
    };
    // -3 dB gives 10^-0.15, about 0.70795, and +6 dB gives about 1.99526. 48 and -96 dB are the
    // accepted limits, and 0.004 and -0.005 dB bake to 1. A missing unit, trailing words, an
    // exponent or a doubled sign is refused.
    const Case cases[] = {
        { minus + "3.0 dB", true, 0.70795f },
        { "-3.0 dB", true, 0.70795f },
        { "  6 DB ", true, 1.99526f },
        { "+6dB", true, 1.99526f },
        { "0.004 dB", true, 1.0f },
        { "-0.005 dB", true, 1.0f },
        { "0 dB", true, 1.0f },
        { "48 dB", true, 251.18864f },
        { "-96 dB", true, 0.0000158489f },
        { ".5 dB", true, 1.05925f },
        { "49 dB", false, 1.0f },
        { "-96.01 dB", false, 1.0f },
        { "-inf dB", false, 1.0f },
        { "3", false, 1.0f },
        { "dB", false, 1.0f },
        { "- dB", false, 1.0f },
        { "1-2 dB", false, 1.0f },
        { "1.2.3 dB", false, 1.0f },
        { "+-3 dB", false, 1.0f },
        { "3 dB gain", false, 1.0f },
        { "1e1 dB", false, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.toStdString());
        const auto baked = bakeGainFromLiveDisplay (c.text);
        EXPECT_EQ (baked.valid, c.valid);
        if (c.valid)
        {
            EXPECT_NEAR (baked.gain, c.gain, c.gain * 1.0e-4f);
        }
    }
    EXPECT_EQ (bakeGainFromLiveDisplay ("0.004 dB").gain, 1.0f); // exactly, so the copy is not rewritten
}
