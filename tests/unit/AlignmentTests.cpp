#include "tests/ProcessorTestHook.h"
#include "tests/reference/ReferenceAlign.h"
#include "tests/unit/ProcessorRig.h"
#include "tests/unit/WorkerWatch.h"
#include "tests/helpers/BandBound.h"
#include "tools/corvane/SignalKit.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <optional>
#include <cstring>
#include <thread>

using namespace corvane::test;
using Set = juce::AudioChannelSet;
using Worker = TorviAudioProcessor::AlignWorker;

namespace
{
// Broadband noise with a hit every 100 ms: a clear, unambiguous correlation peak.
Signal source (int length, int take)
{
    auto s = noise (length, take, 0.2f);
    for (int i = 0; i < length; ++i)
        s[(size_t) i] *= 0.2f + 0.8f * std::exp (-static_cast<float> (i % 4800) / 600.0f);
    return s;
}

Signal shifted (const Signal& s, int samples)
{
    Signal out (s.size(), 0.0f);
    for (size_t i = 0; i < s.size(); ++i)
    {
        const auto from = (long) i - samples;
        if (from >= 0 && from < (long) s.size())
            out[i] = s[(size_t) from];
    }
    return out;
}

AlignResult analyse (const Signal& a, const Signal& b, double fs)
{
    return AlignAnalysis::analyse (a.data(), b.data(), static_cast<int> (a.size()), fs);
}

namespace kit = corvane::signals;
constexpr double pi = 3.14159265358979323846;

int threeSeconds (double fs) { return juce::jmin (static_cast<int> (fs * 3.0), TorviAudioProcessor::maxCaptureSamples); }

/** A bass line as a DI records it: plucked notes of one to two times noteSeconds, rich in
    harmonics whose upper ones die away first. */
Signal bassLine (double fs, double noteSeconds, std::uint32_t take)
{
    juce::Random random (take);
    const double notes[] = { 41.2, 49.0, 55.0, 61.7, 65.4, 73.4, 82.4, 98.0 };
    Signal out ((size_t) threeSeconds (fs));

    for (size_t start = 0; start < out.size();)
    {
        const double f0 = notes[random.nextInt (8)];
        const auto length = (size_t) (fs * noteSeconds * (1.0 + random.nextDouble()));
        const auto release = (size_t) (0.01 * fs);

        // Each harmonic is a decaying phasor: one complex product per sample.
        std::vector<std::complex<double>> z, step;
        for (int h = 1; h * f0 < 4000.0; ++h)
        {
            z.push_back (std::polar (1.0 / h, 2.0 * pi * random.nextDouble()));
            step.push_back (std::polar (std::exp (-(2.0 + 0.4 * h) / fs), 2.0 * pi * h * f0 / fs));
        }

        for (size_t i = 0; i < length && start + i < out.size(); ++i)
        {
            double v = 0.0;
            for (size_t h = 0; h < z.size(); ++h)
            {
                v += z[h].imag();
                z[h] *= step[h];
            }
            const double attack = juce::jmin (1.0, static_cast<double> (i) / (0.004 * fs));
            const double end = juce::jmin (1.0, static_cast<double> (length - i) / static_cast<double> (release));
            out[start + i] = static_cast<float> (0.3 * attack * end * v);
        }
        start += length;
    }
    return out;
}

/** A sung vowel "ah" on notes held for one to one and a half times noteSeconds, with a
    5 Hz vibrato of the given depth: harmonics of the sliding pitch, weighted by the vowel's
    three formants. The longer the notes and the shallower the vibrato, the less clear the
    correlation. */
Signal sungVowel (double fs, double noteSeconds, double vibrato, std::uint32_t take)
{
    juce::Random random (take);
    const double notes[] = { 196.0, 220.0, 246.9, 261.6, 293.7 };
    const double formants[][2] = { { 700.0, 130.0 }, { 1220.0, 70.0 }, { 2600.0, 160.0 } };
    Signal out ((size_t) threeSeconds (fs));

    for (size_t start = 0; start < out.size();)
    {
        const double f0 = notes[random.nextInt (5)];
        const auto length = (size_t) (fs * noteSeconds * (1.0 + 0.5 * random.nextDouble()));
        const double vibratoPhase = 2.0 * pi * random.nextDouble();
        std::vector<double> phase (40);
        for (auto& ph : phase)
            ph = 2.0 * pi * random.nextDouble();

        for (size_t i = 0; i < length && start + i < out.size(); ++i)
        {
            const double t = static_cast<double> (i) / fs;
            const double f = f0 * (1.0 + vibrato * std::sin (2.0 * pi * 5.0 * t + vibratoPhase));
            double v = 0.0;
            for (int h = 1; h <= 40 && h * f < 5000.0; ++h)
            {
                phase[(size_t) h - 1] += 2.0 * pi * h * f / fs;
                double envelope = 0.0;
                for (const auto& formant : formants)
                {
                    const double x = (h * f - formant[0]) / (0.5 * formant[1]);
                    envelope += 1.0 / std::sqrt (1.0 + x * x);
                }
                v += envelope / h * std::sin (phase[(size_t) h - 1]);
            }
            const double swell = juce::jmin (1.0, t / 0.08) * juce::jmin (1.0, (static_cast<double> (length - i) / fs) / 0.06);
            out[start + i] = static_cast<float> (0.2 * swell * v);
        }
        start += length + (size_t) (0.1 * fs); // a breath between notes
    }
    return out;
}

/** A diffuse room: a dense cloud of reflections over 150 ms, decaying with the given RT60,
    whose energy sits the given number of decibels under the direct sound. */
Signal inRoom (const Signal& x, double fs, double rt60, double belowDirectDb, std::uint32_t take)
{
    juce::Random random (take);
    struct Tap
    {
        size_t delay;
        double gain;
    };
    std::vector<Tap> taps;
    double energy = 0.0;
    for (int j = 0; j < 200; ++j)
    {
        // Reflections grow denser with time, as in a real room.
        const double t = 0.002 + 0.148 * std::sqrt (random.nextDouble());
        const double g = (random.nextBool() ? 1.0 : -1.0) * std::pow (10.0, -3.0 * t / rt60);
        taps.push_back ({ (size_t) (t * fs), g });
        energy += g * g;
    }
    const double scale = std::pow (10.0, -belowDirectDb / 20.0) / std::sqrt (energy);

    Signal out (x);
    for (const auto& tap : taps)
        for (size_t i = tap.delay; i < out.size(); ++i)
            out[i] += static_cast<float> (tap.gain * scale) * x[i - tap.delay];
    return out;
}

/** x with white noise 20 dB under its level. */
Signal withNoise (const Signal& x, std::uint32_t take)
{
    const auto hiss = kit::whiteNoise (x.size(), static_cast<float> (0.1 * kit::rms (x)), take);
    Signal out (x);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] += hiss[i];
    return out;
}

/** A guitar-amp speaker as a microphone hears it: soft clipping, then a fourth-order
    low-pass at 2.5 kHz, run forwards and backwards so it adds no delay of its own and the
    pair's true offset stays the one the test sets. */
Signal throughAmp (const Signal& x, double fs)
{
    const double w = 2.0 * pi * 2500.0 / fs, alpha = std::sin (w) / (2.0 * 0.707), a0 = 1.0 + alpha;
    const double b0 = (1.0 - std::cos (w)) / 2.0 / a0, b1 = (1.0 - std::cos (w)) / a0, a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
    const auto lowPass = [&] (Signal& s)
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (auto& v : s)
        {
            const double y = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = static_cast<float> (y);
        }
    };

    Signal out (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = static_cast<float> (std::tanh (3.0 * x[i]) / 3.0);
    lowPass (out);
    std::reverse (out.begin(), out.end());
    lowPass (out);
    std::reverse (out.begin(), out.end());
    return out;
}

Signal inverted (const Signal& x, bool invert) { return invert ? scaled (x, -1.0f) : x; }

bool waitForIdle (TorviAudioProcessor& p)
{
    return pumpMessagesUntil ([&]
                              { return p.alignView().state == TorviAudioProcessor::alignIdle; },
                              10000);
}

// Records the order of gestures and changes the host would see.
struct GestureLog final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float) override { events.add ("set " + id (p, index)); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* p, int index) override { events.add ("begin " + id (p, index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* p, int index) override { events.add ("end " + id (p, index)); }

    static juce::String id (juce::AudioProcessor* p, int index)
    {
        auto* param = dynamic_cast<juce::AudioProcessorParameterWithID*> (p->getParameters()[index]);
        return param != nullptr ? param->paramID : juce::String (index);
    }

    juce::StringArray events;
};
} // namespace

TEST (AlignAnalysis, MeasuresOffsetAndPolarity)
{
    struct Case
    {
        double fs;
        double lag; // B later than A by this many samples
        float sign; // B's polarity against A
        const char* start;
        bool flip;
    };
    const Case cases[] = {
        { 48000.0, 24, 1.0f, "Delayed A by 0.50 ms", false },
        { 48000.0, -24, 1.0f, "Delayed B by 0.50 ms", false },
        { 48000.0, 0, -1.0f, "Already aligned, flipped B polarity", true },
        { 48000.0, 0, 1.0f, "Already aligned", false },
        { 48000.0, 35, -1.0f, "Delayed A by 0.73 ms, flipped B polarity", true },
        { 44100.0, 439, 1.0f, "Delayed A by 9.95 ms", false },
        { 96000.0, -958, -1.0f, "Delayed B by 9.98 ms, flipped B polarity", true },
        { 192000.0, 96, 1.0f, "Delayed A by 0.50 ms", false },
        // Between samples: the refinement must move the peak by the right amount and way.
        { 48000.0, 24.4, 1.0f, "Delayed A by 0.51 ms", false },
        { 48000.0, -24.4, -1.0f, "Delayed B by 0.51 ms, flipped B polarity", true },
        { 44100.0, 100.5, 1.0f, "Delayed A by 2.28 ms", false },
    };

    for (const auto& c : cases)
    {
        const auto a = source (threeSeconds (c.fs), 21);
        const auto b = scaled (kit::fractionalDelay (a, c.lag), c.sign);
        const auto r = analyse (a, b, c.fs);

        EXPECT_TRUE (r.ok) << c.fs << " Hz, lag " << c.lag;
        EXPECT_EQ (r.flip, c.flip);
        EXPECT_NEAR (r.offsetMs, -c.lag / c.fs * 1000.0, 0.12 / c.fs * 1000.0) << c.fs << " Hz, lag " << c.lag;
        EXPECT_TRUE (r.message.startsWith (c.start)) << r.message;
        EXPECT_TRUE (r.message.endsWith (" (confidence high)")) << r.message;
    }
}

TEST (AlignAnalysis, StorageKeptBetweenAnalysesChangesNoResult)
{
    // One storage through analyses of other sizes and rates, and of shorter captures in
    // the same transform size, after louder ones: each must give, bit for bit, what an
    // analysis in storage of its own gives.
    struct Case
    {
        double fs;
        double seconds;
        double lag;
        float gain;
    };
    const Case cases[] = {
        { 48000.0, 3.0, 24, 1.0f },
        { 48000.0, 2.8, -31, 0.1f },
        { 192000.0, 3.0, 96, 1.0f },
        { 48000.0, 1.0, 7, -0.5f },
        { 48000.0, 3.0, 0, 0.00001f },
        { 44100.0, 3.0, 100.5, 1.0f },
    };

    AlignAnalysis::Storage storage;
    for (const auto& c : cases)
    {
        const auto length = juce::jmin (static_cast<int> (c.fs * c.seconds), TorviAudioProcessor::maxCaptureSamples);
        const auto a = scaled (source (length, 8), c.gain);
        const auto b = kit::fractionalDelay (a, c.lag);
        const auto kept = AlignAnalysis::analyse (a.data(), b.data(), length, c.fs, storage);
        const auto own = AlignAnalysis::analyse (a.data(), b.data(), length, c.fs);

        EXPECT_EQ (kept.message, own.message) << c.fs << " Hz, " << c.seconds << " s";
        EXPECT_EQ (kept.ok, own.ok);
        EXPECT_EQ (kept.offsetMs, own.offsetMs);
        EXPECT_EQ (kept.flip, own.flip);
        EXPECT_EQ (kept.peakRatio, own.peakRatio);
        EXPECT_EQ (kept.rivalRatio, own.rivalRatio);
        EXPECT_EQ (kept.rivalMs, own.rivalMs);
    }
}

TEST (AlignAnalysis, MatchesTheAnalysisOnComplexTransforms)
{
    // Real transforms of half the spectrum must find what complex transforms of all of it
    // find, to within float rounding: the same verdict and sentence, the same offset,
    // clarity and rival to a few parts in a million.
    struct Case
    {
        const char* name;
        double fs;
        Signal a, b;
    };
    const auto hits = source (threeSeconds (48000.0), 31);
    const auto bass = bassLine (44100.0, 0.4, 32);
    const auto vowel = sungVowel (96000.0, 0.8, 0.01, 33);
    const auto drums = kit::drumHits (192000.0, 3.0, 4.0, 34);
    const auto noiseA = noise (threeSeconds (48000.0), 35), noiseB = noise (threeSeconds (48000.0), 36);
    kit::MicModel late;
    late.offsetSamples = 150.0;
    late.reflections.clear();
    const auto held = kit::recordPair (kit::periodicTone (kit::Timbre::sawtooth, 48000.0, 192, 3.0), 48000.0, late);
    const Case cases[] = {
        { "hits, B later", 48000.0, hits, kit::fractionalDelay (hits, 24.4) },
        { "hits, B earlier and inverted", 48000.0, hits, scaled (kit::fractionalDelay (hits, -137.3), -1.0f) },
        { "bass through an amp", 44100.0, bass, throughAmp (kit::fractionalDelay (bass, 61.7), 44100.0) },
        { "vowel in a room", 96000.0, vowel, withNoise (inRoom (kit::fractionalDelay (vowel, -300.2), 96000.0, 0.4, 6.0, 37), 38) },
        { "drums", 192000.0, drums, kit::fractionalDelay (drums, 1500.6) },
        { "unrelated noise", 48000.0, noiseA, noiseB },
        { "at the edge of the range", 48000.0, hits, kit::fractionalDelay (hits, 479.0) },
        { "a held note and its rival a period away", 48000.0, held.a, held.b },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto length = static_cast<int> (juce::jmin (c.a.size(), c.b.size()));
        const auto expected = referenceAlign (c.a.data(), c.b.data(), length, c.fs);
        const auto r = AlignAnalysis::analyse (c.a.data(), c.b.data(), length, c.fs);

        EXPECT_EQ (r.message, expected.message);
        EXPECT_EQ (r.ok, expected.ok);
        EXPECT_EQ (r.flip, expected.flip);
        EXPECT_NEAR (r.offsetMs, expected.offsetMs, 1.0e-4f);
        EXPECT_NEAR (r.peakRatio, expected.peakRatio, 1.0e-5 * expected.peakRatio);
        EXPECT_NEAR (r.rivalRatio, expected.rivalRatio, 1.0e-5);
        EXPECT_EQ (r.rivalMs, expected.rivalMs);
    }
}

TEST (AlignAnalysis, Refusals)
{
    const int length = 144000;
    const auto a = source (length, 22);

    struct Case
    {
        const char* name;
        Signal b;
        juce::String message;
    };
    const juce::String tooQuiet = "Signal too quiet. Play the source while aligning.";
    const juce::String unclear = "No clear match found. Try a section with sharper hits.";
    const juce::String outOfRange = "Offset is beyond +/-10 ms, so Corvane can't correct it.";
    const juce::String bSilent = "Mic B is silent. Check the side chain, or the right channel of a stereo track.";
    const Signal dcA = constant (length, 0.5f);
    const Case cases[] = {
        { "silent B", constant (length, 0.0f), bSilent },
        { "quiet B", scaled (a, 1.0e-4f), bSilent },
        { "B a DC offset alone", constant (length, 0.25f), bSilent },
        { "unrelated B", source (length, 23), unclear },
        { "edge of the window", shifted (a, 479), outOfRange + " (B is 10.0 ms late)" },
    };

    for (const auto& c : cases)
    {
        const auto r = analyse (a, c.b, 48000.0);
        EXPECT_FALSE (r.ok) << c.name;
        EXPECT_EQ (r.message, c.message) << c.name;
        EXPECT_EQ (r.offsetMs, 0.0f) << c.name;
        EXPECT_FALSE (r.flip) << c.name;
    }

    const auto silentA = analyse (constant (length, 0.0f), a, 48000.0);
    EXPECT_EQ (silentA.message, tooQuiet);
    EXPECT_EQ (analyse (dcA, constant (length, -0.5f), 48000.0).message, tooQuiet) << "DC in both mics is silence";

    // Beyond 10 ms the match is refused, saying how far it lies; B early as well as late.
    for (const int lag : { 600, -720 })
    {
        const auto far = analyse (a, shifted (a, lag), 48000.0);
        EXPECT_FALSE (far.ok);
        const auto ms = juce::String (std::abs (lag) / 48.0, 1);
        EXPECT_EQ (far.message, outOfRange + " (B is " + ms + " ms " + (lag > 0 ? "late)" : "early)"));
        ASSERT_TRUE (far.measuredOffsetMs.has_value());
        EXPECT_NEAR (*far.measuredOffsetMs, -lag / 48.0, 0.03);
    }
}

TEST (AlignAnalysis, VerdictThresholds)
{
    struct Case
    {
        double coherence;
        double ratio;
        int lag;
        double rivalRatio; // at 2 ms (96 samples) from the peak
        bool ok;
        juce::String message;
    };
    const juce::String unclear = "No clear match found. Try a section with sharper hits.";
    const juce::String outOfRange = "Offset is beyond +/-10 ms, so Corvane can't correct it.";
    const Case cases[] = {
        // Relatedness, by coherence, however sharp the peak.
        { 0.199, 500.0, 10, 0.0, false, unclear },
        { 0.2, 500.0, 10, 0.0, true, "Delayed A by 0.21 ms (confidence medium)" },
        { 0.499, 500.0, 10, 0.0, true, "Delayed A by 0.21 ms (confidence medium)" },
        { 0.5, 500.0, 10, 0.0, true, "Delayed A by 0.21 ms (confidence high)" },
        // Precision, by the peak's clarity.
        { 0.9, 2.499, 0, 0.0, false, unclear },
        { 0.9, 2.5, 10, 0.0, true, "Delayed A by 0.21 ms (confidence medium)" },
        { 0.9, 7.999, -10, 0.0, true, "Delayed B by 0.21 ms (confidence medium)" },
        { 0.9, 8.0, 10, 0.0, true, "Delayed A by 0.21 ms (confidence high)" },
        // The range, judged after relatedness and clarity.
        { 0.9, 50.0, 478, 0.0, true, "Delayed A by 9.96 ms (confidence high)" },
        { 0.9, 50.0, 479, 0.0, false, outOfRange + " (B is 10.0 ms late)" },
        { 0.9, 50.0, -479, 0.0, false, outOfRange + " (B is 10.0 ms early)" },
        { 0.9, 50.0, 1501, 0.0, false, outOfRange + " (B is 31.3 ms late)" },
        // At the search's edge the match may lie further out: how far is not said.
        { 0.9, 50.0, 1918, 0.0, false, outOfRange + " (B is 40.0 ms late)" },
        { 0.9, 50.0, 1919, 0.0, false, outOfRange },
        { 0.9, 50.0, -1919, 0.0, false, outOfRange },
        { 0.9, 2.0, 479, 0.0, false, unclear },
        { 0.1, 50.0, 479, 0.0, false, unclear },
        // A rival counts when the peak stands less than 0.9 mean magnitudes beyond its
        // lobe above it; here that mean is a tenth of the peak.
        { 0.9, 10.0, 10, 0.909, true, "Delayed A by 0.21 ms (confidence high)" },
        { 0.9, 10.0, 10, 0.911, false, unclear },
        { 0.9, 50.0, 479, 0.99, false, unclear }, // before the range
    };

    for (const auto& c : cases)
    {
        AlignAnalysis::Findings found;
        found.rmsA = found.rmsB = 0.1;
        found.coherence = c.coherence;
        found.ratio = c.ratio;
        found.peakLag = found.lag = c.lag;
        found.rivalRatio = c.rivalRatio;
        found.rivalLag = c.lag - 96;
        found.floorRatio = 0.1;
        const auto r = AlignAnalysis::conclude (found, 48000.0);
        const auto what = juce::String (c.coherence) + " " + juce::String (c.ratio) + " " + juce::String (c.lag) + " " + juce::String (c.rivalRatio);
        EXPECT_EQ (r.ok, c.ok) << what;
        EXPECT_EQ (r.message, c.message) << what;
        EXPECT_EQ (r.coherence, c.coherence) << what;

        // The rival is reported once the pair was related and its peak clear enough to
        // weigh it against: where it lies as a B offset, counted from the answer's.
        const bool weighed = c.coherence >= 0.2 && c.ratio >= 2.5 && c.rivalRatio > 0.0;
        EXPECT_EQ (r.rivalRatio, weighed ? c.rivalRatio : 0.0) << what;
        EXPECT_EQ (r.rivalMs, weighed ? 2.0f : 0.0f) << what;
    }

    // Tiny offsets read as aligned but still carry the measured value.
    AlignAnalysis::Findings small;
    small.rmsA = small.rmsB = 0.1;
    small.coherence = 0.9;
    small.ratio = 16.0;
    small.delta = -0.2;
    small.sign = -1.0f;
    const auto tiny = AlignAnalysis::conclude (small, 48000.0);
    EXPECT_EQ (tiny.message, "Already aligned, flipped B polarity (confidence high)");
    EXPECT_NEAR (tiny.offsetMs, 0.2 / 48.0, 1.0e-6);
    EXPECT_TRUE (tiny.flip);

    // Silence is refused before anything else is looked at; B alone silent is named.
    AlignAnalysis::Findings silent = small;
    silent.rmsB = 0.0000999;
    EXPECT_EQ (AlignAnalysis::conclude (silent, 48000.0).message, "Mic B is silent. Check the side chain, or the right channel of a stereo track.");
    silent.rmsA = 0.0000999;
    EXPECT_EQ (AlignAnalysis::conclude (silent, 48000.0).message, "Signal too quiet. Play the source while aligning.");
}

TEST (AlignAnalysis, SustainedTonesAlignWithinOneSample)
{
    // Two mics of one sustained, tonal source measure a less clear peak than hits do, yet
    // the measurement is right and must be reported.
    enum Kind
    {
        bass,
        vowel
    };
    struct Case
    {
        Kind kind;
        double fs, lag;
        bool invert;
        double noteSeconds, vibrato;
    };
    const Case cases[] = {
        { bass, 44100.0, 37.3, false, 0.25, 0.0 },
        { bass, 48000.0, -121.6, true, 0.5, 0.0 },
        { bass, 96000.0, 250.45, false, 1.0, 0.0 },
        { bass, 44100.0, 37.3, false, 1.45, 0.0 }, // R about 8.6
        { vowel, 44100.0, 88.7, true, 2.0, 0.01 }, // R about 9.5
        { vowel, 48000.0, 130.25, false, 0.8, 0.03 },
        { vowel, 48000.0, -57.6, false, 2.0, 0.03 },
        { vowel, 96000.0, 402.8, true, 2.0, 0.01 }, // R about 9.9
    };

    for (const auto& c : cases)
    {
        const auto take = static_cast<std::uint32_t> (c.fs) + static_cast<std::uint32_t> (c.kind);
        Signal a, b;
        if (c.kind == bass)
        {
            // The DI against a mic on the amp's speaker in a room.
            const auto di = bassLine (c.fs, c.noteSeconds, take);
            a = withNoise (di, take + 1);
            b = withNoise (inverted (kit::fractionalDelay (inRoom (throughAmp (di, c.fs), c.fs, 0.8, 0.0, take + 2), c.lag), c.invert), take + 3);
        }
        else
        {
            // A close mic against a farther, darker one that hears more of the room.
            const auto voice = sungVowel (c.fs, c.noteSeconds, c.vibrato, take);
            a = withNoise (inRoom (voice, c.fs, 0.8, 12.0, take + 1), take + 2);
            const auto far = kit::zeroPhaseFir (inRoom (voice, c.fs, 0.8, 0.0, take + 3), kit::darkeningTaps (c.fs, 2500.0, 0.2f));
            b = withNoise (inverted (kit::fractionalDelay (far, c.lag), c.invert), take + 4);
        }

        const auto r = analyse (a, b, c.fs);
        const auto what = juce::String (c.kind == bass ? "bass" : "vowel") + " at " + juce::String (c.fs) + " Hz, lag " + juce::String (c.lag) + ", R " + juce::String (r.peakRatio, 1);
        EXPECT_TRUE (r.ok) << what << ": " << r.message;
        EXPECT_EQ (r.flip, c.invert) << what;
        EXPECT_NEAR (r.offsetMs * c.fs / 1000.0, -c.lag, 1.0) << what;
    }
}

TEST (AlignAnalysis, UnrelatedRecordingsAreRefused)
{
    enum Kind
    {
        noises,
        drums,
        vowelAndBass
    };
    struct Case
    {
        Kind kind;
        double fs;
    };
    const Case cases[] = {
        { noises, 44100.0 },
        { drums, 48000.0 },
        { vowelAndBass, 192000.0 },
        { drums, 44100.0 },
        { vowelAndBass, 48000.0 },
        { noises, 192000.0 },
    };

    for (const auto& c : cases)
    {
        const auto take = static_cast<std::uint32_t> (c.fs);
        const auto length = (size_t) threeSeconds (c.fs);
        const double seconds = static_cast<double> (length) / c.fs;
        Signal a, b;
        switch (c.kind)
        {
            case noises:
                a = kit::whiteNoise (length, 0.1f, take);
                b = kit::whiteNoise (length, 0.1f, take + 1);
                break;
            case drums:
                a = kit::drumHits (c.fs, seconds, 4.0, take);
                b = kit::drumHits (c.fs, seconds, 4.0, take + 1);
                break;
            case vowelAndBass:
                a = sungVowel (c.fs, 0.8, 0.03, take);
                b = bassLine (c.fs, 0.25, take + 1);
                break;
        }
        a.resize (length);
        b.resize (length);

        const auto r = analyse (a, b, c.fs);
        const char* names[] = { "noise", "drums", "vowel and bass" };
        EXPECT_EQ (r.message, "No clear match found. Try a section with sharper hits.") << names[c.kind] << " at " << c.fs << " Hz, R " << r.peakRatio;
        EXPECT_FALSE (r.ok);
    }
}

TEST (AlignCapture, FillsInBlockSteps)
{
    ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
    auto& p = rig.processor;
    WorkerWatch watch (p);

    p.requestAlign();
    EXPECT_EQ (p.alignView().state, TorviAudioProcessor::alignIdle) << "no audio yet, so no second source";
    EXPECT_EQ (p.alignView().status, "Needs a second source: pick a side chain, or use a stereo track.");

    const auto a = source (512, 24);
    rig.run ({ a, a });
    p.requestAlign();
    ASSERT_EQ (p.alignView().state, TorviAudioProcessor::alignListening);
    EXPECT_EQ (p.alignView().status, "");
    EXPECT_EQ (p.alignView().length, 144000);

    // A source that never repeats: a block played over and over is a periodic tone, whose
    // offset is ambiguous.
    const auto music = source (282 * 512, 25);
    const auto block = [&music] (int i)
    { return Signal (music.begin() + i * 512, music.begin() + (i + 1) * 512); };
    for (int i = 1; i <= 281; ++i)
        rig.run ({ block (i - 1), block (i - 1) });
    EXPECT_EQ (p.alignView().count, 281 * 512);
    EXPECT_EQ (p.alignView().state, TorviAudioProcessor::alignListening);

    // The block that fills the window hands it to the worker; the rest of the block
    // begins the next window.
    watch.holdAt (WorkerWatch::Step::analysing);
    rig.run ({ block (281), block (281) });
    EXPECT_EQ (p.alignView().count, 282 * 512 - 144000);
    EXPECT_EQ (TorviAudioProcessorTestHook::windowsHandedOver (p), 1);

    // Pressing while the window is analysed changes nothing.
    ASSERT_TRUE (watch.waitUntilHeld());
    EXPECT_EQ (p.alignView().state, TorviAudioProcessor::alignAnalysing);
    p.requestAlign();
    EXPECT_EQ (p.alignView().state, TorviAudioProcessor::alignAnalysing);
    watch.release();

    ASSERT_TRUE (waitForIdle (p));
    EXPECT_EQ (p.alignView().status, "Already aligned (confidence high)");
}

TEST (AlignCapture, RateChangeWhileListeningStartsAgain)
{
    ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
    auto& p = rig.processor;
    rig.run ({ Signal (512, 0.1f), Signal (512, 0.1f) });
    p.requestAlign();
    const auto before = source (48000, 41);
    rig.run ({ before, shifted (before, 96) }); // B 2 ms late at 48 kHz
    ASSERT_EQ (p.alignView().count, 48000);

    // A restart at the same rate goes on with the capture.
    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (p.alignView().count, 48000);

    // At a new rate it starts from the beginning, three seconds long at that rate.
    p.prepareToPlay (96000.0, 512);
    EXPECT_EQ (p.alignView().state, TorviAudioProcessor::alignListening);
    EXPECT_EQ (p.alignView().count, 0);
    EXPECT_EQ (p.alignView().length, 288000);

    const auto after = source (290000, 42);
    rig.run ({ after, shifted (after, 192) }); // still 2 ms late
    ASSERT_EQ (TorviAudioProcessorTestHook::windowsHandedOver (p), 1);
    ASSERT_TRUE (waitForIdle (p));
    EXPECT_EQ (p.alignView().status, "Delayed A by 2.00 ms (confidence high)");
}

TEST (AlignCapture, MonoTrackWithoutSideChainIsRefused)
{
    ProcessorRig rig (48000.0);
    rig.run ({ source (512, 26) });
    rig.processor.requestAlign();
    EXPECT_EQ (rig.processor.alignView().state, TorviAudioProcessor::alignIdle);
    EXPECT_EQ (rig.processor.alignView().status, "Needs a second source: pick a side chain, or use a stereo track.");
}

TEST (AlignCapture, FullBypassFreezesTheCapture)
{
    ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
    auto& p = rig.processor;
    const auto block = source (512, 27);
    rig.run ({ block, block });
    p.requestAlign();
    rig.run ({ block, block });
    ASSERT_EQ (p.alignView().count, 512);

    rig.set ("bypass", 1.0f);
    for (int i = 0; i < 10; ++i)
        rig.run ({ block, block }); // the first of these fades out, the rest are fully bypassed
    const int frozen = p.alignView().count;
    EXPECT_EQ (frozen, 2 * 512);
    rig.run ({ block, block });
    EXPECT_EQ (p.alignView().count, frozen);

    rig.set ("bypass", 0.0f);
    rig.run ({ block, block });
    EXPECT_EQ (p.alignView().count, frozen + 512);
}

TEST (AlignListening, WaitsForTheMusicAndAlignsFromIt)
{
    // Pressed with the transport stopped: the host runs the plug-in on silence for 4 s,
    // then the music starts, B 0.73 ms late and inverted.
    ProcessorRig rig (48000.0, Set::mono(), Set::mono(), Set::mono());
    auto& p = rig.processor;
    rig.run ({ Signal (512, 0.1f), Signal (512, 0.1f) });
    p.requestAlign();
    ASSERT_EQ (p.alignView().state, TorviAudioProcessor::alignListening);

    rig.run ({ constant (4 * 48000, 0.0f), constant (4 * 48000, 0.0f) });
    EXPECT_EQ (p.alignView().state, TorviAudioProcessor::alignListening);
    EXPECT_EQ (p.alignView().count, 0);
    EXPECT_TRUE (p.alignView().waiting);

    const auto a = source (160000, 44);
    rig.run ({ Signal (a.begin(), a.begin() + 48000), scaled (shifted (Signal (a.begin(), a.begin() + 48000), 35), -1.0f) });
    EXPECT_EQ (p.alignView().count, 48000) << "the window begins with the music";
    EXPECT_FALSE (p.alignView().waiting);

    rig.run ({ a, scaled (shifted (a, 35), -1.0f) });
    ASSERT_TRUE (waitForIdle (p));
    EXPECT_EQ (p.alignView().status, "Delayed A by 0.73 ms, flipped B polarity (confidence high)");
    EXPECT_NEAR (rig.get ("delayB"), -0.73f, 1.0e-5f);
    EXPECT_EQ (rig.get ("flipB"), 1.0f);
}

TEST (AlignListening, AnUnclearWindowDoesNotEndTheCapture)
{
    // Three seconds of two unrelated sounds, then the two mics of one source.
    ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
    auto& p = rig.processor;
    rig.run ({ Signal (512, 0.1f), Signal (512, 0.1f) });
    p.requestAlign();

    rig.run ({ source (144000, 45), source (144000, 46) });
    pumpMessagesUntil ([&]
                       { return p.alignView().state != TorviAudioProcessor::alignAnalysing; },
                       10000);
    EXPECT_EQ (p.alignView().state, TorviAudioProcessor::alignListening);
    EXPECT_EQ (p.alignView().status, "");

    const auto a = source (150000, 47);
    rig.run ({ a, shifted (a, -24) });
    ASSERT_TRUE (waitForIdle (p));
    EXPECT_EQ (p.alignView().status, "Delayed B by 0.50 ms (confidence high)");
    EXPECT_NEAR (rig.get ("delayB"), 0.5f, 1.0e-5f);
}

TEST (AlignListening, GivesUpAfterThirtySecondsWithTheLastRefusal)
{
    ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
    auto& p = rig.processor;
    rig.set ("delayB", 2.5f);
    rig.run ({ Signal (512, 0.1f), Signal (512, 0.1f) });
    p.requestAlign();

    // Unrelated sound for just under 30 s: still listening.
    const int limit = 30 * 48000;
    rig.run ({ source (limit - 512, 48), source (limit - 512, 49) });
    pumpMessagesFor (300);
    EXPECT_NE (p.alignView().state, TorviAudioProcessor::alignIdle);

    rig.run ({ source (512, 50), source (512, 51) });
    ASSERT_TRUE (waitForIdle (p));
    EXPECT_EQ (p.alignView().status, "No clear match found. Try a section with sharper hits.");
    EXPECT_FLOAT_EQ (rig.get ("delayB"), 2.5f);
}

TEST (AlignListening, PressingAgainWhileListeningCancels)
{
    ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
    auto& p = rig.processor;
    GestureLog log;
    p.addListener (&log);
    rig.run ({ Signal (512, 0.1f), Signal (512, 0.1f) });

    const auto a = source (150000, 52);
    const auto b = shifted (a, 24);
    p.requestAlign();
    rig.run ({ Signal (a.begin(), a.begin() + 48000), Signal (b.begin(), b.begin() + 48000) });
    p.requestAlign();
    EXPECT_EQ (p.alignView().state, TorviAudioProcessor::alignIdle);
    EXPECT_EQ (p.alignView().status, "Align cancelled. Press Align to listen again.");

    // What is played after the cancel is not listened to.
    rig.run ({ a, b });
    pumpMessagesFor (300);
    EXPECT_EQ (p.alignView().state, TorviAudioProcessor::alignIdle);
    EXPECT_EQ (p.alignView().status, "Align cancelled. Press Align to listen again.");
    EXPECT_TRUE (log.events.isEmpty());

    // Pressed again, it listens afresh.
    p.requestAlign();
    EXPECT_EQ (p.alignView().count, 0);
    rig.run ({ a, b });
    ASSERT_TRUE (waitForIdle (p));
    EXPECT_EQ (p.alignView().status, "Delayed A by 0.50 ms (confidence high)");
    EXPECT_EQ (log.events.joinIntoString (","), "begin delayB,set delayB,end delayB,begin flipB,set flipB,end flipB");
    p.removeListener (&log);
}

namespace
{
// What a scripted analysis answers for each window, by the window's level: window k
// alternates between +k / 100 and -k / 100, sample by sample.
std::vector<AlignResult> scripted;

AlignResult scriptedAnalysis (const float* a, const float*, int, double, AlignAnalysis::Storage&)
{
    const auto k = (size_t) juce::roundToInt (a[0] * 100.0f);
    return k < scripted.size() ? scripted[k] : AlignResult();
}

AlignResult accepted (float offsetMs, double clarity, bool high)
{
    AlignResult r;
    r.ok = true;
    r.offsetMs = offsetMs;
    r.peakRatio = clarity;
    r.high = high;
    r.message = AlignAnalysis::describe (offsetMs, false, high);
    return r;
}

AlignResult refused (const juce::String& message)
{
    AlignResult r;
    r.message = message;
    return r;
}

/** Refused for too few hits, which point to offsetMs with that polarity. */
AlignResult fewHits (float offsetMs, bool flip)
{
    auto r = refused (AlignAnalysis::unclearMessage());
    r.decidedBy = "looks";
    r.sighting = AlignResult::Sighting{ offsetMs, flip, 1.0 };
    return r;
}
} // namespace

TEST (AlignListening, TheFirstClearWindowEndsItAMediumOneWaitsForOneMore)
{
    const auto high = accepted (1.0f, 12.0, true);
    const auto medium3 = accepted (2.0f, 3.0, false);
    const auto medium5 = accepted (3.0f, 5.0, false);
    const auto unclear = refused (AlignAnalysis::unclearMessage());
    const auto far = refused (AlignAnalysis::outOfRangeMessage());

    const struct
    {
        const char* name;
        std::vector<AlignResult> windows;
        int windowsHeard; // when the capture ends
        juce::String status;
        float delayB;
    } cases[] = {
        { "a clear window at once", { high }, 1, high.message, 1.0f },
        { "unclear, then clear", { unclear, far, high }, 3, high.message, 1.0f },
        { "medium, then unclear: the medium one", { medium3, unclear }, 2, medium3.message, 2.0f },
        { "medium, then a clearer medium one", { medium3, medium5 }, 2, medium5.message, 3.0f },
        { "medium, then a less clear one", { medium5, medium3 }, 2, medium5.message, 3.0f },
        { "medium, then clear", { medium3, high }, 2, high.message, 1.0f },
        { "unclear until the limit: the last refusal", { unclear, unclear, unclear, unclear, unclear, unclear, unclear, unclear, unclear, far }, 10, far.message, 0.0f },
        // One hit a window: two windows whose hits point alike are an answer of medium
        // confidence; hits that point apart are none.
        { "a hit, then one more alike", { fewHits (1.2f, true), fewHits (1.2f, true), unclear }, 3, AlignAnalysis::describe (1.2f, true, false), 1.2f },
        { "hits that point apart", { fewHits (1.2f, true), fewHits (3.0f, true), fewHits (1.2f, false), unclear, unclear, unclear, unclear, unclear, unclear, far }, 10, far.message, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        scripted = { AlignResult() };
        scripted.insert (scripted.end(), c.windows.begin(), c.windows.end());

        ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
        auto& p = rig.processor;
        WorkerWatch watch (p);
        p.setAlignAnalysis (scriptedAnalysis);
        rig.run ({ Signal (512, 0.1f), Signal (512, 0.1f) });
        p.requestAlign();

        // One window at a time, each judged before the next is played.
        int heard = 0;
        while (heard < (int) c.windows.size() && p.alignView().state != TorviAudioProcessor::alignIdle)
        {
            ++heard;
            Signal sound (144000, (float) heard / 100.0f);
            for (size_t i = 1; i < sound.size(); i += 2)
                sound[i] = -sound[i];
            rig.run ({ sound, sound });
            ASSERT_TRUE (watch.waitUntilSettled());
            pumpMessagesFor (20);
        }
        EXPECT_EQ (heard, c.windowsHeard);
        ASSERT_TRUE (waitForIdle (p));
        EXPECT_EQ (p.alignView().status, c.status);
        EXPECT_FLOAT_EQ (rig.get ("delayB"), c.delayB);
    }
    scripted.clear();
}

TEST (AlignListening, MemoryIsMadeWhenAlignIsPressed)
{
    ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
    auto& p = rig.processor;
    EXPECT_EQ (p.captureBytes(), 0u);
    EXPECT_EQ (p.analysisBytes(), 0u);

    rig.run ({ Signal (512, 0.1f), Signal (512, 0.1f) });
    p.requestAlign();
    // Two windows of A and B, three seconds each.
    EXPECT_EQ (p.captureBytes(), 2u * 2u * 144000u * sizeof (float));

    // A higher rate while listening grows them before the audio thread sees it.
    p.prepareToPlay (96000.0, 512);
    EXPECT_EQ (p.captureBytes(), 2u * 2u * 288000u * sizeof (float));

    const auto a = source (300000, 53);
    rig.run ({ a, shifted (a, 48) });
    ASSERT_TRUE (waitForIdle (p));
    EXPECT_EQ (p.alignView().status, "Delayed A by 0.50 ms (confidence high)");

    // The windows stay for the next Align; the analysis' storage goes with its result.
    EXPECT_EQ (p.captureBytes(), 2u * 2u * 288000u * sizeof (float));
    EXPECT_EQ (p.analysisBytes(), 0u);
}

TEST (AlignEndToEnd, SideChainResultBecomesTwoGestures)
{
    // Mono track with its second mic on the side chain, 0.73 ms later and inverted.
    ProcessorRig rig (48000.0, Set::mono(), Set::mono(), Set::mono());
    auto& p = rig.processor;
    GestureLog log;
    p.addListener (&log);

    const int length = 160000;
    const auto a = source (length, 28);
    const auto b = scaled (shifted (a, 35), -1.0f);
    rig.run ({ Signal (a.begin(), a.begin() + 512), Signal (b.begin(), b.begin() + 512) });
    ASSERT_TRUE (p.displayValues().sidechainActive);
    p.requestAlign();
    rig.run ({ a, b });
    ASSERT_EQ (TorviAudioProcessorTestHook::windowsHandedOver (p), 1);
    ASSERT_TRUE (waitForIdle (p));

    EXPECT_EQ (p.alignView().status, "Delayed A by 0.73 ms, flipped B polarity (confidence high)");
    EXPECT_NEAR (rig.get ("delayB"), -0.73f, 1.0e-5f);
    EXPECT_EQ (rig.get ("flipB"), 1.0f);
    EXPECT_EQ (log.events.joinIntoString (","), "begin delayB,set delayB,end delayB,begin flipB,set flipB,end flipB");
    p.removeListener (&log);
}

TEST (AlignEndToEnd, FailureChangesNoParameter)
{
    ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
    auto& p = rig.processor;
    rig.set ("delayB", 2.5f);
    rig.set ("flipB", 1.0f);
    // Silence until Listening gives up, after 30 s.
    const auto quiet = constant (30 * 48000, 0.0f);
    rig.run ({ Signal (512, 0.0f), Signal (512, 0.0f) });
    p.requestAlign();
    rig.run ({ quiet, quiet });
    ASSERT_TRUE (waitForIdle (p));
    EXPECT_EQ (p.alignView().status, Worker::tooQuietMessage());
    EXPECT_FLOAT_EQ (rig.get ("delayB"), 2.5f);
    EXPECT_EQ (rig.get ("flipB"), 1.0f);

    // A second capture is analysed again.
    const auto a = source (150000, 29);
    p.requestAlign();
    ASSERT_EQ (p.alignView().state, TorviAudioProcessor::alignListening);
    rig.run ({ a, shifted (a, -24) });
    ASSERT_TRUE (waitForIdle (p));
    EXPECT_EQ (p.alignView().status, "Delayed B by 0.50 ms (confidence high)");
    EXPECT_NEAR (rig.get ("delayB"), 0.5f, 1.0e-5f);
    EXPECT_EQ (rig.get ("flipB"), 0.0f);
}

TEST (AlignEndToEnd, OneResultPerCaptureWhileTheMessageLoopStalls)
{
    ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
    auto& p = rig.processor;
    GestureLog log;
    p.addListener (&log);

    const auto a = source (150000, 43);
    rig.run ({ Signal (512, 0.1f), Signal (512, 0.1f) });
    p.requestAlign();
    rig.run ({ a, shifted (a, 24) });
    ASSERT_EQ (TorviAudioProcessorTestHook::windowsHandedOver (p), 1);

    // The worker looks at the state every 100 ms and finds its outcome on its way all along.
    std::this_thread::sleep_for (std::chrono::milliseconds (700));
    ASSERT_TRUE (waitForIdle (p));
    pumpMessagesFor (300);

    EXPECT_EQ (log.events.joinIntoString (","), "begin delayB,set delayB,end delayB,begin flipB,set flipB,end flipB");
    EXPECT_EQ (p.alignView().status, "Delayed A by 0.50 ms (confidence high)");
    p.removeListener (&log);
}

namespace
{
// Storage we own for an object under test, so that after its destruction we can see
// whether anything still writes into it.
template <typename T>
struct Slot
{
    template <typename... Args>
    T* create (Args&&... args)
    {
        return new (bytes) T (std::forward<Args> (args)...);
    }

    void destroyAndPoison (T* object)
    {
        object->~T();
        std::memset (bytes, poison, sizeof (bytes));
    }

    bool untouched() const
    {
        return std::all_of (std::begin (bytes), std::end (bytes), [] (unsigned char b)
                            { return b == poison; });
    }

    static constexpr unsigned char poison = 0xA5;
    alignas (T) unsigned char bytes[sizeof (T)];
};
} // namespace

TEST (AlignEndToEnd, ResultForADestroyedProcessorIsDropped)
{
    auto slot = std::make_unique<Slot<TorviAudioProcessor>>();
    auto* p = slot->create();

    TorviAudioProcessorTestHook::postResult (*p, "Delayed B by 1.00 ms (confidence high)", true, 1.0f, false);
    slot->destroyAndPoison (p);

    pumpMessagesFor (200);
    EXPECT_TRUE (slot->untouched());
}

TEST (AlignEndToEnd, DestroyingDuringAnAnalysisStopsTheWorker)
{
    auto slot = std::make_unique<Slot<ProcessorRig>>();
    auto* rig = slot->create (192000.0, Set::stereo(), Set::disabled(), Set::stereo());
    const auto a = source (580000, 30);
    rig->run ({ Signal (512, 0.1f), Signal (512, 0.1f) });
    rig->processor.requestAlign();
    rig->run ({ a, a }, 4096);
    ASSERT_EQ (TorviAudioProcessorTestHook::windowsHandedOver (rig->processor), 1);

    // The worker is analysing, or about to; destruction waits for it to stop, and a result
    // it posted meanwhile must find no processor.
    slot->destroyAndPoison (rig);
    pumpMessagesFor (1000);
    EXPECT_TRUE (slot->untouched());
}

TEST (AlignAnalysis, PeriodicTonesAreRefused)
{
    // A held note whose period is a whole number of samples correlates as well one period
    // away as at the truth (with odd harmonics alone, half a period away upside down), and
    // the mics' own noise picks one. Align refuses such a match, naming the rival.
    struct Tone
    {
        double fs, hz;
    };
    const Tone tones[] = { { 48000.0, 125.0 }, { 48000.0, 250.0 }, { 48000.0, 375.0 }, { 48000.0, 500.0 }, { 44100.0, 225.0 }, { 44100.0, 441.0 }, { 96000.0, 250.0 } };
    const kit::Timbre timbres[] = { kit::Timbre::sawtooth, kit::Timbre::organ, kit::Timbre::stoppedPipe };
    const char* timbreNames[] = { "sawtooth", "organ", "stopped pipe" };

    // B's lag in periods (0: a random lag within the window), its polarity and whether it
    // hears a small room.
    struct Take
    {
        double periods;
        bool inverted, room;
    };
    const Take takes[] = { { 0.3, false, false }, { 0.3, true, true }, { -0.75, true, false }, { -0.75, false, true }, { 0.0, false, true }, { 0.0, true, false } };

    juce::Random random (47);
    std::uint32_t take = 500;
    int weighed = 0;
    for (const auto& tone : tones)
    {
        const int period = juce::roundToInt (tone.fs / tone.hz);
        ASSERT_EQ (period * tone.hz, tone.fs) << "a whole number of samples";
        const auto length = (size_t) threeSeconds (tone.fs);

        for (size_t t = 0; t < std::size (timbres); ++t)
        {
            auto note = kit::periodicTone (timbres[t], tone.fs, period, 3.0);
            note.resize (length);

            for (const auto& c : takes)
            {
                kit::MicModel mic;
                mic.offsetSamples = c.periods != 0.0 ? c.periods * period : (random.nextDouble() * 2.0 - 1.0) * 0.0095 * tone.fs;
                mic.inverted = c.inverted;
                if (!c.room)
                    mic.reflections.clear();
                mic.noiseTake = ++take;
                const auto pair = kit::recordPair (note, tone.fs, mic);

                const auto r = analyse (pair.a, pair.b, tone.fs);
                const auto what = juce::String (timbreNames[t]) + " " + juce::String (tone.hz) + " Hz at " + juce::String (tone.fs) + " Hz, lag " + juce::String (mic.offsetSamples, 2) + (c.inverted ? ", inverted" : "") + (c.room ? ", room" : "") + ": R " + juce::String (r.peakRatio, 1) + ", rival " + juce::String (r.rivalRatio, 3) + " at " + juce::String (r.rivalMs, 2) + " ms: " + r.message;
                EXPECT_FALSE (r.ok) << what;
                EXPECT_EQ (r.message, Worker::unclearMessage()) << what;
                if (r.rivalRatio > 0.0)
                {
                    // The rival named is the note's own repetition: whole or half periods
                    // from the peak. A repetition several periods away is found up to a
                    // few samples nearer, where the window's taper tilts its flat top.
                    ++weighed;
                    const double halves = r.rivalMs * tone.fs / 1000.0 / (0.5 * period);
                    EXPECT_NE (std::lround (halves), 0) << what;
                    EXPECT_NEAR (halves, std::round (halves), 0.0002 * tone.fs / (0.5 * period)) << what;
                }
            }
        }
    }
    // The table holds notes clear enough for a match, where only the rival decides.
    EXPECT_GE (weighed, 30);
}

namespace
{
// The pairs engineers blend, built from Debian's drum kits: a beat of one drum's hits as
// the close mic hears it, and the far side of the drum as a darker mic hears it.
const juce::File drumKits ("/usr/share/hydrogen/data/drumkits");

/** A drum sample, mono, and its sample rate. */
Signal drumSample (const juce::String& path, double& fs)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (drumKits.getChildFile (path)));
    if (reader == nullptr)
        return {};
    fs = reader->sampleRate;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    Signal mono ((size_t) buffer.getNumSamples());
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] += buffer.getSample (ch, (int) i) / (float) buffer.getNumChannels();
    kit::normalise (mono, 0.5f);
    return mono;
}

/** Hits of one drum, 0.35 to 0.6 s apart, at varying strength, for seconds plus a little. */
Signal beatOf (const Signal& hit, double fs, double seconds, juce::Random& random)
{
    Signal out ((size_t) (fs * seconds) + hit.size());
    for (double t = 0.05; t < seconds; t += 0.35 + 0.25 * random.nextDouble())
    {
        const auto gain = 0.6f + 0.4f * random.nextFloat();
        const auto start = (size_t) (t * fs);
        for (size_t i = 0; i < hit.size(); ++i)
            out[start + i] += gain * hit[i];
    }
    out.resize ((size_t) (fs * seconds));
    return out;
}

/** A second-order filter run over x, in double. */
Signal biquad (const Signal& x, double b0, double b1, double b2, double a1, double a2)
{
    Signal out (x.size());
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double y = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = y;
        out[i] = static_cast<float> (y);
    }
    return out;
}

/** Butterworth, second order: a mic's own low-pass, with the phase a real filter has. */
Signal lowPass (const Signal& x, double fs, double hz)
{
    const double w = 2.0 * pi * hz / fs, alpha = std::sin (w) / std::sqrt (2.0), a0 = 1.0 + alpha, c = std::cos (w);
    return biquad (x, (1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0);
}

Signal highPass (const Signal& x, double fs, double hz)
{
    const double w = 2.0 * pi * hz / fs, alpha = std::sin (w) / std::sqrt (2.0), a0 = 1.0 + alpha, c = std::cos (w);
    return biquad (x, (1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0);
}

Signal firstOrderLowPass (const Signal& x, double fs, double hz)
{
    const double k = std::tan (pi * hz / fs), b = k / (1.0 + k), a = (k - 1.0) / (k + 1.0);
    return biquad (x, b, b, 0.0, a, 0.0);
}

/** A drum head or a cabinet ringing at hz, its ring dying away by 60 dB in decaySeconds x 6.9. */
Signal resonance (const Signal& x, double fs, double hz, double decaySeconds)
{
    const double r = std::exp (-1.0 / (decaySeconds * fs)), w = 2.0 * pi * hz / fs;
    return biquad (x, 1.0 - r, 0.0, 0.0, -2.0 * r * std::cos (w), r * r);
}

Signal plus (const Signal& x, const Signal& y, float gainY)
{
    Signal out (x);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] += gainY * y[i];
    return out;
}

/** x with a noise floor the given number of decibels under its level. */
Signal withFloor (const Signal& x, double belowDb, std::uint32_t take)
{
    return plus (x, kit::whiteNoise (x.size(), static_cast<float> (kit::rms (x) * std::pow (10.0, -belowDb / 20.0)), take), 1.0f);
}

Signal firstSeconds (Signal x, double fs, double seconds)
{
    x.resize ((size_t) juce::jmin (static_cast<int> (fs * seconds), TorviAudioProcessor::maxCaptureSamples));
    return x;
}

struct Pair
{
    juce::String name;
    double fs = 48000.0;
    Signal a, b;
    double lag = 0.0; // B later than A by this many samples
};

/** How much weaker A + B sums at the answer than at the loudest offset and polarity within
    1.5 ms of the true lag, in dB: what a blend of the two mics loses by the answer. */
/** The thinnest third octave of the blend after Align's answer, its band phase included,
    against the fullest one rotation of B per band could give. */
double worstBandDb (const Pair& pair, const AlignResult& r)
{
    const auto [a, b] = corvane::bands::aligned (pair.a, pair.b, r, pair.fs, true);
    return corvane::bands::worstBandDb (a, b, pair.fs);
}

/** Kick in against kick out: B is the hit low-passed (second order at cutoffHz, or first
    order at 300 Hz when cutoffHz is 0), plus the resonant head's ring at 50 to 70 Hz. */
Pair kickInOut (const juce::String& sample, double cutoffHz, double lagMs, bool invert, std::uint32_t take)
{
    juce::Random random (take);
    Pair pair;
    const auto hit = drumSample (sample, pair.fs);
    const auto in = beatOf (hit, pair.fs, 3.1, random);
    const auto dark = cutoffHz > 0.0 ? lowPass (in, pair.fs, cutoffHz) : firstOrderLowPass (in, pair.fs, 300.0);
    const auto ring = resonance (lowPass (in, pair.fs, 200.0), pair.fs, 50.0 + 20.0 * random.nextDouble(), 0.15 / 6.9);
    const auto ringGain = static_cast<float> ((0.5 + random.nextDouble()) * kit::rms (dark) / kit::rms (ring));
    pair.lag = lagMs * 0.001 * pair.fs;
    pair.a = firstSeconds (withFloor (in, 60.0, take + 1), pair.fs, 3.0);
    pair.b = firstSeconds (withFloor (inverted (kit::fractionalDelay (plus (dark, ring, ringGain), pair.lag), invert), 60.0, take + 2), pair.fs, 3.0);
    pair.name = sample + (cutoffHz > 0.0 ? " at " + juce::String (cutoffHz) + " Hz" : " first order 300 Hz") + ", " + juce::String (lagMs, 2) + " ms" + (invert ? ", inverted" : "");
    return pair;
}

/** Floor tom top against bottom: the bottom mic upside down, darker, with more of the shell's ring. */
Pair tomTopBottom (const juce::String& sample, double lagMs, std::uint32_t take)
{
    juce::Random random (take);
    Pair pair;
    const auto hit = drumSample (sample, pair.fs);
    const auto top = beatOf (hit, pair.fs, 3.1, random);
    const auto dark = lowPass (top, pair.fs, 400.0 + 1100.0 * random.nextDouble());
    const auto ring = resonance (lowPass (top, pair.fs, 300.0), pair.fs, 80.0 + 60.0 * random.nextDouble(), 0.2 / 6.9);
    const auto ringGain = static_cast<float> ((0.3 + 0.7 * random.nextDouble()) * kit::rms (dark) / kit::rms (ring));
    pair.lag = lagMs * 0.001 * pair.fs;
    pair.a = firstSeconds (withFloor (top, 60.0, take + 1), pair.fs, 3.0);
    pair.b = firstSeconds (withFloor (inverted (kit::fractionalDelay (plus (dark, ring, ringGain), pair.lag), true), 60.0, take + 2), pair.fs, 3.0);
    pair.name = sample + ", " + juce::String (lagMs, 2) + " ms";
    return pair;
}

/** Bass DI against a mic on a saturated amp: clipped, a cabinet's band and its low bump. */
Pair bassDiAmp (double fs, double lagMs, bool invert, std::uint32_t take)
{
    juce::Random random (take);
    Pair pair;
    pair.fs = fs;
    const auto di = bassLine (fs, 0.3 + 0.4 * random.nextDouble(), take);
    Signal amp (di.size());
    const double drive = 2.0 + 4.0 * random.nextDouble();
    for (size_t i = 0; i < di.size(); ++i)
        amp[i] = static_cast<float> (std::tanh (drive * di[i]));
    const double top = 2500.0 + 2000.0 * random.nextDouble();
    amp = highPass (lowPass (lowPass (amp, fs, top), fs, top), fs, 70.0);
    amp = plus (amp, resonance (amp, fs, 90.0 + 40.0 * random.nextDouble(), 0.02 / 6.9), 2.5f);
    pair.lag = lagMs * 0.001 * fs;
    pair.a = withFloor (di, 60.0, take + 1);
    pair.b = withFloor (inverted (kit::fractionalDelay (amp, pair.lag), invert), 60.0, take + 2);
    pair.name = "bass at " + juce::String (fs) + " Hz, " + juce::String (lagMs, 2) + " ms" + (invert ? ", inverted" : "");
    return pair;
}

/** A mic that hears mostly one band of the source: the drum's shell ringing at 150 to
    400 Hz, with the hit itself 30 dB under it. */
Pair narrowBand (const juce::String& sample, double lagMs, bool invert, std::uint32_t take)
{
    juce::Random random (take);
    Pair pair;
    const auto hit = drumSample (sample, pair.fs);
    const auto close = beatOf (hit, pair.fs, 3.1, random);
    const auto band = resonance (close, pair.fs, 150.0 + 250.0 * random.nextDouble(), 0.03 + 0.05 * random.nextDouble());
    const auto bandGain = static_cast<float> (31.6 * kit::rms (close) / kit::rms (band));
    pair.lag = lagMs * 0.001 * pair.fs;
    pair.a = firstSeconds (withFloor (close, 60.0, take + 1), pair.fs, 3.0);
    pair.b = firstSeconds (withFloor (inverted (kit::fractionalDelay (plus (close, band, bandGain), pair.lag), invert), 60.0, take + 2), pair.fs, 3.0);
    pair.name = sample + " in a narrow band, " + juce::String (lagMs, 2) + " ms" + (invert ? ", inverted" : "");
    return pair;
}

const char* kickSamples[] = { "The Black Pearl 1.0/PearlKick-Hard.wav", "The Black Pearl 1.0/PearlKick-Soft.wav", "ForzeeStereo/Kick-0.wav", "ForzeeStereo/Kick-3.wav", "BJA_Pacific/BD_01.aiff", "BJA_Pacific/BD_04.aiff", "BJA_Pacific/BD_06.aiff", "BJA_Pacific/BD_08.aiff" };
const char* floorTomSamples[] = { "The Black Pearl 1.0/PearlTomFloor-Hard.wav", "The Black Pearl 1.0/PearlTomFloor-Med.wav", "The Black Pearl 1.0/PearlTomFloor-Soft.wav", "The Black Pearl 1.0/PearlTom2-Hard.wav", "The Black Pearl 1.0/PearlTom1-Med.wav" };

/** The lag of case i of n, spread over 1 to 5 ms. */
double spreadMs (int i, int n) { return 1.0 + 4.0 * (i + 0.37) / n; }
} // namespace

TEST (AlignAnalysis, DarkPairsAddUpBandByBand)
{
    // A dark mic correlates strongly but broadly with a bright one: the analysis must
    // accept it, and with its band phase the blend must add up in every third octave: the
    // median pair's thinnest band within 1 dB of the fullest one rotation of B per band
    // could give (2 dB against a saturated amp, which no all-pass undoes).
    struct Table
    {
        const char* name;
        double share; // of the pairs that must be accepted
        std::vector<Pair> pairs;
        std::optional<double> worstDb = -1.0; // the median pair's thinnest band, at least
    };
    std::vector<Table> tables (4);
    tables[0] = { "kick in against kick out", 0.95, {} };
    tables[1] = { "floor tom top against bottom", 0.95, {} };
    tables[2] = { "bass DI against amp", 0.95, {}, -2.0 };
    // A ringing band repeats itself, so some of these are rightly refused for a rival. Its
    // band's edges turn B's phase faster within a third octave than one rotation follows:
    // its bands are printed, not held.
    tables[3] = { "a mic that hears mostly one band", 0.8, {}, std::nullopt };

    std::uint32_t take = 900;
    const double cutoffs[] = { 800.0, 400.0, 150.0, 0.0 };
    int i = 0;
    for (const auto* sample : kickSamples)
        for (const auto cutoff : cutoffs)
        {
            tables[0].pairs.push_back (kickInOut (sample, cutoff, spreadMs (i, 32), i % 2 == 1, take += 3));
            ++i;
        }
    i = 0;
    for (const auto* sample : floorTomSamples)
        for (int k = 0; k < 2; ++k, ++i)
            tables[1].pairs.push_back (tomTopBottom (sample, spreadMs (i, 10), take += 3));
    for (i = 0; i < 12; ++i)
        tables[2].pairs.push_back (bassDiAmp (i % 4 == 0 ? 44100.0 : i % 4 == 1 ? 96000.0
                                                                 : i % 4 == 2   ? 192000.0
                                                                                : 48000.0,
                                              spreadMs (i, 12),
                                              i % 2 == 1,
                                              take += 3));
    i = 0;
    for (const auto* sample : floorTomSamples)
        for (int k = 0; k < 2; ++k, ++i)
            tables[3].pairs.push_back (narrowBand (i % 2 == 0 ? sample : kickSamples[i % std::size (kickSamples)], spreadMs (i, 10), i % 3 == 1, take += 3));

    for (const auto& table : tables)
    {
        int accepted = 0;
        std::vector<double> worst;
        juce::Range<double> coherence, clarity;
        for (const auto& pair : table.pairs)
        {
            ASSERT_FALSE (pair.a.empty()) << "missing drum sample: " << pair.name << " (Debian's hydrogen-drumkits)";
            const auto r = analyse (pair.a, pair.b, pair.fs);
            coherence = accepted == 0 && worst.empty() ? juce::Range<double> (r.coherence, r.coherence) : coherence.getUnionWith (r.coherence);
            clarity = accepted == 0 && worst.empty() ? juce::Range<double> (r.peakRatio, r.peakRatio) : clarity.getUnionWith (r.peakRatio);
            if (!r.ok)
            {
                std::cout << table.name << ": " << pair.name << " refused: " << r.message << " (coherence " << r.coherence << ", clarity " << r.peakRatio << ", rival " << r.rivalRatio << ")\n";
                worst.push_back (-100.0); // a refused pair counts as failed
                continue;
            }
            ++accepted;
            worst.push_back (worstBandDb (pair, r));
        }
        std::sort (worst.begin(), worst.end());
        const double median = worst[worst.size() / 2];
        std::cout << table.name << ": " << accepted << " of " << table.pairs.size() << " accepted, the median pair's thinnest band " << median << " dB, the worst "
                  << worst.front() << " dB; coherence " << coherence.getStart() << " to " << coherence.getEnd() << ", clarity " << clarity.getStart() << " to " << clarity.getEnd() << "\n";
        EXPECT_GE (accepted, table.share * (double) table.pairs.size()) << table.name;
        if (table.worstDb.has_value())
        {
            EXPECT_GE (median, *table.worstDb) << table.name;
        }
    }
}

TEST (AlignAnalysis, UnrelatedAndFarPairsAreRefused)
{
    // Different sources never give an offset, however sharp a peak their correlation shows;
    // neither does a pair whose true offset lies beyond what the blend can correct, even
    // where a repetition of the source would put a match inside the range.
    std::vector<Pair> pairs;
    std::uint32_t take = 1300;
    for (int i = 0; i < 4; ++i)
    {
        auto in = kickInOut (kickSamples[i], 400.0, 2.0, false, take += 3);
        auto other = kickInOut (kickSamples[i + 4], 400.0, 2.0, false, take += 3);
        const auto fs = juce::jmin (in.fs, other.fs);
        pairs.push_back ({ "two kicks, " + in.name + " and " + other.name, fs, firstSeconds (in.a, fs, 2.9), firstSeconds (other.b, fs, 2.9), 0.0 });
        auto tom = tomTopBottom (floorTomSamples[i], 2.0, take += 3);
        pairs.push_back ({ "kick and tom, " + in.name + " and " + tom.name, 44100.0, firstSeconds (in.a, 44100.0, 2.9), firstSeconds (tom.a, 44100.0, 2.9), 0.0 });
        const auto bassA = bassDiAmp (48000.0, 2.0, false, take += 3), bassB = bassDiAmp (48000.0, 2.0, false, take += 3);
        pairs.push_back ({ "two bass lines", 48000.0, bassA.a, bassB.b, 0.0 });
    }
    for (const double lagMs : { 12.0, 14.5, 17.0 })
    {
        pairs.push_back (kickInOut (kickSamples[2], 400.0, lagMs, false, take += 3));
        pairs.push_back (bassDiAmp (48000.0, lagMs, lagMs > 14.0, take += 3));
        pairs.push_back (tomTopBottom (floorTomSamples[0], lagMs, take += 3));
    }
    // A sawtooth at 48 Hz repeats every 1000 samples at 48 kHz: 14 ms late, it matches
    // itself 6 ms early as well.
    kit::MicModel late;
    late.offsetSamples = 0.014 * 48000.0;
    late.reflections.clear();
    const auto saw = kit::recordPair (kit::periodicTone (kit::Timbre::sawtooth, 48000.0, 1000, 3.1), 48000.0, late);
    pairs.push_back ({ "48 Hz sawtooth, 14 ms", 48000.0, firstSeconds (saw.a, 48000.0, 3.0), firstSeconds (saw.b, 48000.0, 3.0), late.offsetSamples });

    double unrelated = 0.0;
    for (const auto& pair : pairs)
    {
        ASSERT_FALSE (pair.a.empty() || pair.b.empty()) << "missing drum sample: " << pair.name;
        const auto r = analyse (pair.a, pair.b, pair.fs);
        EXPECT_FALSE (r.ok) << pair.name << ": " << r.message << " (coherence " << r.coherence << ", clarity " << r.peakRatio << ")";
        if (pair.lag == 0.0)
        {
            EXPECT_LT (r.coherence, 0.1) << pair.name;
            unrelated = juce::jmax (unrelated, r.coherence);
        }
    }
    std::cout << "unrelated pairs: coherence up to " << unrelated << "\n";
}
