#pragma once

#include <cstdint>
#include <vector>

/** Synthetic but realistic microphone recordings: sources (drum hits, plucked strings,
    speech-like bursts) and a second-microphone model (its own tone, room reflections,
    room noise, a fractional offset and an optional polarity inversion). Plain C++ so the
    demo generator and the tests share one definition of "a realistic pair". */
namespace corvane::signals
{
using Signal = std::vector<float>;

/** Decaying broadband noise bursts with a short pitched body, at irregular intervals
    averaging hitsPerSecond. */
Signal drumHits (double sampleRate, double seconds, double hitsPerSecond, std::uint32_t take);

/** Karplus-Strong plucked strings, strummed as chords of a few notes. */
Signal strummedStrings (double sampleRate, double seconds, std::uint32_t take);

/** Band-passed noise shaped by syllable envelopes, with formant bands that move from
    syllable to syllable and short pauses between words. */
Signal speechBursts (double sampleRate, double seconds, std::uint32_t take);

/** Sustained timbres whose every period is the same. */
enum class Timbre
{
    sawtooth,   ///< every harmonic, falling as 1/h: a synthesiser's raw oscillator
    organ,      ///< a few pure harmonics in fixed proportions, as a tonewheel organ's drawbars
    stoppedPipe ///< odd harmonics only, as an organ's stopped pipe: half a period on, the wave is upside down
};

/** A held note that repeats itself exactly every periodSamples samples, as a synthesiser,
    an organ or a DI'd instrument with a steady pitch holds it when its period is a whole
    number of samples: one band-limited period, repeated, at an RMS level of 0.2. */
Signal periodicTone (Timbre timbre, double sampleRate, int periodSamples, double seconds);

/** White noise with the given RMS level (linear). */
Signal whiteNoise (std::size_t length, float rmsLevel, std::uint32_t take);

/** x delayed by delaySamples (any sign, fractional), by Kaiser-windowed sinc
    interpolation; samples outside x count as zero. The result has x's length. */
Signal fractionalDelay (const Signal& x, double delaySamples);

/** x filtered by a symmetric (linear-phase) FIR of odd length, with the filter's own
    delay of (taps - 1) / 2 samples removed, so the result is not shifted in time. */
Signal zeroPhaseFir (const Signal& x, const std::vector<float>& taps);

/** A short linear-phase FIR that darkens a microphone: a windowed-sinc low-pass at
    cutoffHz blended with the unfiltered signal (keep = share of the dry path). */
std::vector<float> darkeningTaps (double sampleRate, double cutoffHz, float keep);

struct Reflection
{
    double delayMs;
    float gain;
};

/** x plus delayed, attenuated copies of itself. */
Signal addReflections (const Signal& x, double sampleRate, const std::vector<Reflection>& reflections);

/** The second microphone's view of a source. */
struct MicModel
{
    double offsetSamples = 0.0; ///< positive: this mic hears the source later
    bool inverted = false;
    double cutoffHz = 5000.0; ///< its tone
    std::vector<Reflection> reflections{ { 3.7, 0.35f }, { 7.9, 0.25f }, { 13.2, 0.2f } };
    double noiseBelowDb = 20.0; ///< room noise level under the source's RMS
    std::uint32_t noiseTake = 99;
};

/** The signal a second microphone records of source. */
Signal secondMic (const Signal& source, double sampleRate, const MicModel& mic);

/** Two microphones on one source: A close to it, with faint room tone; B as micB. */
struct MicPair
{
    Signal a, b;
};

MicPair recordPair (const Signal& source, double sampleRate, const MicModel& micB, double roomBelowDbA = 40.0);

/** Sum of equally long or shorter signals, as long as the longest. */
Signal mix (const std::vector<Signal>& parts);

double rms (const Signal& x);

/** Scales x so its largest magnitude is peak. */
void normalise (Signal& x, float peak);
} // namespace corvane::signals
