#pragma once

// The one type family of the user interface in its named sizes and weights. The family is
// resolved once per process on first use; both deliverables draw with the same fonts.
// Message thread only (the resolution itself is safe from any thread).

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <initializer_list>

namespace ui::font
{
juce::Font pageTitle();
juce::Font title();
juce::Font wordmark();
juce::Font section();
juce::Font emphasis();
juce::Font body();
juce::Font bodyStrong();
juce::Font button();
juce::Font secondary();
juce::Font caption();
juce::Font small();
juce::Font tableHeader();
juce::Font captionStrong();
juce::Font label();
juce::Font micro();
/** JUCE's default monospaced family, 12 points, no style. */
juce::Font monospaced();

/** The resolved family that every named font uses. */
juce::String family();
/** The distinct point heights of the named fonts, largest first. */
juce::Array<int> scaleSizes();

/** The family and the installed style name for each weight (empty: the family's default). */
struct Face
{
    juce::String family;
    juce::String regular;
    juce::String medium;
    juce::String semibold;
    juce::String bold;
};

/** The families tried in order. The first four are the design's; on systems without them
    (Linux) the last one, Inter from Debian's fonts-inter, stands in. */
const juce::StringArray& wantedFamilies();

/** The first installed style (skipping italic, oblique and condensed ones) equal to one of the
    candidates, spaces and case ignored, in candidate order; empty when none is. */
juce::String matchStyle (const juce::StringArray& styles, std::initializer_list<const char*> candidates);

/** The Face for the given installed families and their styles: the first wanted family with
    a regular and a medium style, else the default sans-serif family with no styles. */
Face resolveFace (const juce::StringArray& installedFamilies,
                  const std::function<juce::StringArray (const juce::String&)>& stylesOf);

/** The process's Face, resolved from the installed fonts on first use. */
const Face& resolvedFace();

/** A font of the Face at a point height, weight (0 regular, 1 medium, 2 semibold, 3 bold)
    and kerning factor. */
juce::Font make (const Face& face, float pointHeight, int weight, float kerning);
} // namespace ui::font
