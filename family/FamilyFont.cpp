/*
 * Builds fonts from a name and style picked out of the installed typefaces. The pick is kept in a
 * function-local static, so a typeface installed while the process runs is not noticed until the
 * next start.
 */
#include "family/FamilyFont.h"

namespace
{
struct FontChoice
{
    juce::String name, lightStyle, regularStyle;
};

FontChoice chooseFont()
{
    const auto installed = juce::Font::findAllTypefaceNames();

    const FontChoice candidates[] = { { "Helvetica Neue", "Light", "Regular" },
                                      { "Inter", "Light", "Regular" },
                                      { "DejaVu Sans", "ExtraLight", "Book" } };

    for (const auto& candidate : candidates)
        if (installed.contains (candidate.name))
            return candidate;

    return {};
}

const FontChoice& fontChoice()
{
    static const FontChoice choice = chooseFont();
    return choice;
}
} // namespace

juce::Font familyFont (float height, bool light)
{
    const auto& choice = fontChoice();
    auto options = juce::FontOptions().withHeight (height);

    // An empty name means that no candidate is installed; the options then carry only the height.
    if (choice.name.isNotEmpty())
        options = options.withName (choice.name).withStyle (light ? choice.lightStyle : choice.regularStyle);

    return juce::Font (options);
}
