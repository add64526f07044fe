#pragma once

#include "tools/corvane/AlignRecord.h"
#include "tools/corvane/MicSource.h"

#include <vector>

namespace corvane
{
/** The picture of one B's alignment, drawn with the software renderer (no display is
    needed) at this size. */
constexpr int reportWidth = 1600, reportHeight = 1000;

/** Where the picture of B (as the user wrote it; empty: A is stereo) goes: OUT itself for
    one B, else OUT's name with "-" and B's file name before ".png". */
juce::File reportFileFor (const juce::String& reportPath, const juce::String& pathB, bool severalB);

/** Reads the chosen window of the search again and draws it: A and B around its loudest
    hit, before and after the offset and polarity; the correlation over the search with
    the answer, the rival and the range marked; the blend's third-octave spectrum as it was
    and aligned; and, given every window of a scan, the offset of each over time. Writes a
    PNG to out. */
juce::Result writeReport (MicSource& source, const AlignRecord& chosen, const std::vector<AlignRecord>& scan, const AlignRange& range, const juce::File& out);
} // namespace corvane
