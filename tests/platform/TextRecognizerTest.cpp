/*
 * Checks recogniseText on images drawn with JUCE. Each of four small labels, drawn both light on
 * dark and dark on light, must come back as its own phrase. Its box must lie inside the label's
 * drawing box grown by 2 pixels. An empty or blank image yields no phrases. draw renders the
 * labels into an ARGB image and copies it into an RgbaImage, four bytes per pixel, row by row.
 */
#include "platform/TextRecognizer.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace
{
// Labels drawn as a plug-in draws them: small, light on dark, some side by side.
struct Label
{
    const char* text;
    juce::Rectangle<int> box;
};

zarn::platform::RgbaImage draw (const std::vector<Label>& labels, int width, int height, bool dark)
{
    // The true argument clears the new image before drawing.
    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (image);
        g.fillAll (dark ? juce::Colour (0xff20242a) : juce::Colours::white);
        g.setColour (dark ? juce::Colour (0xffe0e0e0) : juce::Colours::black);
        g.setFont (juce::Font (13.0f));
        for (const auto& l : labels)
            g.drawText (l.text, l.box, juce::Justification::centred);
    }
    zarn::platform::RgbaImage out;
    out.width = width;
    out.height = height;
    // The size is computed in size_t, so width × height × 4 cannot overflow int.
    out.rgba.resize ((size_t) width * (size_t) height * 4);
    const juce::Image::BitmapData bits (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto c = bits.getPixelColour (x, y);
            // A pixel starts at (y × width + x) × 4, for example x = 2, y = 1, width = 400 gives
            // 1608.
            auto* p = out.rgba.data() + ((size_t) y * (size_t) width + (size_t) x) * 4;
            p[0] = c.getRed();
            p[1] = c.getGreen();
            p[2] = c.getBlue();
            // Alpha is always set to 255, so every pixel is opaque whatever the source colour.
            p[3] = 255;
        }
    return out;
}
} // namespace

TEST (TextRecognizer, FindsSmallLabelsAsSeparatePhrasesWithTheirBoxes)
{
    ASSERT_TRUE (zarn::platform::textRecognitionAvailable());
    const std::vector<Label> labels { { "Capture Guide", { 20, 30, 120, 24 } },
                                      { "Capture Dub", { 260, 30, 120, 24 } },
                                      { "No assignment", { 20, 110, 120, 24 } },
                                      { "Dub 2", { 260, 110, 120, 24 } } };
    for (const bool dark : { true, false })
    {
        SCOPED_TRACE (dark ? "light on dark" : "dark on light");
        const auto phrases = zarn::platform::recogniseText (draw (labels, 400, 160, dark));
        for (const auto& l : labels)
        {
            SCOPED_TRACE (l.text);
            const auto it = std::find_if (phrases.begin(), phrases.end(), [&] (const auto& p) { return p.text == l.text; });
            ASSERT_NE (it, phrases.end());
            // The phrase's left, top, right and bottom edges are turned into a position and a
            // size.
            const juce::Rectangle<int> box (it->left, it->top, it->right - it->left, it->bottom - it->top);
            EXPECT_TRUE (l.box.expanded (2).contains (box)) << box.toString();
        }
    }
}

TEST (TextRecognizer, EmptyImageGivesNothing)
{
    // A default RgbaImage has no pixels, and the second image has size but no text; neither yields
    // a phrase.
    EXPECT_TRUE (zarn::platform::recogniseText ({}).empty());
    EXPECT_TRUE (zarn::platform::recogniseText (draw ({}, 120, 40, true)).empty());
}
