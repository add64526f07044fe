#pragma once

#include "plugin/AlignAnalysis.h"

namespace corvane::test
{
/** The alignment's correlations on complex transforms of the full spectrum, weighting
    every bin: the reference the analysis on real transforms must match within float
    rounding. What is read from the correlations, and the verdict, are the analysis' own. */
AlignResult referenceAlign (const float* a, const float* b, int length, double fs);
} // namespace corvane::test
