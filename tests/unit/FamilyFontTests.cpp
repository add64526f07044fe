#include "family/FamilyFont.h"

#include <gtest/gtest.h>

namespace
{
// The test run pins the font folders to Debian's Inter and DejaVu packages, so this is
// the choice on every machine the tests run on.
TEST (FamilyFont, ResolvesInterInBothWeights)
{
    const auto styles = juce::Font::findAllTypefaceStyles ("Inter");
    EXPECT_TRUE (styles.contains ("Light")) << styles.joinIntoString (", ");
    EXPECT_TRUE (styles.contains ("Regular")) << styles.joinIntoString (", ");

    // The fallback where Inter is missing names these styles.
    const auto dejaVu = juce::Font::findAllTypefaceStyles ("DejaVu Sans");
    EXPECT_TRUE (dejaVu.contains ("ExtraLight")) << dejaVu.joinIntoString (", ");
    EXPECT_TRUE (dejaVu.contains ("Book")) << dejaVu.joinIntoString (", ");

    const auto light = familyFont (12.0f, true);
    const auto regular = familyFont (12.0f, false);
    EXPECT_EQ (light.getTypefaceName(), "Inter");
    EXPECT_EQ (light.getTypefaceStyle(), "Light");
    EXPECT_EQ (regular.getTypefaceStyle(), "Regular");
    EXPECT_FLOAT_EQ (light.getHeight(), 12.0f);
}

TEST (FamilyFont, TextHasAWidthAndTheTwoWeightsDiffer)
{
    const juce::String text = "Equal power";

    for (auto height : { 10.5f, 13.0f, 42.0f })
    {
        const auto light = familyFont (height, true);
        const auto regular = familyFont (height, false);

        const auto lightWidth = juce::GlyphArrangement::getStringWidth (light, text);
        const auto regularWidth = juce::GlyphArrangement::getStringWidth (regular, text);
        EXPECT_GT (lightWidth, height);
        EXPECT_GT (regularWidth, height);
        // Different faces, not one face under two names.
        EXPECT_NE (lightWidth, regularWidth);

        // The font's own metrics, which layouts sized from text width rely on.
        JUCE_BEGIN_IGNORE_DEPRECATION_WARNINGS
        EXPECT_NEAR (regular.getStringWidthFloat (text), regularWidth, 0.5f);
        JUCE_END_IGNORE_DEPRECATION_WARNINGS
        EXPECT_GT (regular.getAscent(), 0.0f);
    }
}
} // namespace
