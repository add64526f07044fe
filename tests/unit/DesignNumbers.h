#pragma once

// The look's numbers as the design gives them, written out once as literals: tests hold
// the code to these rather than to the code's own palette, so a wrong value cannot pass
// by being compared with itself.

#include "family/FamilyPalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvane::test::design
{
struct Theme
{
    const char* name;
    bool dark;

    // The palette, in the record's order (ARGB).
    juce::uint32 background, backgroundLow, panel, veil, text, textDim, track, accent, warn, onAccent, knob, well, raised, leaf;
    float shadow;

    // The editor's main panel outline: textDim with this alpha byte.
    int mainOutlineAlpha;

    // The look-and-feel's entries of the framework's colour table, in tableIds' order.
    juce::uint32 table[12];
};

/** The colour IDs of Theme::table. The first nine are set in this order by setDark; the
    last three keep a text box being typed into readable in both themes. */
inline const int tableIds[] = {
    juce::Slider::textBoxTextColourId,
    juce::Slider::textBoxOutlineColourId,
    juce::Slider::textBoxBackgroundColourId,
    juce::Slider::textBoxHighlightColourId,
    juce::Label::textColourId,
    juce::TextEditor::textColourId,
    juce::TextEditor::backgroundColourId,
    juce::TextEditor::highlightColourId,
    juce::CaretComponent::caretColourId,
    juce::Label::backgroundWhenEditingColourId,
    juce::Label::textWhenEditingColourId,
    juce::TextEditor::highlightedTextColourId,
};

// clang-format off
inline constexpr Theme light{
    "light", false,
    //  background  backgroundLow  panel       veil        text        textDim     track
        0xFFF8F4EC, 0xFFEEE9DF,    0xFFFDFBF6, 0x00000000, 0xFF26231E, 0xFF8F897E, 0xFFE6E0D4,
    //  accent      warn           onAccent    knob        well        raised      leaf
        0xFFEF7D2D, 0xFFD8444F,    0xFFFFFFFF, 0xFFFFFFFF, 0xFFEDE8DE, 0xFFFFFFFF, 0xFF5F9A48,
    //  shadow, main panel outline alpha
        1.0f, 0x33,
    //  the colour table, in tableIds' order
    {   0xFF8F897E, 0x00000000, 0x00000000, 0x40EF7D2D, 0xFF8F897E, 0xFF26231E,
        0xFFE6E0D4, 0x4CEF7D2D, 0xFFEF7D2D, 0xFFE6E0D4, 0xFF26231E, 0xFF26231E }
};

inline constexpr Theme dark{
    "dark", true,
    //  background  backgroundLow  panel       veil        text        textDim     track
        0xFF1F1D1A, 0xFF151412,    0xFF2A2724, 0x0FFFFFFF, 0xFFEFECE6, 0xFF958E83, 0xFF3B3833,
    //  accent      warn           onAccent    knob        well        raised      leaf
        0xFFFF9447, 0xFFFF6B7A,    0xFF1F1005, 0xFFF2F3F5, 0xFF1B1A17, 0xFF403C36, 0xFF86C065,
    //  shadow, main panel outline alpha
        3.2f, 0x38,
    //  the colour table, in tableIds' order
    {   0xFF958E83, 0x00000000, 0x00000000, 0x40FF9447, 0xFF958E83, 0xFFEFECE6,
        0xFF3B3833, 0x4CFF9447, 0xFFFF9447, 0xFF3B3833, 0xFFEFECE6, 0xFFEFECE6 }
};
// clang-format on

inline const Theme& theme (bool isDark) { return isDark ? dark : light; }

/** The design's palette as the record the code uses. */
inline FamilyPalette palette (const Theme& t)
{
    FamilyPalette p;
    p.background = juce::Colour (t.background);
    p.backgroundLow = juce::Colour (t.backgroundLow);
    p.panel = juce::Colour (t.panel);
    p.veil = juce::Colour (t.veil);
    p.text = juce::Colour (t.text);
    p.textDim = juce::Colour (t.textDim);
    p.track = juce::Colour (t.track);
    p.accent = juce::Colour (t.accent);
    p.warn = juce::Colour (t.warn);
    p.onAccent = juce::Colour (t.onAccent);
    p.knob = juce::Colour (t.knob);
    p.well = juce::Colour (t.well);
    p.raised = juce::Colour (t.raised);
    p.leaf = juce::Colour (t.leaf);
    p.shadow = t.shadow;
    return p;
}

inline FamilyPalette palette (bool isDark) { return palette (theme (isDark)); }

/** The alpha byte of a drop shadow of the given weight (its factor times the theme's
    strength, at most 0.6), rounded. */
inline int shadowAlpha (const Theme& t, float factor) { return juce::roundToInt (255.0f * juce::jmin (t.shadow * factor, 0.6f)); }
} // namespace corvane::test::design
