/*
 * Picks the interface typeface once and builds every named text style from it. resolveFace walks a
 * fixed preference list of families and keeps the first installed one that has both a regular and
 * a medium style. It fills semibold and bold from the closest style names, falling back to medium;
 * when no family qualifies it uses the default sans serif with no style names. resolvedFace caches
 * that choice in a function-local static, and make maps a weight index to one of the four style
 * names to build a font at a point height with optional extra kerning.
 */
#include "shared/Fonts.h"

namespace ui::font
{
namespace
{
// The values index the style array in make, in the same order: regular, medium, semibold, bold.
enum Weight : int
{
    regular = 0,
    medium = 1,
    semibold = 2,
    bold = 3
};

juce::String withoutSpaces (const juce::String& s) { return s.removeCharacters (" "); }

juce::Font named (float pointHeight, int weight, float kerning) { return make (resolvedFace(), pointHeight, weight, kerning); }
} // namespace

const juce::StringArray& wantedFamilies()
{
    static const juce::StringArray families { "Avenir Next", "Avenir", "Futura PT", "Futura", "Inter" };
    return families;
}

// Candidates are tried in order, so an earlier candidate wins over the order of the installed
// styles. Spaces and case are ignored, so "DemiBold" matches "Demi Bold", and italic, oblique or
// condensed styles are never picked. Returns empty when nothing matches.
juce::String matchStyle (const juce::StringArray& styles, std::initializer_list<const char*> candidates)
{
    for (const auto* candidate : candidates)
    {
        const auto key = withoutSpaces (candidate);
        for (const auto& style : styles)
        {
            if (style.containsIgnoreCase ("Italic") || style.containsIgnoreCase ("Oblique")
                || style.containsIgnoreCase ("Condensed"))
                continue;
            if (withoutSpaces (style).equalsIgnoreCase (key))
                return style;
        }
    }
    return {};
}

Face resolveFace (const juce::StringArray& installedFamilies,
                  const std::function<juce::StringArray (const juce::String&)>& stylesOf)
{
    for (const auto& wanted : wantedFamilies())
    {
        // The family name must match exactly, including case.
        if (! installedFamilies.contains (wanted, false))
            continue;
        const auto styles = stylesOf (wanted);
        Face face;
        face.family = wanted;
        face.regular = matchStyle (styles, { "Regular", "Roman", "Book", "Plain" });
        face.medium = matchStyle (styles, { "Medium" });
        face.semibold = matchStyle (styles, { "Demi Bold", "DemiBold", "Semibold", "Medium" });
        face.bold = matchStyle (styles, { "Bold", "Heavy", "Demi Bold", "Medium" });
        // A family without both a regular and a medium style is skipped in favour of the next one
        // in the list.
        if (face.regular.isEmpty() || face.medium.isEmpty())
            continue;
        if (face.semibold.isEmpty())
            face.semibold = face.medium;
        if (face.bold.isEmpty())
            face.bold = face.medium;
        return face;
    }
    return { juce::Font::getDefaultSansSerifFontName(), {}, {}, {}, {} };
}

const Face& resolvedFace()
{
    // Initialised on the first call only; later calls return the same face without querying the
    // installed fonts again.
    static const Face face = resolveFace (juce::Font::findAllTypefaceNames(),
                                          [] (const juce::String& f) { return juce::Font::findAllTypefaceStyles (f); });
    return face;
}

juce::Font make (const Face& face, float pointHeight, int weight, float kerning)
{
    const juce::String* styles[] = { &face.regular, &face.medium, &face.semibold, &face.bold };
    // Weights outside 0 to 3 are clamped. An empty style name, as in the default face, falls back
    // to the family's plain font.
    const auto& style = *styles[juce::jlimit (0, 3, weight)];
    juce::Font f = style.isNotEmpty() ? juce::Font (face.family, style, pointHeight)
                                      : juce::Font (face.family, pointHeight, juce::Font::plain);
    // The size is set again as a point height, so every style gets the same point size whichever
    // constructor built it.
    f = f.withPointHeight (pointHeight);
    if (kerning != 0.0f)
        f = f.withExtraKerningFactor (kerning);
    return f;
}

juce::Font pageTitle() { return named (26.0f, bold, -0.015f); }
juce::Font title() { return named (17.0f, bold, -0.01f); }
juce::Font wordmark() { return named (17.0f, bold, -0.01f); }
juce::Font section() { return named (17.0f, semibold, 0.0f); }
juce::Font emphasis() { return named (15.0f, semibold, 0.0f); }
juce::Font body() { return named (14.0f, regular, 0.0f); }
juce::Font bodyStrong() { return named (14.0f, semibold, 0.0f); }
juce::Font button() { return named (14.0f, semibold, 0.0f); }
juce::Font secondary() { return named (13.0f, regular, 0.0f); }
juce::Font caption() { return named (13.0f, regular, 0.0f); }
juce::Font small() { return named (13.0f, semibold, 0.0f); }
juce::Font tableHeader() { return named (12.0f, semibold, 0.0f); }
juce::Font captionStrong() { return named (12.0f, semibold, 0.0f); }
juce::Font label() { return named (11.0f, bold, 0.12f); }
juce::Font micro() { return named (11.0f, bold, 0.12f); }

juce::Font monospaced()
{
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::plain).withPointHeight (12.0f);
}

juce::String family() { return resolvedFace().family; }

// The distinct point heights used by the styles above, largest first.
juce::Array<int> scaleSizes() { return { 26, 17, 15, 14, 13, 12, 11 }; }
} // namespace ui::font
