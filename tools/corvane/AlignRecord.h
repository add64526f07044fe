#pragma once

#include "plugin/AlignAnalysis.h"

#include <juce_core/juce_core.h>

#include <optional>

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
    double coherence = 0.0; ///< how much of B is A, 0 ... 1; with the clarity, 0 when not judged
    /// The offset found, as offsetMs counts it, also when it lies beyond the range and the
    /// result is refused; none when no match was found.
    std::optional<float> measuredOffsetMs;
    juce::String decidedBy;                     ///< the test that refused the result, empty when none did
    AlignResult::Margins margins{};             ///< each test's measure over its threshold, 0 where not reached
    BandPhase bandPhase;                        ///< the band-phase correction applied with the offset; empty for none
    double rangeMs = AlignRange{}.correctionMs; ///< how far an offset was accepted either way
    double sampleRate = 0.0;
    double startSeconds = 0.0; ///< where the window Align listened to begins
    int startDecimals = 1;     ///< the decimals its start is printed with: as many as the search's step needs
    bool windowChosen = false; ///< the window was chosen by a search among several
    /// In a line of every window of a search: whether it is the window the search chose.
    std::optional<bool> chosen;

    bool measured() const noexcept { return error.isEmpty(); }
};

/** The measurement line: "offset -0.73 ms, flip on, clarity 23.4, coherence 0.91", and
    with a band-phase correction ", band phase B 61.2 Hz Q 0.71, A 180.0 Hz Q 0.50". */
juce::String offsetLine (const AlignRecord& record);

/** What Align said: the sentence and the measurement line for a result; for a refusal
    the sentence, then "clarity N, coherence C" when there was a match to judge, followed by
    ", rival at +4.00 ms, 0.97 of the peak" when a next best match was weighed against it.
    A window chosen by a search is named on the second line: "from 12.0 s".
    Lines end in '\n'. */
juce::String resultLines (const AlignRecord& record);

/** One window of a scan on one line: "12.0 s: " and what Align said there, its lines
    joined by "; ". */
juce::String scanLine (const AlignRecord& record);

/** The warning for results that differ from window to window, naming two windows:
    "the offset moves: from -0.73 ms at 0.0 s to -1.10 ms at 95.0 s". */
juce::String offsetMovesLine (const AlignRecord& from, const AlignRecord& to);

/** The record as one JSON object on one line (no newline): "file", "sentence", "ok",
    "offset_ms", "measured_offset_ms", "range_ms", "flip", "clarity", "coherence", "rival_ms",
    "rival_ratio", "decided_by" (the test that refused), "margins" (an object: each test's
    measure over its threshold), "sample_rate", "start_s", "band_phase" (an array of the
    sections, each {"path": "a" or "b", "hz", "q"}, the numbers in full; null for none),
    "chosen" (only for a line of every window of a search) and "error"; a value that was
    not measured is null. */
juce::String toJsonLine (const AlignRecord& record);

/** The lines of a file of toJsonLine's lines, empty ones left out; fails for bytes that
    are not UTF-8 text, which no such file holds. */
juce::Result splitJsonLines (const juce::MemoryBlock& bytes, juce::StringArray& lines);

/** Reads a line written by toJsonLine back; a "band_phase" that is not a correction
    valid at the line's rate fails it. */
juce::Result fromJsonLine (const juce::String& line, AlignRecord& record);
} // namespace corvane
