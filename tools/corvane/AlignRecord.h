#pragma once

#include <juce_core/juce_core.h>

namespace corvane
{
/** One microphone B measured against A: everything 'corvane align' reports about it, as
    text or as a JSON line, and what 'corvane render --settings' reads back. */
struct AlignRecord
{
    juce::String file;     ///< B as the user wrote it; A for a stereo file holding both
    juce::String error;    ///< why B could not be measured; empty when Align ran
    bool ok = false;       ///< Align found a result
    juce::String sentence; ///< Align's sentence, word for word
    float offsetMs = 0.0f; ///< the B offset applied; negative delays A
    bool flip = false;
    double clarity = 0.0; ///< 0 when there was no match to judge
    /// The next best match's height over the best's; 0 when there was none to weigh.
    double rivalRatio = 0.0;
    /// Where the next best match lies, as a B offset in ms counted from the best's.
    float rivalMs = 0.0f;
    double sampleRate = 0.0;

    bool measured() const noexcept { return error.isEmpty(); }
};

/** The measurement line: "offset -0.73 ms, flip on, clarity 23.4". */
juce::String offsetLine (const AlignRecord& record);

/** What Align said: the sentence and the measurement line for a result; for a refusal
    the sentence, then "clarity N" when there was a match to judge, followed by
    ", rival at +4.00 ms, 0.97 of the peak" when a next best match was weighed against it.
    Lines end in '\n'. */
juce::String resultLines (const AlignRecord& record);

/** The record as one JSON object on one line (no newline): "file", "sentence", "ok",
    "offset_ms", "flip", "clarity", "rival_ms", "rival_ratio", "sample_rate" and "error";
    a value that was not measured is null. */
juce::String toJsonLine (const AlignRecord& record);

/** Reads a line written by toJsonLine back. */
juce::Result fromJsonLine (const juce::String& line, AlignRecord& record);
} // namespace corvane
