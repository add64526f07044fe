#pragma once

#include "tools/corvane/MicSource.h"

#include <vector>

namespace corvane
{
/** The length of what Align listens to, in samples at this rate. */
int alignWindowLength (double sampleRate);

/** The decimals that print every start of alignWindowStarts() in seconds exactly: 1 for
    starts 1.5 s apart, 2 for 0.75 s, 3 for 0.375 s; at most 3 (to the millisecond) for a
    step that no decimal fraction holds. */
int alignWindowStartDecimals (double sampleRate);

/** Where each window of a search begins: windows of alignWindowLength(), half a window
    apart, that lie inside length samples; one at 0 when length is shorter than a window. */
std::vector<juce::int64> alignWindowStarts (juce::int64 length, double sampleRate);

/** The processor's Align analysis of the window at each start (looped past the end of the
    source, as Align's capture is), in the order of starts. The windows are read one at a
    time and analysed on up to as many threads as the machine has cores, each with its own
    storage: memory grows with the number of threads, not with the source's length. Fails
    when the source could not be read. */
juce::Result analyseWindows (MicSource& source, const std::vector<juce::int64>& starts, const AlignRange& range, std::vector<TorviAudioProcessor::AlignResult>& results);
} // namespace corvane
