/*
 * Checks how fully two signals blend, band by band, against the fullest blend that one phase
 * rotation per band could give, in decibels where 0 is the bound. The measure itself is first held
 * to cases whose answers are known. It then judges pairs that differ by a known delay and
 * polarity, after AlignAnalysis has found its answer and bands::aligned has applied it. Last,
 * pairs that also differ by filtering or distortion have their worst band printed. Sources are
 * synthesised from fixed seeds.
 */
#include "plugin/AlignAnalysis.h"
#include "tests/helpers/BandBound.h"
#include "tools/corvane/SignalKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <iomanip>
#include <iostream>

namespace
{
namespace kit = corvane::signals;
namespace bands = corvane::bands;
using Signal = kit::Signal;
constexpr double pi = 3.14159265358979323846;

Signal whiteNoise (double fs, double seconds, juce::int64 take)
{
    // The seed fixes the sequence, so the same take gives the same noise in every run. Samples lie
    // between -0.5 and 0.5.
    juce::Random random (take);
    Signal x ((std::size_t) (fs * seconds));
    for (auto& v : x)
        v = 0.5f * (2.0f * random.nextFloat() - 1.0f);
    return x;
}

// Works on its own copy, so the caller's signal is unchanged; a negative gain turns the polarity
// over.
Signal scaled (Signal x, float gain)
{
    for (auto& v : x)
        v *= gain;
    return x;
}

/** First-order all-pass, phase 0 at DC, -90 degrees at fc, -180 at Nyquist (bilinear). */
struct AllPass
{
    double c;

    AllPass (double fc, double fs)
    {
        // The tangent makes up for the bilinear transform's frequency warping, so -90 degrees
        // falls exactly on fc. With fc at a quarter of fs, t is 1 and c is 0, which leaves a plain
        // one-sample delay. fc must lie below Nyquist.
        const auto t = std::tan (pi * fc / fs);
        c = (t - 1.0) / (t + 1.0);
    }

    std::complex<double> response (double f, double fs) const
    {
        // z1 stands for one sample of delay at f. At DC it is 1 and the result is 1; at Nyquist it
        // is -1 and the result is -1. Uses the same c as run, so it predicts what run does to a
        // signal.
        const auto z1 = std::polar (1.0, -2.0 * pi * f / fs);
        return (c + z1) / (1.0 + c * z1);
    }

    Signal run (const Signal& x) const
    {
        Signal y (x.size());
        double x1 = 0.0, y1 = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const double x0 = x[i];
            // The feedback keeps the double y0; only the stored sample is rounded to float. The
            // state starts at zero in every call, so runs do not affect each other.
            const auto y0 = c * x0 + x1 - c * y1;
            y[i] = (float) y0;
            x1 = x0;
            y1 = y0;
        }
        return y;
    }
};

/** A second-order Butterworth section (RBJ cookbook), in double. */
Signal butterworth (const Signal& x, double fs, double fc, bool highPass)
{
    const auto w = 2.0 * pi * fc / fs;
    // The root of 0.5 is the Butterworth Q, which puts the gain at fc 3 dB down without a peak
    // before it.
    const auto alpha = std::sin (w) / (2.0 * std::sqrt (0.5));
    const auto cw = std::cos (w);
    const auto a0 = 1.0 + alpha;
    // Dividing by a0 here lets the loop below leave it out. The pass band then has gain 1: at DC
    // the low-pass coefficients sum to 2 (1 - cw) / a0 both above and below the line.
    const auto b0 = (highPass ? (1.0 + cw) : (1.0 - cw)) / 2.0 / a0;
    const auto b1 = (highPass ? -(1.0 + cw) : (1.0 - cw)) / a0;
    const auto b2 = b0;
    const auto a1 = -2.0 * cw / a0, a2 = (1.0 - alpha) / a0;
    Signal y (x.size());
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double x0 = x[i];
        const auto y0 = b0 * x0 + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        y[i] = (float) y0;
        // The older sample moves first; the other way round, x2 would receive the new one and the
        // previous sample would be lost.
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = y0;
    }
    return y;
}

int threeSeconds (double fs) { return (int) std::min (fs * 3.0, (double) AlignAnalysis::maxWindowSamples); }

AlignResult analyse (const Signal& a, const Signal& b, double fs)
{
    // Only bare pointers are passed on, so both signals must hold at least threeSeconds (fs)
    // samples.
    return AlignAnalysis::analyse (a.data(), b.data(), threeSeconds (fs), fs);
}
} // namespace

TEST (BandBlend, MeasureMatchesKnownAnswers)
{
    const double fs = 48000.0;
    const auto a = whiteNoise (fs, 4.0, 7);

    const auto centres = bands::bandCentres();
    // Counted from 1 kHz, 14 steps down reach 39.4 Hz and 7 up reach 5040 Hz; with 1 kHz itself
    // that makes 22, and both ends fall within the tolerances below.
    ASSERT_EQ (centres.size(), 22u) << "40 Hz to 5 kHz in thirds of an octave";
    EXPECT_NEAR (centres.front(), 40.0, 1.0);
    EXPECT_NEAR (centres.back(), 5000.0, 60.0);

    // Same signal, or B at half A's level: both as full as they can be. The second catches a
    // bound that assumes equal levels.
    for (const auto gain : { 1.0f, 0.5f })
        for (const auto& band : bands::bandRatios (a, scaled (a, gain), fs))
            EXPECT_NEAR (band.db, 0.0, 1.0e-6) << "gain " << gain << ", " << band.centreHz << " Hz";

    // Uncorrected opposite polarity: the blend cancels, the bound (one rotation by 180 degrees) does not.
    for (const auto& band : bands::bandRatios (a, scaled (a, -1.0f), fs))
        EXPECT_LT (band.db, -40.0) << band.centreHz << " Hz";

    // Through a 1 kHz all-pass, B differs from A by a phase that grows with frequency. For
    // flat noise each band's ratio follows from the filter's response alone, summed over
    // the band's bins with edges taken here anew: sum |1 + H|^2 / (2 n + 2 |sum H|).
    const AllPass allPass (1000.0, fs);
    const auto measured = bands::bandRatios (a, allPass.run (a), fs);
    ASSERT_EQ (measured.size(), centres.size());
    const auto binHz = fs / 262144.0; // four seconds at 48 kHz pad to 2^18
    for (const auto& band : measured)
    {
        double blend = 0.0, n = 0.0;
        std::complex<double> sum{};
        // The edges lie a sixth of an octave either side, 891 to 1122 Hz for the 1 kHz band. The
        // lower edge is included and the upper is not, so neighbouring bands share no bin.
        for (auto k = std::ceil (band.centreHz * std::pow (2.0, -1.0 / 6.0) / binHz); k * binHz < band.centreHz * std::pow (2.0, 1.0 / 6.0); ++k)
        {
            const auto h = allPass.response (k * binHz, fs);
            blend += std::norm (1.0 + h);
            sum += h;
            n += 1.0;
        }
        // With |H| = 1 each bin's blend is 2 + 2 Re H, and the best single rotation turns the
        // summed H into its magnitude. H = 1 throughout gives 4n / 4n, or 0 dB.
        const auto expected = 10.0 * std::log10 (blend / (2.0 * n + 2.0 * std::abs (sum)));
        // The tolerance is needed because real noise weights the bins unevenly, while the expected
        // value counts them equally.
        EXPECT_NEAR (band.db, expected, 0.1) << band.centreHz << " Hz";
        EXPECT_LE (band.db, 1.0e-9) << "no blend is fuller than the bound";

        // The anchors the oracle must agree with: in phase far below, 90 degrees (|1 + j|^2 / 4
        // against 4 / 4: -3 dB) at the corner, nearly opposite far above.
        if (band.centreHz < 110.0)
        {
            EXPECT_NEAR (band.db, 0.0, 0.1) << band.centreHz << " Hz";
        }
        if (std::abs (band.centreHz - 1000.0) < 1.0)
        {
            EXPECT_NEAR (band.db, -3.0, 0.15);
        }
        if (band.centreHz > 3900.0)
        {
            // At 3969 Hz the formula gives about -12.4 dB, so the limit leaves some room.
            EXPECT_LT (band.db, -10.0) << band.centreHz << " Hz";
        }
    }
}

TEST (BandBlend, PureDelayIsFullyCorrectedByAlignsAnswer)
{
    // The values index names below, so both must keep the same order.
    enum Kind
    {
        drums,
        noise,
        speech
    };
    struct Case
    {
        Kind kind;
        double fs;
        double lagMs; // B later than A by this much
        bool inverted;
    };
    // Each source meets all four rates, with two lags of each sign and each polarity twice.
    const Case cases[] = {
        { drums, 44100.0, 2.30, false },
        { drums, 48000.0, -0.73, true },
        { drums, 96000.0, 4.11, true },
        { drums, 192000.0, -1.52, false },
        { noise, 44100.0, -3.05, true },
        { noise, 48000.0, 0.51, false },
        { noise, 96000.0, -6.27, false },
        { noise, 192000.0, 0.96, true },
        { speech, 44100.0, 1.18, true },
        { speech, 48000.0, -2.64, false },
        { speech, 96000.0, 0.37, false },
        { speech, 192000.0, -4.9, true },
    };
    const char* names[] = { "drums", "noise", "speech" };

    for (const auto& c : cases)
    {
        // Gives each case its own seed. The sum must not go negative before the unsigned cast; the
        // lowest here is 410.
        const auto take = (std::uint32_t) (c.fs / 100.0 + c.lagMs * 10.0);
        Signal a;
        switch (c.kind)
        {
            case drums:
                a = kit::drumHits (c.fs, 4.0, 5.0, take);
                break;
            case noise:
                a = kit::whiteNoise ((std::size_t) (c.fs * 4.0), 0.2f, take);
                break;
            case speech:
                a = kit::speechBursts (c.fs, 4.0, take);
                break;
        }
        // The lag becomes samples and is rarely whole: 2.30 ms at 44.1 kHz is 101.43. A negative
        // lag puts B ahead of A.
        const auto b = scaled (kit::fractionalDelay (a, c.lagMs * c.fs / 1000.0), c.inverted ? -1.0f : 1.0f);
        const auto what = juce::String (names[c.kind]) + " at " + juce::String (c.fs) + " Hz, lag " + juce::String (c.lagMs) + " ms";

        const auto r = analyse (a, b, c.fs);
        ASSERT_TRUE (r.ok) << what << ": " << r.message;
        const auto [movedA, movedB] = bands::aligned (a, b, r, c.fs, false);
        // What loss remains comes from the answer's error. At 5040 Hz, -0.1 dB allows about 9.6
        // microseconds, under half a sample at 48 kHz.
        for (const auto& band : bands::bandRatios (movedA, movedB, c.fs))
            EXPECT_GT (band.db, -0.1) << what << ", " << band.centreHz << " Hz";
    }
}

TEST (BandBlend, DarkPairsBaseline)
{
    enum Kind
    {
        kickInOut,
        bassDiAmp
    };
    const char* names[] = { "kick in/out (B low-passed 300 Hz, +2.1 ms)", "bass DI/amp (B tanh, 70 Hz-3 kHz, +1.5 ms)" };

    std::cout << "Worst band after Align's answer (the baseline for band-phase work):\n";
    for (const auto kind : { kickInOut, bassDiAmp })
        for (const auto fs : { 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            Signal a, b;
            if (kind == kickInOut)
            {
                a = kit::drumHits (fs, 4.0, 4.0, 31);
                // The low-pass adds its own delay, about 0.75 ms at the lowest frequencies and
                // less far above 300 Hz, so no single offset lines up every band.
                b = kit::fractionalDelay (butterworth (a, fs, 300.0, false), 2.1e-3 * fs);
            }
            else
            {
                a = kit::strummedStrings (fs, 4.0, 32);
                // The level has to be set before the tanh, since it decides the distortion: a
                // sample of 0.5 becomes 0.96, one of 0.05 becomes 0.20.
                kit::normalise (a, 0.5f);
                Signal amp (a.size());
                for (std::size_t i = 0; i < a.size(); ++i)
                    amp[i] = std::tanh (4.0f * a[i]);
                b = kit::fractionalDelay (butterworth (butterworth (amp, fs, 70.0, true), fs, 3000.0, false), 1.5e-3 * fs);
            }

            const auto r = analyse (a, b, fs);
            ASSERT_TRUE (r.ok) << names[kind] << " at " << fs << " Hz: " << r.message;
            const auto [movedA, movedB] = bands::aligned (a, b, r, fs, false);
            const auto worst = bands::worstBand (bands::bandRatios (movedA, movedB, fs));
            // The figure is only printed and has no limit to meet; a pair fails when Align gives
            // no answer or the worst band is not finite.
            EXPECT_TRUE (std::isfinite (worst.db)) << names[kind] << " at " << fs << " Hz";

            // setw covers one field and is repeated, whereas fixed lasts until defaultfloat ends
            // it.
            std::cout << "  " << std::left << std::setw (46) << names[kind] << std::right << std::fixed << std::setprecision (1)
                      << std::setw (6) << fs / 1000.0 << " kHz  offset " << std::setprecision (3) << std::setw (6) << r.offsetMs
                      << " ms" << (r.flip ? " flipped" : "        ") << "  worst " << std::setprecision (2) << std::setw (6)
                      << worst.db << " dB at " << std::setprecision (0) << worst.centreHz << " Hz\n"
                      << std::defaultfloat;
        }
}
