/*
 * Fills in the light and dark colour sets that the widgets paint with. Both functions assign every
 * field, because a colour left out would stay at its transparent default; a new field therefore
 * needs a value in each. Colours are written as alpha, red, green, blue.
 */
#include "family/FamilyPalette.h"

FamilyPalette FamilyPalette::light() noexcept
{
    FamilyPalette p;
    p.background = juce::Colour (0xFFF8F4EC);
    p.backgroundLow = juce::Colour (0xFFEEE9DF);
    p.panel = juce::Colour (0xFFFDFBF6);
    // Alpha 0 makes this invisible on the light theme. The dark one uses white at alpha 0x0F, 15
    // of 255 or about 6 percent.
    p.veil = juce::Colour (0x00000000);
    p.text = juce::Colour (0xFF26231E);
    p.textDim = juce::Colour (0xFF8F897E);
    p.track = juce::Colour (0xFFE6E0D4);
    p.accent = juce::Colour (0xFFEF7D2D);
    p.warn = juce::Colour (0xFFD8444F);
    p.onAccent = juce::Colour (0xFFFFFFFF);
    p.knob = juce::Colour (0xFFFFFFFF);
    p.well = juce::Colour (0xFFEDE8DE);
    p.raised = juce::Colour (0xFFFFFFFF);
    p.leaf = juce::Colour (0xFF5F9A48);
    p.shadow = 1.0f;
    return p;
}

FamilyPalette FamilyPalette::dark() noexcept
{
    FamilyPalette p;
    p.background = juce::Colour (0xFF1F1D1A);
    p.backgroundLow = juce::Colour (0xFF151412);
    p.panel = juce::Colour (0xFF2A2724);
    p.veil = juce::Colour (0x0FFFFFFF);
    p.text = juce::Colour (0xFFEFECE6);
    p.textDim = juce::Colour (0xFF958E83);
    p.track = juce::Colour (0xFF3B3833);
    p.accent = juce::Colour (0xFFFF9447);
    p.warn = juce::Colour (0xFFFF6B7A);
    p.onAccent = juce::Colour (0xFF1F1005);
    p.knob = juce::Colour (0xFFF2F3F5);
    p.well = juce::Colour (0xFF1B1A17);
    p.raised = juce::Colour (0xFF403C36);
    p.leaf = juce::Colour (0xFF86C065);
    // Shadows on a dark ground need far more weight to be seen at all.
    p.shadow = 3.2f;
    return p;
}
