#pragma once

#include <juce_graphics/juce_graphics.h>

/** The family typeface at the given height, in its light or its regular weight.

    "Helvetica Neue" where it is installed; otherwise "Inter" (Light/Regular), then
    "DejaVu Sans" (ExtraLight/Book), then the framework's default typeface. A typeface
    the system lacks would be drawn with a fallback but measured as zero wide, so the
    choice is made from the typefaces that are really there, once per process.
*/
juce::Font familyFont (float height, bool light);
