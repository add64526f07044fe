#pragma once

#include "plugin/PluginProcessor.h"

namespace corvane::test
{
/** The alignment analysis on three complex transforms of the full spectrum, weighting
    every bin: the reference the analysis on real transforms must match within float
    rounding. The verdict is the processor's own. */
TorviAudioProcessor::AlignResult referenceAlign (const float* a, const float* b, int length, double fs);
} // namespace corvane::test
