/*
 * Builds synthetic recordings from seeded random numbers and formulas, then turns a source into a
 * close and a second microphone signal. The sources lay short events (hits, strings, syllables)
 * into a buffer of fixed length with addAt(), which drops what runs past the end. recordPair()
 * adds noise to the source for one signal and hands the untouched source to secondMic(), which
 * chains a tone filter, reflections, a delay, a polarity choice and noise. Nothing is kept between
 * calls: a Random lives for one call and is seeded from its take.
 */
#include "tools/corvane/SignalKit.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace corvane::signals
{
namespace
{
    constexpr double pi = 3.14159265358979323846;

    /** Uniform in [0, 1), from the generator's bits alone, so a take number gives the same signal
        with every standard library (the distributions are implementation-defined). */
    class Random final
    {
    public:
        explicit Random (std::uint32_t take)
            : engine (take)
        {
        }

        // Drops the low 8 of the engine's 32 bits and divides the other 24 by 2^24. The float that
        // bipolar() makes of the result is exact, so it never rounds up to 1.
        double unit() { return static_cast<double> (engine() >> 8) / 16777216.0; }
        double between (double low, double high) { return low + (high - low) * unit(); }
        float bipolar() { return static_cast<float> (2.0 * unit() - 1.0); }
        std::size_t index (std::size_t count) { return std::min (count - 1, static_cast<std::size_t> (unit() * static_cast<double> (count))); }

    private:
        std::mt19937 engine;
    };

    std::size_t samplesFor (double sampleRate, double seconds) { return static_cast<std::size_t> (std::max (0.0, std::round (sampleRate * seconds))); }

    double sinc (double t) { return std::abs (t) < 1e-12 ? 1.0 : std::sin (pi * t) / (pi * t); }

    /** Modified Bessel function of the first kind, order 0 (power series). */
    double besselI0 (double x)
    {
        // Each term is the one before it times (x / 2k)^2, which spares the factorials. Terms
        // shrink once k passes x / 2, so 39 steps are ample for the betas used here: 8.6 turns at
        // k = 5.
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 40; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    }

    /** Kaiser window at t within [-halfWidth, halfWidth]; zero outside. */
    double kaiser (double t, double halfWidth, double beta)
    {
        const double r = t / halfWidth;
        if (std::abs (r) > 1.0)
            return 0.0;
        return besselI0 (beta * std::sqrt (1.0 - r * r)) / besselI0 (beta);
    }

    /** Adds source into out from position start, as far as out reaches. */
    void addAt (Signal& out, const Signal& source, std::size_t start, float gain)
    {
        for (std::size_t i = 0; i < source.size() && start + i < out.size(); ++i)
            out[start + i] += gain * source[i];
    }

    /** A band-pass biquad (constant peak gain), direct form I. */
    class BandPass final
    {
    public:
        // The filter's b1 is zero, so process() has no term for it. The bandwidth is roughly
        // centreHz / q: 300 Hz with a q of 3 passes about 100 Hz.
        BandPass (double sampleRate, double centreHz, double q)
        {
            const double w = 2.0 * pi * centreHz / sampleRate;
            const double alpha = std::sin (w) / (2.0 * q);
            const double a0 = 1.0 + alpha;
            b0 = alpha / a0;
            b2 = -alpha / a0;
            a1 = -2.0 * std::cos (w) / a0;
            a2 = (1.0 - alpha) / a0;
        }

        float process (float x)
        {
            const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return static_cast<float> (y);
        }

    private:
        double b0 = 0, b2 = 0, a1 = 0, a2 = 0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };

    // Noise gives the hit its broadband part and a falling sine its body. Six decay times bring
    // the noise down to e^-6, about 0.25 %, by the last sample.
    Signal drumHit (double sampleRate, Random& random)
    {
        const double decay = random.between (0.03, 0.12);
        const double bodyHz = random.between (60.0, 180.0);
        const double bodyMix = random.between (0.2, 0.6);
        Signal hit (samplesFor (sampleRate, 6.0 * decay));

        // Summed sample by sample because the frequency changes: it starts at 1.5 times bodyHz and
        // settles to bodyHz, so 100 Hz begins at 150.
        double phase = 0.0;
        for (std::size_t i = 0; i < hit.size(); ++i)
        {
            const double t = static_cast<double> (i) / sampleRate;
            const double attack = std::min (1.0, t / 0.0008);
            const double noise = random.bipolar() * std::exp (-t / decay);
            // The body's pitch drops as the skin relaxes.
            phase += 2.0 * pi * bodyHz * (1.0 + 0.5 * std::exp (-t / 0.03)) / sampleRate;
            const double body = bodyMix * std::sin (phase) * std::exp (-t / (2.0 * decay));
            hit[i] = static_cast<float> (attack * (noise + body));
        }
        return hit;
    }

    // A ring one period long is read round and round, and each sample read is replaced by a damped
    // mean of itself and its neighbour, so high harmonics die first. The period is a whole number
    // of samples: 82.41 Hz at 48 kHz needs 582.46 and gets 582.
    Signal pluck (double sampleRate, double frequency, double seconds, Random& random)
    {
        const auto period = std::max<std::size_t> (2, static_cast<std::size_t> (std::round (sampleRate / frequency)));
        Signal ring (period);
        // A softened noise burst: a pick rather than a click.
        float previous = 0.0f;
        for (auto& s : ring)
        {
            previous = 0.6f * random.bipolar() + 0.4f * previous;
            s = previous;
        }

        Signal out (samplesFor (sampleRate, seconds));
        // Just under a half, so even the lowest frequencies lose about 0.3 % a turn; 0.5 would let
        // a constant offset ring on.
        const float loss = 0.4985f;
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const std::size_t at = i % period;
            const std::size_t next = (i + 1) % period;
            out[i] = ring[at];
            ring[at] = loss * (ring[at] + ring[next]);
        }
        return out;
    }

    // One noise stream drives both band-passes, whose centres are drawn anew for each call. The
    // sin^2 envelope starts at 0 and returns almost to 0, so syllables join without clicks.
    Signal syllable (double sampleRate, Random& random)
    {
        const double seconds = random.between (0.11, 0.24);
        Signal out (samplesFor (sampleRate, seconds));
        BandPass formant1 (sampleRate, random.between (300.0, 900.0), 3.0);
        BandPass formant2 (sampleRate, random.between (1000.0, 2600.0), 4.0);
        const bool fricative = random.unit() < 0.4;

        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const double position = static_cast<double> (i) / static_cast<double> (out.size());
            const double envelope = std::pow (std::sin (pi * position), 2.0);
            const float n = random.bipolar();
            double v = formant1.process (n) + 0.6 * formant2.process (n);
            // A consonant: a short broadband hiss at the start of the syllable.
            if (fricative && position < 0.2)
                v += 0.3 * random.bipolar() * (1.0 - position / 0.2);
            out[i] = static_cast<float> (envelope * v);
        }
        return out;
    }
} // namespace

Signal drumHits (double sampleRate, double seconds, double hitsPerSecond, std::uint32_t take)
{
    Random random (take);
    Signal out (samplesFor (sampleRate, seconds));
    const double spacing = 1.0 / hitsPerSecond;

    // At 4 hits a second the mean gap is 0.25 s and the gaps lie between 0.125 and 0.375 s, so a
    // hit may ring on under the next.
    for (double t = random.between (0.02, 0.2); t < seconds; t += spacing * random.between (0.5, 1.5))
        addAt (out, drumHit (sampleRate, random), samplesFor (sampleRate, t), static_cast<float> (random.between (0.4, 1.0)));

    return out;
}

Signal strummedStrings (double sampleRate, double seconds, std::uint32_t take)
{
    Random random (take);
    // Frequencies in Hz, each row a root, its fifth, its octave and the major third above that.
    // The count passed to index() below must match the number of rows.
    const double chords[][4] = {
        { 82.41, 123.47, 164.81, 207.65 }, // E
        { 110.0, 164.81, 220.0, 277.18 },  // A
        { 146.83, 220.0, 293.66, 369.99 }, // D
        { 98.0, 146.83, 196.0, 246.94 },   // G
    };

    Signal out (samplesFor (sampleRate, seconds));
    for (double t = random.between (0.05, 0.15); t < seconds; t += random.between (0.7, 1.1))
    {
        const auto& chord = chords[random.index (4)];
        // Runs ahead of t, so each string enters 12 to 30 ms after the one before without moving
        // the next chord.
        double strum = t;
        for (const double frequency : chord)
        {
            addAt (out, pluck (sampleRate, frequency, 1.6, random), samplesFor (sampleRate, strum), static_cast<float> (random.between (0.5, 1.0)));
            strum += random.between (0.012, 0.03);
        }
    }
    return out;
}

Signal speechBursts (double sampleRate, double seconds, std::uint32_t take)
{
    Random random (take);
    Signal out (samplesFor (sampleRate, seconds));
    double t = random.between (0.05, 0.2);

    while (t < seconds)
    {
        const int syllables = 1 + static_cast<int> (random.index (4));
        for (int s = 0; s < syllables && t < seconds; ++s)
        {
            const auto start = samplesFor (sampleRate, t);
            const auto burst = syllable (sampleRate, random);
            addAt (out, burst, start, static_cast<float> (random.between (0.5, 1.0)));
            // Steps on by 80 to 100 % of the syllable's length, so neighbours overlap by up to a
            // fifth.
            t += static_cast<double> (burst.size()) / sampleRate * random.between (0.8, 1.0);
        }
        t += random.between (0.1, 0.3);
    }
    return out;
}

Signal periodicTone (Timbre timbre, double sampleRate, int periodSamples, double seconds)
{
    const auto period = static_cast<std::size_t> (std::max (2, periodSamples));
    const double f0 = sampleRate / static_cast<double> (period);
    // Drawbars 8', 4', 2 2/3', 2', 1 3/5', 1 1/3' and 1': harmonics 1 to 6 and 8.
    const double drawbars[] = { 1.0, 0.8, 0.6, 0.6, 0.3, 0.3, 0.0, 0.4 };

    // Relative strength of harmonic h, counted from 1. The stoppedPipe case leaves the switch for
    // the return after it, which keeps odd harmonics only.
    const auto weight = [&] (int h)
    {
        switch (timbre)
        {
            case Timbre::sawtooth:
                return 1.0 / h;
            case Timbre::organ:
                return h <= 8 ? drawbars[h - 1] : 0.0;
            case Timbre::stoppedPipe:
                break;
        }
        return h % 2 == 1 ? 1.0 / h : 0.0;
    };

    // Only one cycle is computed and then repeated by index, so periods are equal to the last bit.
    std::vector<double> cycle (period, 0.0);
    // Stopping below 0.45 of the sample rate keeps harmonics from folding back as aliasing. A
    // period of 64 samples leaves harmonics 1 to 28, as 0.45 * 64 is 28.8.
    for (int h = 1; h * f0 < 0.45 * sampleRate; ++h)
        if (const double w = weight (h); w > 0.0)
            for (std::size_t i = 0; i < period; ++i)
                cycle[i] += w * std::sin (2.0 * pi * h * static_cast<double> (i) / static_cast<double> (period));

    double sum = 0.0;
    for (const double v : cycle)
        sum += v * v;
    const double scale = 0.2 / std::sqrt (sum / static_cast<double> (period));

    Signal out (samplesFor (sampleRate, seconds));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float> (scale * cycle[i % period]);
    return out;
}

Signal whiteNoise (std::size_t length, float rmsLevel, std::uint32_t take)
{
    Random random (take);
    Signal out (length);
    // Uniform noise in [-1, 1) has an RMS of 1 / sqrt (3).
    const float scale = rmsLevel * std::sqrt (3.0f);
    for (auto& s : out)
        s = scale * random.bipolar();
    return out;
}

Signal fractionalDelay (const Signal& x, double delaySamples)
{
    constexpr double halfWidth = 32.0;
    constexpr double beta = 8.6;

    // out[n] = sum over m of x[n - whole - m] * h(m - fraction): one kernel serves every n.
    const double whole = std::floor (delaySamples);
    // Lies in [0, 1) for negative delays as well, since whole was rounded down: -2.25 splits into
    // -3 and 0.75.
    const double fraction = delaySamples - whole;
    const auto firstTap = static_cast<std::ptrdiff_t> (std::ceil (fraction - halfWidth));
    const auto lastTap = static_cast<std::ptrdiff_t> (std::floor (fraction + halfWidth));
    std::vector<double> kernel;
    for (auto m = firstTap; m <= lastTap; ++m)
    {
        const double t = static_cast<double> (m) - fraction;
        kernel.push_back (sinc (t) * kaiser (t, halfWidth, beta));
    }

    const auto length = static_cast<std::ptrdiff_t> (x.size());
    const auto shift = static_cast<std::ptrdiff_t> (whole);
    Signal out (x.size());
    for (std::ptrdiff_t n = 0; n < length; ++n)
    {
        double sum = 0.0;
        for (auto m = firstTap; m <= lastTap; ++m)
        {
            // For a delay of 2.25 and n = 10 the wanted point is 7.75: m = 0 reads x[8], 0.25
            // away, and m = 1 reads x[7], 0.75 away.
            const auto k = n - shift - m;
            if (k >= 0 && k < length)
                sum += x[static_cast<std::size_t> (k)] * kernel[static_cast<std::size_t> (m - firstTap)];
        }
        out[static_cast<std::size_t> (n)] = static_cast<float> (sum);
    }
    return out;
}

Signal zeroPhaseFir (const Signal& x, const std::vector<float>& taps)
{
    const auto length = static_cast<std::ptrdiff_t> (x.size());
    const auto half = static_cast<std::ptrdiff_t> (taps.size() / 2);
    Signal out (x.size());

    for (std::ptrdiff_t n = 0; n < length; ++n)
    {
        double sum = 0.0;
        for (std::ptrdiff_t j = 0; j < static_cast<std::ptrdiff_t> (taps.size()); ++j)
        {
            // With 31 taps half is 15, so tap 15 reads x[n] itself and the others lie evenly
            // around it.
            const auto k = n + half - j;
            if (k >= 0 && k < length)
                sum += static_cast<double> (taps[static_cast<std::size_t> (j)]) * x[static_cast<std::size_t> (k)];
        }
        out[static_cast<std::size_t> (n)] = static_cast<float> (sum);
    }
    return out;
}

std::vector<float> darkeningTaps (double sampleRate, double cutoffHz, float keep)
{
    constexpr int count = 31;
    constexpr int half = count / 2;
    const double fc = cutoffHz / sampleRate;
    std::vector<double> lowPass (count);
    double dc = 0.0;

    for (int j = 0; j < count; ++j)
    {
        const double t = j - half;
        lowPass[(std::size_t) j] = 2.0 * fc * sinc (2.0 * fc * t) * kaiser (t, half + 1.0, 6.0);
        dc += lowPass[(std::size_t) j];
    }

    std::vector<float> taps (count);
    // Dividing by dc makes the low-pass part sum to 1 - keep and the centre tap adds keep, so the
    // lowest frequencies pass at unity gain. Far above the cutoff about keep remains: 0.3 is some
    // 10 dB down.
    for (int j = 0; j < count; ++j)
        taps[(std::size_t) j] = static_cast<float> ((1.0 - keep) * lowPass[(std::size_t) j] / dc + (j == half ? keep : 0.0));
    return taps;
}

Signal addReflections (const Signal& x, double sampleRate, const std::vector<Reflection>& reflections)
{
    Signal out = x;
    for (const auto& r : reflections)
    {
        // Each copy is taken from x, not from out, so reflections do not echo one another. Delays
        // are seldom whole: 3.7 ms at 48 kHz is 177.6 samples.
        const auto copy = fractionalDelay (x, r.delayMs * 0.001 * sampleRate);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] += r.gain * copy[i];
    }
    return out;
}

Signal secondMic (const Signal& source, double sampleRate, const MicModel& mic)
{
    const auto toned = zeroPhaseFir (source, darkeningTaps (sampleRate, mic.cutoffHz, 0.3f));
    auto out = fractionalDelay (addReflections (toned, sampleRate, mic.reflections), mic.offsetSamples);

    if (mic.inverted)
        for (auto& s : out)
            s = -s;

    // Measured on the finished signal, reflections included: 20 dB below gives a tenth of its RMS.
    // Noise added this late is neither toned nor delayed.
    const auto noiseLevel = static_cast<float> (rms (out) * std::pow (10.0, -mic.noiseBelowDb / 20.0));
    const auto noise = whiteNoise (out.size(), noiseLevel, mic.noiseTake);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] += noise[i];
    return out;
}

MicPair recordPair (const Signal& source, double sampleRate, const MicModel& micB, double roomBelowDbA)
{
    const auto roomLevel = static_cast<float> (rms (source) * std::pow (10.0, -roomBelowDbA / 20.0));
    // A's noise uses the take after B's: with the same take both microphones would get scaled
    // copies of one noise, and the two rooms would correlate.
    return { mix ({ source, whiteNoise (source.size(), roomLevel, micB.noiseTake + 1) }), secondMic (source, sampleRate, micB) };
}

Signal mix (const std::vector<Signal>& parts)
{
    std::size_t length = 0;
    for (const auto& p : parts)
        length = std::max (length, p.size());

    Signal out (length);
    for (const auto& p : parts)
        addAt (out, p, 0, 1.0f);
    return out;
}

double rms (const Signal& x)
{
    double sum = 0.0;
    for (const float s : x)
        sum += static_cast<double> (s) * s;
    return x.empty() ? 0.0 : std::sqrt (sum / static_cast<double> (x.size()));
}

void normalise (Signal& x, float peak)
{
    float largest = 0.0f;
    for (const float s : x)
        largest = std::max (largest, std::abs (s));
    // Silence stays as it is, which avoids a division by zero. Quiet signals are raised too: a
    // peak of 0.5 over a largest of 0.25 doubles each sample.
    if (largest > 0.0f)
        for (auto& s : x)
            s *= peak / largest;
}
} // namespace corvane::signals
