#include "plugin/AlignAnalysis.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>
#include <new>

#if JUCE_LINUX
#include <sys/mman.h>
#endif

namespace
{
using Complex = std::complex<float>;

/** Working storage of alignment analyses: megabytes, written once per analysis.
    Where the system offers huge pages they are asked for, so that first touching the
    storage costs a few page faults instead of hundreds. */
class AnalysisBuffer final
{
public:
    explicit AnalysisBuffer (size_t floats)
        : size (floats)
    {
#if JUCE_LINUX
        const size_t bytes = (floats * sizeof (float) + hugePage - 1) / hugePage * hugePage;
        data.reset (static_cast<float*> (std::aligned_alloc (hugePage, bytes)));
        if (data != nullptr)
            madvise (data.get(), bytes, MADV_HUGEPAGE);
#else
        data.reset (static_cast<float*> (std::malloc (floats * sizeof (float))));
#endif
        if (data == nullptr)
            throw std::bad_alloc();
    }

    float* get() const noexcept { return data.get(); }
    size_t bytes() const noexcept { return size * sizeof (float); }

private:
    static constexpr size_t hugePage = 2 << 20;

    struct Free
    {
        void operator() (float* p) const noexcept { std::free (p); }
    };
    const size_t size;
    std::unique_ptr<float, Free> data;

    JUCE_DECLARE_NON_COPYABLE (AnalysisBuffer)
};

int orderAtLeast (int samples) noexcept
{
    int order = 1;
    while ((1 << order) < samples)
        ++order;
    return order;
}

/** The transform's size, as a power of two, for a window of length samples: room for the
    whole search on either side, so that no lag searched wraps around. */
int orderFor (int length, double fs, const AlignRange& range) noexcept { return orderAtLeast (length + 2 * AlignAnalysis::searchLagFor (fs, range)); }

/** Calls fill (i, w) for i = 0 ... D - 1 with the Hann window's w. cos (2 pi i / (D - 1)) =
    cos (2 pi (s + j) / (D - 1)) for steps s of 256 samples and j = 0 ... 255 by the
    angle-sum rule, in double: one cosine and sine per 256 samples instead of one per
    sample, and closer to exact than a float cosine. */
template <typename Fill>
void hannWindow (int D, Fill&& fill)
{
    constexpr int step = 256;
    const double radiansPerSample = juce::MathConstants<double>::twoPi / (D > 1 ? D - 1 : 1);
    double cosJ[step], sinJ[step];
    for (int j = 0; j < step; ++j)
    {
        cosJ[j] = std::cos (radiansPerSample * j);
        sinJ[j] = std::sin (radiansPerSample * j);
    }

    for (int start = 0; start < D; start += step)
    {
        const double cosS = std::cos (radiansPerSample * start), sinS = std::sin (radiansPerSample * start);
        const int count = juce::jmin (step, D - start);
        for (int j = 0; j < count; ++j)
            fill (start + j, D > 1 ? static_cast<float> (0.5 * (1.0 - (cosS * cosJ[j] - sinS * sinJ[j]))) : 1.0f);
    }
}

/** The coherence's segments: about 40 ms, long enough to hold the reverberation that
    belongs to a mic's sound, short enough for dozens of them in a window. */
int segmentOrderFor (double fs) noexcept { return orderAtLeast (static_cast<int> (fs * AlignAnalysis::coherenceSegmentSeconds)); }
} // namespace

//==============================================================================
struct AlignAnalysis::Storage::Parts
{
    Parts (int fftOrder, int segmentFftOrder)
        : order (fftOrder)
        , segmentOrder (segmentFftOrder)
        , fft (fftOrder)
        , segmentFft (segmentFftOrder)
        , buffer (4 * ((size_t) 1 << fftOrder))
        , segmentA ((size_t) 2 << segmentFftOrder)
        , segmentB ((size_t) 2 << segmentFftOrder)
        , window ((size_t) 1 << segmentFftOrder)
        , powerA (((size_t) 1 << (segmentFftOrder - 1)) + 1)
        , powerB (powerA.size())
        , cross (powerA.size())
    {
        const auto length = window.size();
        for (size_t n = 0; n < length; ++n)
            window[n] = static_cast<float> (0.5 * (1.0 - std::cos (juce::MathConstants<double>::twoPi * (double) n / (double) length)));
    }

    /** Starts the Welch sums of a coherence afresh. */
    void clearSums() noexcept
    {
        std::fill (powerA.begin(), powerA.end(), 0.0);
        std::fill (powerB.begin(), powerB.end(), 0.0);
        std::fill (cross.begin(), cross.end(), std::complex<double>());
    }

    /** Adds one windowed segment of each signal, from a and b on, to the sums of bins
        firstBin ... endBin - 1. */
    void addSegment (const float* a, const float* b, int firstBin, int endBin) noexcept
    {
        const auto L = window.size();
        for (size_t n = 0; n < L; ++n)
        {
            segmentA[n] = a[n] * window[n];
            segmentB[n] = b[n] * window[n];
        }
        segmentFft.performRealOnlyForwardTransform (segmentA.data(), true);
        segmentFft.performRealOnlyForwardTransform (segmentB.data(), true);
        const auto* binsA = reinterpret_cast<const Complex*> (segmentA.data());
        const auto* binsB = reinterpret_cast<const Complex*> (segmentB.data());
        for (int k = firstBin; k < endBin; ++k)
        {
            const std::complex<double> x (binsA[k]), y (binsB[k]);
            powerA[(size_t) k] += std::norm (x);
            powerB[(size_t) k] += std::norm (y);
            cross[(size_t) k] += std::conj (x) * y;
        }
    }

    size_t bytes() const noexcept
    {
        return buffer.bytes() + (segmentA.size() + segmentB.size() + window.size()) * sizeof (float)
               + (powerA.size() + powerB.size()) * sizeof (double) + cross.size() * sizeof (std::complex<double>);
    }

    const int order, segmentOrder;
    const juce::dsp::FFT fft, segmentFft;
    const AnalysisBuffer buffer;
    std::vector<float> segmentA, segmentB, window;
    std::vector<double> powerA, powerB;
    std::vector<std::complex<double>> cross;
};

AlignAnalysis::Storage::Storage() = default;
AlignAnalysis::Storage::~Storage() = default;
AlignAnalysis::Storage::Storage (Storage&&) noexcept = default;
AlignAnalysis::Storage& AlignAnalysis::Storage::operator= (Storage&&) noexcept = default;

void AlignAnalysis::Storage::prepare (int length, double fs, const AlignRange& range)
{
    // The transforms' plans and tables take longer to build than one analysis takes.
    const int order = orderFor (length, fs, range), segmentOrder = segmentOrderFor (fs);
    if (parts != nullptr && parts->order == order && parts->segmentOrder == segmentOrder)
        return;
    parts.reset();
    parts = std::make_unique<Parts> (order, segmentOrder);
}

size_t AlignAnalysis::Storage::bytes() const noexcept { return parts != nullptr ? parts->bytes() : 0; }

//==============================================================================
int AlignAnalysis::maxLagFor (double fs, const AlignRange& range) noexcept { return static_cast<int> (std::ceil (fs * range.correctionMs * 0.001)); }
int AlignAnalysis::searchLagFor (double fs, const AlignRange& range) noexcept { return static_cast<int> (std::ceil (fs * range.searchMs() * 0.001)); }
int AlignAnalysis::windowLength (double fs) noexcept { return juce::jmin (static_cast<int> (fs * windowSeconds), maxWindowSamples); }

int AlignAnalysis::mainLobeHalfWidth (double fs) noexcept
{
    // 0.1 ms: narrower than half the period of any note a voice or an instrument holds, wider
    // than the peak itself for sources with energy up to the analysis' 8 kHz.
    return juce::jmax (2, juce::roundToInt (fs * 0.0001));
}

double AlignAnalysis::rms (const float* x, int length) noexcept
{
    // Four running sums, so the adds need not wait for one another.
    double sums[4]{};
    int i = 0;
    for (; i + 4 <= length; i += 4)
        for (int k = 0; k < 4; ++k)
            sums[k] += static_cast<double> (x[i + k]) * x[i + k];
    for (; i < length; ++i)
        sums[0] += static_cast<double> (x[i]) * x[i];
    return length > 0 ? std::sqrt (((sums[0] + sums[1]) + (sums[2] + sums[3])) / length) : 0.0;
}

void AlignAnalysis::SoundMeter::reset (double fs, float x0) noexcept
{
    // Butterworth (Q = 1/sqrt 2) by the bilinear transform, in double: at 40 Hz and 768 kHz
    // the poles lie within 3e-4 of the unit circle, where single precision loses the band.
    const double k = std::tan (juce::MathConstants<double>::pi * bandLowHz / fs);
    const double q = juce::MathConstants<double>::sqrt2 * 0.5;
    const double norm = 1.0 / (1.0 + k / q + k * k);
    b0 = norm;
    b1 = -2.0 * norm;
    b2 = norm;
    a1 = 2.0 * (k * k - 1.0) * norm;
    a2 = (1.0 - k / q + k * k) * norm;
    // The steady state of a constant input x0, whose output is 0.
    s2 = b2 * x0;
    s1 = (b1 + b2) * x0;
}

double AlignAnalysis::SoundMeter::process (const float* x, int n) noexcept
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double y = next (x[i]);
        sum += y * y;
    }
    return n > 0 ? std::sqrt (sum / n) : 0.0;
}

double AlignAnalysis::bandRms (const float* x, int length, double fs) noexcept
{
    if (length <= 0)
        return 0.0;
    SoundMeter meter;
    meter.reset (fs, x[0]);
    return meter.process (x, length);
}

float AlignAnalysis::weight (double f) noexcept
{
    const double low = juce::jlimit (0.0, 1.0, (f - bandLowHz) / (bandLowFullHz - bandLowHz));
    const double high = juce::jlimit (0.0, 1.0, (bandHighHz - f) / (bandHighHz - bandHighFullHz));
    return static_cast<float> (low * high);
}

//==============================================================================
AlignResult AlignAnalysis::analyse (const float* a, const float* b, int length, double fs)
{
    Storage storage;
    return analyse (a, b, length, fs, storage);
}

AlignResult AlignAnalysis::analyse (const float* a, const float* b, int length, double fs, Storage& storage, const AlignRange& range)
{
    const int D = length;
    Findings quiet;
    quiet.rmsA = bandRms (a, D, fs);
    quiet.rmsB = bandRms (b, D, fs);
    if (!SoundMeter::sounds (quiet.rmsA) || !SoundMeter::sounds (quiet.rmsB))
        return conclude (quiet, fs, range);

    const auto found = correlate (a, b, D, fs, storage, range);
    auto findings = examine (found, a, b, D, fs, storage, range);
    findings.rmsA = quiet.rmsA;
    findings.rmsB = quiet.rmsB;
    auto result = conclude (findings, fs, range);
    if (result.ok)
    {
        // B Offset holds hundredths of a millisecond: the bands are turned from there.
        const auto applied = static_cast<float> (std::round (result.offsetMs * 100.0) / 100.0);
        result.bandPhase = fitBandPhase (found.spectrum, applied, result.flip, fs);
        result.message = describe (result.offsetMs, result.flip, result.high, result.bandPhase.count);
    }
    return result;
}

AlignAnalysis::Correlations AlignAnalysis::correlate (const float* a, const float* b, int length, double fs, Storage& storage, const AlignRange& range)
{
    const int D = length;
    const int order = orderFor (D, fs, range);
    const int N = 1 << order;

    // The signals are real, so their spectra are conjugate symmetric: real transforms give
    // bins 0 ... N/2, half the work of complex ones. Each half of the storage holds N
    // samples in (zero after the window), then N/2 + 1 complex bins out, in 2N floats as
    // the transform asks.
    storage.prepare (D, fs, range);
    const auto& fft = storage.parts->fft;
    float* const specA = storage.parts->buffer.get();
    float* const specB = specA + 2 * (size_t) N;
    std::fill (specA + D, specA + N, 0.0f);
    std::fill (specB + D, specB + N, 0.0f);

    hannWindow (D, [&] (int i, float w)
                {
        specA[i] = a[i] * w;
        specB[i] = b[i] * w; });

    fft.performRealOnlyForwardTransform (specA, true);
    fft.performRealOnlyForwardTransform (specB, true);

    // Each bin's cross-spectrum, weighted and partly whitened, goes into A's half; B's
    // half is left as it is once the band phase's bins are kept.
    auto* binsA = reinterpret_cast<Complex*> (specA);
    const auto* binsB = reinterpret_cast<const Complex*> (specB);
    const int half = N / 2;
    // The weight is zero outside 40 Hz ... 8 kHz: only the bins between are whitened (with
    // a bin of margin on either side, where the weight itself decides).
    const int firstBin = juce::jlimit (0, half + 1, static_cast<int> (bandLowHz * N / fs) - 1);
    const int endBin = juce::jlimit (firstBin, half + 1, static_cast<int> (bandHighHz * N / fs) + 2);
    Correlations found;
    auto& spectrum = found.spectrum;
    spectrum.binHz = fs / N;
    spectrum.seconds = D / fs;
    spectrum.firstBin = juce::jlimit (0, half + 1, static_cast<int> (std::ceil (fitLowHz * std::pow (2.0, -1.0 / 6.0) / spectrum.binHz)));
    const int endFitBin = juce::jlimit (spectrum.firstBin, half + 1, static_cast<int> (std::ceil (fitHighHz * std::pow (2.0, 1.0 / 6.0) / spectrum.binHz)));
    const auto fitBins = static_cast<size_t> (endFitBin - spectrum.firstBin);
    spectrum.cross.resize (fitBins);
    spectrum.powerA.resize (fitBins);
    spectrum.powerB.resize (fitBins);
    for (int k = 0; k <= half; ++k)
    {
        const Complex X = std::conj (binsA[k]) * binsB[k];
        if (k >= spectrum.firstBin && k < endFitBin)
        {
            const auto i = static_cast<size_t> (k - spectrum.firstBin);
            spectrum.cross[i] = X;
            spectrum.powerA[i] = std::norm (binsA[k]);
            spectrum.powerB[i] = std::norm (binsB[k]);
        }
        if (k < firstBin || k >= endBin)
        {
            binsA[k] = Complex();
            continue;
        }

        const float W = weight (k * fs / N);

        // hypot, as the C library works it out for finite values: exactly, in double.
        const double re = X.real(), im = X.imag();
        const float m = std::isfinite (X.real()) && std::isfinite (X.imag()) ? static_cast<float> (std::sqrt (re * re + im * im))
                                                                             : std::hypot (X.real(), X.imag());

        binsA[k] = (W > 0.0f && m > 1e-20f) ? X * (W / std::pow (m, whitening)) : Complex();
    }
    fft.performRealOnlyInverseTransform (specA);

    found.searchLag = searchLagFor (fs, range);
    const size_t lags = 2 * (size_t) found.searchLag + 1;
    found.weighted.resize (lags);
    for (int lag = -found.searchLag; lag <= found.searchLag; ++lag)
        found.weighted[(size_t) (lag + found.searchLag)] = specA[(size_t) ((lag + N) % N)];
    return found;
}

//==============================================================================
AlignAnalysis::Peak AlignAnalysis::peakOf (const std::vector<float>& curve, int searchLag, int correctionLag, double fs) noexcept
{
    Peak found;
    const int S = searchLag, M = juce::jmin (correctionLag, S);
    const auto at = [&] (int lag)
    { return curve[(size_t) (lag + S)]; };

    // The peak, anywhere in the search; ties go to the more negative lag.
    float peak = 0.0f;
    for (int lag = -S; lag <= S; ++lag)
    {
        const float v = std::abs (at (lag));
        if (v > peak)
        {
            peak = v;
            found.lag = lag;
        }
    }

    // Clarity: the peak over the mean magnitude of the lags the blend can correct.
    double sum = 0.0;
    for (int lag = -M; lag <= M; ++lag)
        sum += std::abs (at (lag));
    found.ratio = peak / (sum / (2 * M + 1) + 1e-20);

    // The peak's own lobe reaches out to where the correlation changes sign. A dark mic's
    // lobe is wide; what lies beyond it is another answer: a repeating source correlates
    // as well a period or half a period away, upside down, as at the truth.
    const int p = found.lag;
    found.sign = at (p) < 0.0f ? -1.0f : 1.0f;
    int lobeStart = p, lobeEnd = p;
    while (lobeStart > -S && at (lobeStart - 1) * found.sign > 0.0f)
        --lobeStart;
    while (lobeEnd < S && at (lobeEnd + 1) * found.sign > 0.0f)
        ++lobeEnd;
    const int lobe = mainLobeHalfWidth (fs);
    lobeStart = juce::jmin (lobeStart, p - lobe);
    lobeEnd = juce::jmax (lobeEnd, p + lobe);

    float rival = 0.0f;
    double beyond = 0.0;
    int beyondLags = 0;
    for (int lag = -S + 1; lag < S; ++lag)
    {
        if (lag >= lobeStart && lag <= lobeEnd)
            continue;
        const float v = std::abs (at (lag));
        beyond += v;
        ++beyondLags;
        if (v > rival && v > std::abs (at (lag - 1)) && v >= std::abs (at (lag + 1)))
        {
            rival = v;
            found.rivalLag = lag;
        }
    }
    found.rivalRatio = peak > 0.0f ? static_cast<double> (rival) / peak : 0.0;
    found.floorRatio = peak > 0.0f && beyondLags > 0 ? beyond / beyondLags / peak : 0.0;

    // Polarity: the peak against the tallest swing the other way within half a
    // millisecond, where a ringing drum's next lobe lies.
    const int near = juce::roundToInt (0.0005 * fs);
    float other = 0.0f;
    for (int lag = juce::jmax (-S, p - near); lag <= juce::jmin (S, p + near); ++lag)
        if (at (lag) * found.sign < 0.0f)
            other = juce::jmax (other, std::abs (at (lag)));
    found.polarity = other > 0.0f ? peak / other : (peak > 0.0f ? 1.0e6 : 0.0);

    // Sub-sample refinement by a parabola through the magnitudes.
    if (p > -S && p < S)
    {
        const double yMinus = std::abs (at (p - 1)), y0 = peak, yPlus = std::abs (at (p + 1));
        const double curvature = yMinus - 2.0 * y0 + yPlus;
        if (curvature < -1e-12)
            found.delta = juce::jlimit (-0.5, 0.5, 0.5 * (yMinus - yPlus) / curvature);
    }
    return found;
}

AlignAnalysis::Findings AlignAnalysis::examine (const Correlations& c, const float* a, const float* b, int length, double fs, Storage& storage, const AlignRange& range)
{
    Findings found;
    const int S = c.searchLag;
    const auto peak = peakOf (c.weighted, S, maxLagFor (fs, range), fs);
    found.peakLag = peak.lag;
    found.ratio = peak.ratio;
    found.rivalRatio = peak.rivalRatio;
    found.rivalLag = peak.rivalLag;
    found.floorRatio = peak.floorRatio;

    // The peak is the answer, also for a dark B: what its own filters turn of the phase
    // band by band the band-phase correction turns back, so the time answer no longer
    // follows where the whole blend sums loudest, which the low end rules and which moves
    // from one window to the next.
    found.lag = peak.lag;
    found.delta = peak.delta;
    found.sign = peak.sign;

    found.coherence = coherenceAt (a, b, length, found.lag, fs, storage, range);
    found.attack = attacks (a, b, length, fs, storage, range, peak.lag);
    return found;
}

//==============================================================================
namespace
{
/** The gate that opens 2 ms before each of a mic's attacks, stays open attackHoldMs and
    closes over 10 ms: the moments that are the mic's own. Walked forwards, sample by
    sample. */
class AttackGate final
{
public:
    AttackGate (const std::vector<AlignAnalysis::Onset>& onsets, double fs)
        : hits (onsets)
        , pre (juce::jmax (1, juce::roundToInt (0.002 * fs)))
        , hold (juce::roundToInt (AlignAnalysis::attackHoldMs * 0.001 * fs))
        , fall (juce::jmax (1, juce::roundToInt (0.010 * fs)))
    {
    }

    float at (int t) noexcept
    {
        while (next < hits.size() && hits[next].at + hold + fall <= t)
            ++next;
        float g = 0.0f;
        for (size_t h = next; h < hits.size() && hits[h].at - pre <= t; ++h)
        {
            const int i = t - hits[h].at;
            double w = 1.0;
            if (i < 0)
                w = 0.5 * (1.0 - std::cos (juce::MathConstants<double>::pi * (i + pre) / pre));
            else if (i >= hold)
                w = i < hold + fall ? 0.5 * (1.0 + std::cos (juce::MathConstants<double>::pi * (i - hold) / fall)) : 0.0;
            g = juce::jmax (g, static_cast<float> (w));
        }
        return g;
    }

private:
    const std::vector<AlignAnalysis::Onset>& hits;
    const int pre, hold, fall;
    size_t next = 0;
};

/** A second-order Butterworth high-pass in double, for a share of energy. */
class HighPass final
{
public:
    HighPass (double hz, double fs) noexcept
    {
        const double k = std::tan (juce::MathConstants<double>::pi * juce::jmin (hz, 0.45 * fs) / fs);
        const double q = juce::MathConstants<double>::sqrt2 * 0.5;
        const double norm = 1.0 / (1.0 + k / q + k * k);
        b0 = norm;
        a1 = 2.0 * (k * k - 1.0) * norm;
        a2 = (1.0 - k / q + k * k) * norm;
    }

    double next (double x) noexcept
    {
        const double y = b0 * x + s1;
        s1 = -2.0 * b0 * x - a1 * y + s2;
        s2 = b0 * x - a2 * y;
        return y;
    }

private:
    double b0 = 1.0, a1 = 0.0, a2 = 0.0, s1 = 0.0, s2 = 0.0;
};
} // namespace

AlignAnalysis::Onsets AlignAnalysis::onsets (const float* x, int length, double fs)
{
    Onsets found;
    const int hop = juce::jmax (1, juce::roundToInt (fs * 0.0005));
    const int steps = length / hop;
    if (steps < 2)
        return found;
    std::vector<double> energy ((size_t) steps);
    SoundMeter meter;
    meter.reset (fs, x[0]);
    for (int s = 0; s < steps; ++s)
    {
        double sum = 0.0;
        for (int i = 0; i < hop; ++i)
        {
            const double y = meter.next (x[s * hop + i]);
            sum += y * y;
        }
        energy[(size_t) s] = sum;
    }

    const double loudest = *std::max_element (energy.begin(), energy.end());
    auto sorted = energy;
    std::nth_element (sorted.begin(), sorted.begin() + (long) sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];

    constexpr int before = 40, gap = 2, apart = 100; // in steps: 20 ms, 1 ms, 50 ms
    int last = -apart;
    double sum = 0.0;
    for (int s = before; s + 1 < steps; ++s)
    {
        double earlier = 0.0;
        for (int j = s - before; j < s - gap; ++j)
            earlier += energy[(size_t) j];
        earlier /= before - gap;
        const double now = energy[(size_t) s] + energy[(size_t) s + 1];
        if (now > loudest * attackFloor && now > attackRise * earlier && s - last >= apart)
        {
            double strength = 0.0;
            for (int j = s; j < juce::jmin (steps, s + 6); ++j)
                strength += energy[(size_t) j];
            found.hits.push_back ({ s * hop, std::sqrt (strength) });
            sum += now;
            last = s;
        }
    }
    if (!found.hits.empty())
        found.prominence = sum / (double) found.hits.size() / (median + 1e-30);
    return found;
}

void AlignAnalysis::withoutRepeats (const float* x, int length, std::vector<Onset>& hits) noexcept
{
    // A recording never repeats itself to the sample; a file looped to fill the window
    // does, and one hit heard again that way is no new look.
    constexpr int compared = 64;
    for (size_t h = 1; h < hits.size(); ++h)
        for (size_t e = 0; e < h && hits[h].strength > 0.0; ++e)
            if (hits[e].strength > 0.0 && hits[h].at + compared <= length && hits[e].at + compared <= length
                && std::equal (x + hits[h].at, x + hits[h].at + compared, x + hits[e].at))
                hits[h].strength = 0.0;
}

double AlignAnalysis::looks (const std::vector<Onset>& hits) noexcept
{
    // The participation ratio of the hits' strengths: n equal hits count n, one loud hit
    // among faint ones about one.
    double sum = 0.0, squares = 0.0;
    for (const auto& hit : hits)
    {
        sum += hit.strength;
        squares += hit.strength * hit.strength;
    }
    return squares > 0.0 ? sum * sum / squares : 0.0;
}

AlignAnalysis::AttackFindings AlignAnalysis::attacks (const float* a, const float* b, int length, double fs, Storage& storage, const AlignRange& range, std::optional<int> earlierHint)
{
    const auto inA = onsets (a, length, fs), inB = onsets (b, length, fs);
    if (inA.hits.empty() && inB.hits.empty())
        return {};

    // The closer mic's hits stand out of the rest of its sound the most, and it hears
    // them first: when the other mic turns out to hear the drum earlier, that one's hits
    // are asked instead, if they say it is the earlier one.
    // Where both stand out about alike (two close mics, or one mic twice), the whole
    // window's peak, where known, says first which one is the earlier.
    const int near = juce::roundToInt (0.00025 * fs);
    bool aStandsOut = !inA.hits.empty() && inA.prominence >= inB.prominence;
    const bool alike = !inA.hits.empty() && !inB.hits.empty() && juce::jmax (inA.prominence, inB.prominence) < 1.5 * juce::jmin (inA.prominence, inB.prominence);
    if (alike && earlierHint.has_value() && (aStandsOut ? *earlierHint < -near : *earlierHint > near))
        aStandsOut = !aStandsOut;
    // A dark later mic is the closer mic's source heard through a head or a speaker (a
    // kick-out mic, an amp) where its hits are the closer mic's, heard later. Where its
    // hits stand out as a close mic's do and most of them are its own (a kick's own mic,
    // hearing the snare or an overhead's cymbals), it is a close mic on another drum: what
    // the two share is bleed.
    const auto judged = [&] (AttackFindings f)
    {
        const auto& other = f.referenceIsA ? inB : inA;
        f.bleed = !f.usable && other.prominence >= hitProminence && !ownHitsAreTheReferences (f.referenceIsA ? inA : inB, other, searchLagFor (fs, range));
        return f;
    };
    const auto first = judged (attacksFrom (aStandsOut, aStandsOut ? inA : inB, a, b, length, fs, storage, range));
    const auto laterThanReference = [near] (const AttackFindings& f)
    { return (f.referenceIsA ? f.peak.lag : -f.peak.lag) >= -near; };
    const auto& otherHits = aStandsOut ? inB : inA;
    if (otherHits.hits.empty())
        return first;
    const auto second = judged (attacksFrom (!aStandsOut, otherHits, a, b, length, fs, storage, range));
    // Where each mic's own hits reach the other later, both clearly, each is the closer
    // mic of a drum of its own (a kick's mic and a snare's): what they share is bleed,
    // either way round.
    const auto clear = [] (const AttackFindings& f)
    { return f.coherence >= coherenceMinimum && f.peak.ratio >= clarityMinimum; };
    if (laterThanReference (first) && laterThanReference (second) && std::abs (first.peak.lag - second.peak.lag) > 2 * near && clear (first) && clear (second))
    {
        auto both = first;
        both.bleed = true;
        return both;
    }
    if (laterThanReference (first))
        return first;
    return laterThanReference (second) ? second : first;
}

bool AlignAnalysis::ownHitsAreTheReferences (const Onsets& reference, const Onsets& other, int within) noexcept
{
    // By strength, at least half of the other mic's hits follow one of the reference's
    // within the search: a dark mic's attack rises late and slowly, so where in that span
    // is not asked. A mic without hits has none of its own.
    double all = 0.0, theReferences = 0.0;
    for (const auto& hit : other.hits)
    {
        all += hit.strength;
        for (const auto& r : reference.hits)
            if (hit.at >= r.at - within / 4 && hit.at <= r.at + within)
            {
                theReferences += hit.strength;
                break;
            }
    }
    return all <= 0.0 || theReferences >= 0.5 * all;
}

AlignAnalysis::AttackFindings AlignAnalysis::attacksFrom (bool referenceIsA, Onsets heard, const float* a, const float* b, int length, double fs, Storage& storage, const AlignRange& range)
{
    AttackFindings found;
    found.referenceIsA = referenceIsA;
    auto& hits = heard.hits;
    const float* reference = found.referenceIsA ? a : b;
    withoutRepeats (reference, length, hits);
    // Sustained notes have attacks too, but do not stand out of their own sound as hits do.
    found.percussive = heard.prominence >= hitProminence;
    const float* other = found.referenceIsA ? b : a;
    found.looks = looks (hits);

    // What each mic holds above highSplitHz in those moments.
    {
        HighPass highA (highSplitHz, fs), highB (highSplitHz, fs);
        SoundMeter bandA, bandB;
        bandA.reset (fs, a[0]);
        bandB.reset (fs, b[0]);
        AttackGate gate (hits, fs);
        double hiA = 0.0, hiB = 0.0, allA = 0.0, allB = 0.0;
        for (int t = 0; t < length; ++t)
        {
            const double g = gate.at (t);
            const double ya = bandA.next (a[t]), yb = bandB.next (b[t]);
            const double ha = highA.next (a[t]), hb = highB.next (b[t]);
            allA += g * ya * ya;
            allB += g * yb * yb;
            hiA += g * ha * ha;
            hiB += g * hb * hb;
        }
        found.highShareA = allA > 0.0 ? hiA / allA : 0.0;
        found.highShareB = allB > 0.0 ? hiB / allB : 0.0;
    }

    // The reference's own moments against the whole of the other mic, phase only, every
    // octave weighing alike: a cymbal that the overhead alone hears fills its own bands
    // without outvoting the drum's.
    const int D = length;
    const int order = orderFor (D, fs, range);
    const int N = 1 << order;
    storage.prepare (D, fs, range);
    const auto& fft = storage.parts->fft;
    float* const specR = storage.parts->buffer.get();
    float* const specO = specR + 2 * (size_t) N;
    std::fill (specR, specR + 2 * (size_t) N, 0.0f);
    std::fill (specO, specO + 2 * (size_t) N, 0.0f);
    {
        AttackGate gate (hits, fs);
        hannWindow (D, [&] (int t, float w)
                    {
            specR[t] = reference[t] * w * gate.at (t);
            specO[t] = other[t] * w; });
    }
    fft.performRealOnlyForwardTransform (specR, true);
    fft.performRealOnlyForwardTransform (specO, true);
    auto* binsR = reinterpret_cast<Complex*> (specR);
    const auto* binsO = reinterpret_cast<const Complex*> (specO);
    for (int k = 0; k <= N / 2; ++k)
    {
        const double f = k * fs / N;
        const float W = weight (f);
        const std::complex<double> X = std::conj (std::complex<double> (binsR[k])) * std::complex<double> (binsO[k]);
        const double m = std::sqrt (std::norm (X));
        binsR[k] = W > 0.0f && m > 1e-30 ? Complex (X * (W * 1000.0 / f / m)) : Complex();
    }
    fft.performRealOnlyInverseTransform (specR);

    // Lags of the other mic after the reference; as B after A whichever mic is which.
    const int S = searchLagFor (fs, range);
    std::vector<float> curve ((size_t) 2 * S + 1);
    for (int lag = -S; lag <= S; ++lag)
    {
        const int asB = found.referenceIsA ? lag : -lag;
        curve[(size_t) (asB + S)] = specR[(lag + N) % N];
    }
    found.peak = peakOf (curve, S, maxLagFor (fs, range), fs);
    found.curve = std::move (curve);
    const int lagAfterReference = found.referenceIsA ? found.peak.lag : -found.peak.lag;
    found.coherence = coherenceAfter (reference, other, length, lagAfterReference, hits, fs, storage, range);

    // Does the later mic carry the attack of its own? A kick-out mic or a bass amp, heard
    // through a head or a speaker, holds next to nothing above highSplitHz of what the
    // earlier one holds there; the whole window then decides.
    const double later = found.peak.lag >= 0 ? found.highShareB : found.highShareA;
    const double earlier = found.peak.lag >= 0 ? found.highShareA : found.highShareB;
    found.usable = later >= darkShare * earlier;
    return found;
}

double AlignAnalysis::coherenceAfter (const float* reference, const float* other, int length, int lag, const std::vector<Onset>& hits, double fs, Storage& storage, const AlignRange& range)
{
    // Welch's coherence as coherenceAt has it, over the segments that start in the
    // reference's own moments, every third octave from 40 Hz to 8 kHz counting alike.
    storage.prepare (length, fs, range);
    auto& parts = *storage.parts;
    const int L = 1 << parts.segmentOrder, hop = L / 4;
    const int first = juce::jmax (0, -lag), last = length - L - juce::jmax (0, lag);
    // Only the bins the bands below read.
    const int firstBin = juce::jlimit (0, L / 2 + 1, static_cast<int> (bandLowHz * L / fs)), endBin = juce::jlimit (firstBin, L / 2 + 1, static_cast<int> (bandHighHz * L / fs) + 2);
    parts.clearSums();
    AttackGate gate (hits, fs);
    int segments = 0;
    for (int start = first; start <= last; start += hop)
    {
        if (gate.at (start + L / 4) < 0.5f)
            continue;
        parts.addSegment (reference + start, other + start + lag, firstBin, endBin);
        ++segments;
    }

    // One segment's coherence is always 1: too few say nothing.
    constexpr int fewestSegments = 8;
    if (segments < fewestSegments)
        return 0.0;

    const double third = std::pow (2.0, 1.0 / 3.0);
    double sum = 0.0;
    int bands = 0;
    for (double low = bandLowHz; low * third <= juce::jmin (bandHighHz, 0.5 * fs); low *= third)
    {
        const int k0 = static_cast<int> (std::ceil (low * L / fs)), k1 = juce::jmin ((int) parts.powerA.size() - 1, static_cast<int> (std::floor (low * third * L / fs)));
        double cross = 0.0, powers = 0.0;
        for (int k = k0; k <= k1; ++k)
        {
            cross += std::norm (parts.cross[(size_t) k]);
            powers += parts.powerA[(size_t) k] * parts.powerB[(size_t) k];
        }
        if (k1 < k0)
            continue;
        sum += powers > 0.0 ? juce::jmin (1.0, cross / powers) : 0.0;
        ++bands;
    }
    return bands > 0 ? sum / bands : 0.0;
}

double AlignAnalysis::coherenceAt (const float* a, const float* b, int length, int lag, double fs, Storage& storage, const AlignRange& range)
{
    // Welch's magnitude-squared coherence of A and B read lag samples later: with the
    // offset taken out, a segment of B holds what the same segment of A caused, whatever
    // the offset. Bins are averaged with the correlation's band weights times the cross
    // spectrum's magnitude to the power 0.3, so that the bins where both mics carry the
    // sound count, and a dark mic's empty top octaves do not.
    storage.prepare (length, fs, range);
    auto& parts = *storage.parts;
    const int L = 1 << parts.segmentOrder, hop = L / 2;
    // Only the bins the weights keep.
    const int firstBin = juce::jlimit (0, L / 2 + 1, static_cast<int> (bandLowHz * L / fs)), endBin = juce::jlimit (firstBin, L / 2 + 1, static_cast<int> (bandHighHz * L / fs) + 2);
    const int first = juce::jmax (0, -lag), last = length - L - juce::jmax (0, lag);

    // Too few segments measure coherence near 1 whatever the signals: one segment's
    // coherence is always 1.
    constexpr int fewestSegments = 8;
    if (last < first || (last - first) / hop + 1 < fewestSegments)
        return 0.0;

    parts.clearSums();
    for (int start = first; start <= last; start += hop)
        parts.addSegment (a + start, b + start + lag, firstBin, endBin);

    double weighted = 0.0, weights = 0.0;
    for (int k = firstBin; k < endBin; ++k)
    {
        const float W = weight (k * fs / L);
        const double powers = parts.powerA[(size_t) k] * parts.powerB[(size_t) k];
        if (W <= 0.0f || !(powers > 0.0))
            continue;
        const double cross = std::abs (parts.cross[(size_t) k]);
        const double w = W * std::pow (cross, 0.3);
        weighted += w * juce::jmin (1.0, cross * cross / powers);
        weights += w;
    }
    return weights > 0.0 ? weighted / weights : 0.0;
}

//==============================================================================
juce::String AlignAnalysis::outOfRangeMessage (const AlignRange& range)
{
    // The plug-in's sentence, with the range in force in place of its 10 ms.
    return "Offset is beyond +/-" + juce::String::formatted ("%g", range.correctionMs) + " ms, so Corvane can't correct it.";
}

juce::String AlignAnalysis::outOfRangeMessage (float measuredOffsetMs, const AlignRange& range)
{
    // A negative offset delays A: B is the later one.
    return outOfRangeMessage (range) + " (B is " + juce::String (std::abs (measuredOffsetMs), 1) + " ms " + (measuredOffsetMs < 0.0f ? "late" : "early") + ")";
}

AlignResult AlignAnalysis::accept (AlignResult result, int lag, double delta, float sign, double fs, const AlignRange& range)
{
    const auto offsetMs = static_cast<float> (-(lag + delta) / fs * 1000.0);
    if (std::abs (lag) >= maxLagFor (fs, range) - 1)
    {
        // Within the search, how far is known; at its edge the match may lie further out.
        if (std::abs (lag) < searchLagFor (fs, range) - 1)
        {
            result.measuredOffsetMs = offsetMs;
            result.message = outOfRangeMessage (offsetMs, range);
        }
        else
        {
            result.message = outOfRangeMessage (range);
        }
        result.high = false;
        return result;
    }

    result.ok = true;
    result.offsetMs = offsetMs;
    result.measuredOffsetMs = offsetMs;
    result.flip = sign < 0.0f;
    result.message = describe (result.offsetMs, result.flip, result.high);
    return result;
}

namespace
{
// A rival is a second answer when the peak does not stand clear of it by more than the
// correlation's own unevenness away from the peak: the mics' noise could have picked
// either. Measured on exactly repeating notes (sawtooth, organ and stopped-pipe tones
// of 125 to 500 Hz, with noise, darker B and room): at most 0.5; bass DI against a
// saturated amp mic at least 1.6, kick in against kick out at least 5.9.
bool rivalStands (double rivalRatio, double floorRatio) noexcept { return rivalRatio > 0.0 && 1.0 - rivalRatio < AlignAnalysis::rivalMargin * floorRatio; }

/** How far the peak stands clear of its rival, over what the rule asks (above 1 passes);
    0 without a rival to weigh. */
double rivalMarginOf (double rivalRatio, double floorRatio) noexcept { return rivalRatio > 0.0 ? (1.0 - rivalRatio) / (AlignAnalysis::rivalMargin * floorRatio + 1e-12) : 0.0; }

AlignResult refusedBy (AlignResult result, const char* test)
{
    result.decidedBy = test;
    result.message = AlignAnalysis::unclearMessage();
    return result;
}

void noteRival (AlignResult& result, double rivalRatio, int rivalLag, int lag, double fs)
{
    if (rivalRatio <= 0.0)
        return;
    result.rivalRatio = rivalRatio;
    result.rivalMs = static_cast<float> (-(rivalLag - lag) / fs * 1000.0);
}
} // namespace

AlignResult AlignAnalysis::conclude (const Findings& found, double fs, const AlignRange& range)
{
    if (!SoundMeter::sounds (found.rmsA) || !SoundMeter::sounds (found.rmsB))
    {
        AlignResult result;
        result.message = SoundMeter::sounds (found.rmsA) ? bSilentMessage() : tooQuietMessage();
        return result;
    }

    if (found.attack.bleed)
    {
        AlignResult result;
        return refusedBy (result, "bleed");
    }
    if (found.attack.usable)
    {
        // Both mics carry the hits: the moments after the closer mic's attacks decide.
        // Where the attacks were notes' rather than hits' and say too little, the whole
        // window still may.
        auto byAttacks = concludeAttacks (found.attack, fs, range);
        const bool notesSayTooLittle = !byAttacks.ok && !found.attack.percussive && byAttacks.decidedBy.isNotEmpty();
        if (!notesSayTooLittle)
            return byAttacks;
    }
    // However dark the later mic, one hit is one look: two unrelated hits at one instant
    // correlate somewhere.
    if (found.attack.percussive && found.attack.looks < looksMinimum)
    {
        AlignResult result;
        result.margins.looks = found.attack.looks / looksMinimum;
        return refusedBy (result, "looks");
    }
    return concludeWhole (found, fs, range);
}

AlignResult AlignAnalysis::concludeAttacks (const AttackFindings& attack, double fs, const AlignRange& range)
{
    AlignResult result;
    result.byHits = true;
    const auto& peak = attack.peak;
    result.peakRatio = peak.ratio;
    result.coherence = attack.coherence;
    auto& m = result.margins;
    m.relatedness = attack.coherence / coherenceMinimum;
    if (m.relatedness < 1.0)
        return refusedBy (result, "relatedness");
    m.looks = attack.looks / looksMinimum;
    if (m.looks < 1.0)
    {
        if (peak.ratio >= attackClarityMinimum && !rivalStands (peak.rivalRatio, peak.floorRatio) && std::abs (peak.lag) < maxLagFor (fs, range) - 1)
            result.sighting = AlignResult::Sighting{ static_cast<float> (-(peak.lag + peak.delta) / fs * 1000.0), peak.sign < 0.0f, attack.looks };
        return refusedBy (result, "looks");
    }
    m.clarity = peak.ratio / attackClarityMinimum;
    if (m.clarity < 1.0)
        return refusedBy (result, "clarity");
    noteRival (result, peak.rivalRatio, peak.rivalLag, peak.lag, fs);
    m.rival = rivalMarginOf (peak.rivalRatio, peak.floorRatio);
    if (rivalStands (peak.rivalRatio, peak.floorRatio))
        return refusedBy (result, "rival");
    m.polarity = peak.polarity;
    result.high = peak.ratio >= clarityHigh && attack.coherence >= coherenceHigh;
    return accept (result, peak.lag, peak.delta, peak.sign, fs, range);
}

AlignResult AlignAnalysis::concludeWhole (const Findings& found, double fs, const AlignRange& range)
{
    AlignResult result;
    result.peakRatio = found.ratio;
    result.coherence = found.coherence;
    auto& m = result.margins;

    // Unrelated sound first: two recordings of different sources can still show a sharp
    // peak somewhere, but not coherence.
    m.relatedness = found.coherence / coherenceMinimum;
    if (m.relatedness < 1.0)
        return refusedBy (result, "relatedness");
    m.clarity = found.ratio / clarityMinimum;
    if (m.clarity < 1.0)
        return refusedBy (result, "clarity");
    noteRival (result, found.rivalRatio, found.rivalLag, found.peakLag, fs);
    m.rival = rivalMarginOf (found.rivalRatio, found.floorRatio);
    if (rivalStands (found.rivalRatio, found.floorRatio))
        return refusedBy (result, "rival");
    result.high = found.ratio >= clarityHigh && found.coherence >= coherenceHigh;
    return accept (result, found.lag, found.delta, found.sign, fs, range);
}

//==============================================================================
namespace
{
/** Complex products written out: the library's operator* checks every product for a NaN
    on the way (which the fit's finite numbers never are), and this loop runs millions. */
inline std::complex<double> times (std::complex<double> x, std::complex<double> y) noexcept
{
    return { x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real() };
}

inline std::complex<double> timesConj (std::complex<double> x, std::complex<double> y) noexcept
{
    return { x.real() * y.real() + x.imag() * y.imag(), x.imag() * y.real() - x.real() * y.imag() };
}

/** The fit's view of a window: each third octave in four parts, each part's share of
    the band's cross-spectrum with the mics as if at one level, and the frequency a
    section's response is taken at for it. */
struct FitBands
{
    static constexpr int parts = 4;

    struct Band
    {
        std::array<std::complex<double>, parts> shared{}; // sum conj (A) B / the mics' mean energy
        std::array<double, parts> hz{};
        double wholeShare = 0.0; // |sum of the parts|: how full the band sums as it is
        double partsShare = 0.0; // sum of |parts|: how much of it both mics carry
        double highHz = 0.0;
        // How much the band counts in the fit, in quarters: none where the mics share
        // little of it, fully where they share most, in steps between, so that a band
        // sharing about as much as a threshold does not count fully in one window and not
        // at all in the next.
        static constexpr int fullWeight = 4;
        int weight = 0;
    };
    std::vector<Band> bands;

    FitBands (const AlignAnalysis::Correlations::Spectrum& s, float offsetMs, bool flip)
    {
        const double delaySeconds = offsetMs * 0.001;
        const double sign = flip ? -1.0 : 1.0;
        const int bins = static_cast<int> (s.cross.size());
        for (int k = -16; 1000.0 * std::pow (2.0, k / 3.0) <= AlignAnalysis::fitHighHz * 1.001; ++k)
        {
            const double centre = 1000.0 * std::pow (2.0, k / 3.0);
            Band band;
            double energyA = 0.0, energyB = 0.0, bandLooks = 0.0;
            std::array<std::complex<double>, parts> sums{};
            std::array<double, parts> chance{};
            for (int p = 0; p < parts; ++p)
            {
                const double partA = energyA, partB = energyB;
                const double lo = centre * std::pow (2.0, (p - 2) / 12.0), hi = lo * std::pow (2.0, 1.0 / 12.0);
                band.hz[(size_t) p] = std::sqrt (lo * hi);
                const int first = juce::jlimit (0, bins, static_cast<int> (std::ceil (lo / s.binHz)) - s.firstBin);
                const int end = juce::jlimit (first, bins, static_cast<int> (std::ceil (hi / s.binHz)) - s.firstBin);
                // B moved by the answer: later by delaySeconds, turned when flipped. The turn
                // steps from bin to bin by one rotation, exact again at each part's start.
                const double radiansPerBin = -juce::MathConstants<double>::twoPi * s.binHz * delaySeconds;
                const auto step = std::polar (1.0, radiansPerBin);
                auto turn = std::polar (sign, radiansPerBin * (s.firstBin + first));
                for (int i = first; i < end; ++i, turn *= step)
                {
                    sums[(size_t) p] += std::complex<double> (s.cross[(size_t) i]) * turn;
                    energyA += s.powerA[(size_t) i];
                    energyB += s.powerB[(size_t) i];
                }
                // What unrelated sound would share by chance: a part spans few independent
                // looks in a low band (a Hann window's looks are 1.5 / seconds apart), and
                // their sum is not zero.
                const double looks = std::max (1.0, (hi - lo) * s.seconds / 1.5);
                chance[(size_t) p] = (energyA - partA) * (energyB - partB) / looks;
                bandLooks += looks;
            }
            band.highHz = centre * std::pow (2.0, 1.0 / 6.0);
            // How much both carry is judged as if at one level; how full the blend sums,
            // at the levels they were recorded at, as the blend hears them.
            const double both = std::sqrt (energyA * energyB);
            if (both <= 0.0)
                continue;
            const double mean = 0.5 * (energyA + energyB);
            std::complex<double> whole{};
            for (int p = 0; p < parts; ++p)
            {
                band.shared[(size_t) p] = sums[(size_t) p] / mean;
                whole += band.shared[(size_t) p];
                band.partsShare += std::sqrt (std::max (0.0, std::norm (sums[(size_t) p]) - chance[(size_t) p])) / both;
            }
            band.wholeShare = std::abs (whole);
            // In a band of few looks the share a window measures moves from one window of
            // a steady recording to the next by more than the weight's steps, and the fit
            // would trade the band in one window and put it right in the next. It counts
            // by what it may share: its share plus fitShareDoubt over its looks, about 0.65
            // more at 40 Hz, 0.26 at 100 Hz and under a weight's step above 500 Hz.
            const double mayShare = band.partsShare + AlignAnalysis::fitShareDoubt / bandLooks;
            const double counted = (mayShare - AlignAnalysis::fitProtectedMinimum) / (AlignAnalysis::fitSharedMinimum - AlignAnalysis::fitProtectedMinimum);
            band.weight = juce::jlimit (0, Band::fullWeight, static_cast<int> (std::round (counted * Band::fullWeight)));
            bands.push_back (band);
        }
    }

    int points() const noexcept { return static_cast<int> (bands.size()) * parts; }
    double hzAt (int point) const noexcept { return bands[(size_t) (point / parts)].hz[(size_t) (point % parts)]; }

    /** z^-1 at every point, for sections' responses without a transcendental each. */
    void prepareResponses (double fs)
    {
        for (int p = 0; p < points(); ++p)
            delays.push_back (std::polar (1.0, -juce::MathConstants<double>::twoPi * hzAt (p) / fs));
    }

    /** An all-pass section's response at a point: (a2 + a1 z + z^2) / (1 + a1 z + a2 z^2)
        with z = e^-jw is z^2 conj (D) / D for D the denominator, of magnitude one. */
    std::complex<double> response (const BandPhase::Coefficients& c, int point) const noexcept
    {
        const auto z = delays[(size_t) point];
        const auto z2 = times (z, z);
        const std::complex<double> d{ 1.0 + c.a1 * z.real() + c.a2 * z2.real(), c.a1 * z.imag() + c.a2 * z2.imag() };
        const auto conjD2 = std::conj (times (d, d));
        return times (z2, conjD2) / std::norm (d);
    }

    std::vector<std::complex<double>> delays;
};

/** What a correction does to each band: the blend's energy over the fullest one rotation
    of the band can give, every part of the band turned by the correction there. */
double bandRatio (const FitBands::Band& band, const std::complex<double>* turn) noexcept
{
    double sum = 0.0;
    for (int p = 0; p < FitBands::parts; ++p)
        sum += band.shared[(size_t) p].real() * turn[p].real() - band.shared[(size_t) p].imag() * turn[p].imag();
    return std::max (1.0e-9, 1.0 + sum) / (1.0 + band.wholeShare);
}

double bandDb (const FitBands::Band& band, const std::complex<double>* turn) noexcept { return 10.0 * std::log10 (bandRatio (band, turn)); }

/** The fit's score of a correction: the sum over the bands both mics carry of how full
    each sums, or minus infinity when a band they share sums thinner than without it. */
struct FitScore
{
    const FitBands& view;
    std::vector<double> uncorrected, allowedRatio;

    explicit FitScore (const FitBands& v)
        : view (v)
    {
        // A band may lose this much in the window before it counts as lost: the window's
        // estimate of a band is not the whole recording's.
        constexpr double allowedLossDb = 0.15;
        const double allowed = std::pow (10.0, -0.1 * allowedLossDb);
        const std::array<std::complex<double>, FitBands::parts> none{ 1.0, 1.0, 1.0, 1.0 };
        for (const auto& band : view.bands)
        {
            uncorrected.push_back (bandDb (band, none.data()));
            allowedRatio.push_back (bandRatio (band, none.data()) * allowed);
        }
    }

    /** The sum of the shared bands' dB, each weighed by its quarters, less what the bands
        lose beyond a margin, each dB lost weighing lossWeight times a dB won. The dB are
        summed as products of ratios: two logarithms per score, not one per band. */
    double operator() (const std::vector<std::complex<double>>& turn, double lossWeight) const noexcept
    {
        std::array<double, FitBands::Band::fullWeight + 1> products{ 1.0, 1.0, 1.0, 1.0, 1.0 };
        double lostBy = 1.0;
        for (size_t b = 0; b < view.bands.size(); ++b)
        {
            const auto& band = view.bands[b];
            // Only what a band is measured to share guards it against losses.
            const bool guarded = band.partsShare >= AlignAnalysis::fitProtectedMinimum;
            if (!guarded && band.weight == 0)
                continue;
            const double ratio = bandRatio (band, turn.data() + b * FitBands::parts);
            if (const double floor = allowedRatio[b]; guarded && ratio < floor)
                lostBy *= floor / ratio;
            products[(size_t) band.weight] *= ratio;
        }
        double weighed = 1.0;
        for (int w = 1; w <= FitBands::Band::fullWeight; ++w)
            for (int i = 0; i < w; ++i)
                weighed *= products[(size_t) w];
        return 10.0 / FitBands::Band::fullWeight * std::log10 (std::max (weighed, std::numeric_limits<double>::min())) - lossWeight * 10.0 * std::log10 (lostBy);
    }
};

/** The product of the sections' turns at every point: B's sections turn B, A's turn B
    against A the other way. */
void turnBy (const BandPhase::Section& section, const FitBands& view, double fs, std::vector<std::complex<double>>& turn)
{
    const auto c = BandPhase::design (section, fs);
    for (int p = 0; p < view.points(); ++p)
    {
        const auto h = view.response (c, p);
        turn[(size_t) p] = section.path == BandPhase::Path::b ? times (turn[(size_t) p], h) : timesConj (turn[(size_t) p], h);
    }
}

std::vector<std::complex<double>> turnsOf (const BandPhase& correction, const FitBands& view, double fs, int except = -1)
{
    std::vector<std::complex<double>> turn ((size_t) view.points(), 1.0);
    for (int i = 0; i < correction.count; ++i)
        if (i != except)
            turnBy (correction.sections[(size_t) i], view, fs, turn);
    return turn;
}
} // namespace

BandPhase AlignAnalysis::fitBandPhase (const Correlations::Spectrum& spectrum, float offsetMs, bool flip, double fs)
{
    BandPhase fitted;
    fitted.offsetMs = offsetMs;
    fitted.flip = flip;
    FitBands view (spectrum, offsetMs, flip);
    if (view.bands.empty())
        return fitted;
    view.prepareResponses (fs);
    const FitScore score (view);

    // Sections are centred no higher than the highest band both mics carry, and well
    // inside the rate.
    double topHz = 0.0;
    for (const auto& band : view.bands)
        if (band.partsShare >= fitSharedMinimum)
            topHz = band.highHz;
    topHz = std::min (topHz, 0.45 * fs);
    if (topHz < fitLowHz)
        return fitted;

    // Sections are added one at a time, each the one that adds most from a grid of
    // sixth octaves and Qs on either path, then all are refined together. A band may lose
    // a little on the way, while later sections can still win it back; the last
    // refinement allows no more than the window's margin. Refined sections stay within
    // the grid's Qs: a narrower one would follow what one window happens to hold.
    constexpr double tradeWeight = 3.0, keepWeight = 1000.0;
    constexpr double broadestQ = 0.25, narrowestQ = 4.0;
    const auto refine = [&] (BandPhase& correction, double& best, double lossWeight)
    {
        for (double step = 1.0 / 12.0; step > 1.0 / 60.0; step *= 0.5)
            for (int pass = 0; pass < 4; ++pass)
            {
                bool moved = false;
                for (int i = 0; i < correction.count; ++i)
                {
                    // A nudge moves one section: the others' turn is worked out once.
                    const auto others = turnsOf (correction, view, fs, i);
                    for (const auto& [dHz, dQ] : { std::pair{ 1, 0 }, { -1, 0 }, { 0, 1 }, { 0, -1 } })
                    {
                        auto nudged = correction;
                        auto& section = nudged.sections[(size_t) i];
                        section.hz = juce::jlimit (fitLowHz, topHz, section.hz * std::pow (2.0, dHz * step));
                        section.q = juce::jlimit (broadestQ, narrowestQ, section.q * std::pow (2.0, 2.0 * dQ * step));
                        auto turn = others;
                        turnBy (section, view, fs, turn);
                        const double s = score (turn, lossWeight);
                        if (s > best + 1.0e-6)
                        {
                            best = s;
                            correction = nudged;
                            moved = true;
                        }
                    }
                }
                if (!moved)
                    break;
            }
    };

    const double start = score (turnsOf (fitted, view, fs), keepWeight);
    double best = start;

    // Where no correction could add enough, even every part of every band turned to add
    // up fully (a pure delay), nothing is searched.
    double most = 0.0;
    for (size_t b = 0; b < view.bands.size(); ++b)
        if (const auto& band = view.bands[b]; band.weight > 0)
        {
            double full = 0.0;
            for (const auto& part : band.shared)
                full += std::abs (part);
            most += (10.0 * std::log10 ((1.0 + full) / (1.0 + band.wholeShare)) - score.uncorrected[b]) * band.weight / FitBands::Band::fullWeight;
        }
    if (most < fitTotalGainDb)
        return fitted;

    // The grid the candidates come from: sixth octaves, and Qs from broad to narrow, each
    // section's response at every point worked out once.
    constexpr double qs[] = { 0.35, 0.5, 0.7, 1.0, 1.4, 2.0, 2.8, narrowestQ };
    constexpr int qCount = (int) std::size (qs);
    std::vector<double> grid;
    for (double hz = fitLowHz; hz <= topHz; hz *= std::pow (2.0, 1.0 / 6.0))
        grid.push_back (hz);
    const int points = view.points();
    std::vector<std::complex<double>> responses (grid.size() * (size_t) qCount * (size_t) points);
    const auto responseOf = [&] (size_t h, int q)
    { return responses.data() + (h * (size_t) qCount + (size_t) q) * (size_t) points; };
    for (size_t h = 0; h < grid.size(); ++h)
        for (int q = 0; q < qCount; ++q)
        {
            const auto c = BandPhase::design ({ grid[h], qs[q], BandPhase::Path::b }, fs);
            for (int p = 0; p < points; ++p)
                responseOf (h, q)[p] = view.response (c, p);
        }
    // A candidate is one section on either path, or two: one on each path, the one on A
    // lower or higher, which together turn the bands between them by less than a whole
    // turn and leave the rest as they were. The best few after a correction, each from
    // its own half octave, best first, and what the correction scores without them.
    struct Candidate
    {
        BandPhase correction;
        double score = 0.0;
    };
    const auto candidatesAfter = [&] (const BandPhase& from, size_t wanted, double& before)
    {
        std::vector<Candidate> top;
        const auto base = turnsOf (from, view, fs);
        auto turn = base, turnedUp = base, turnedDown = base;
        before = score (base, tradeWeight);
        const auto consider = [&] (std::initializer_list<BandPhase::Section> sections, const std::vector<std::complex<double>>& turned)
        {
            if (from.count + (int) sections.size() > BandPhase::maxSections)
                return;
            const double s = score (turned, tradeWeight);
            if (s <= before || (top.size() == wanted && s <= top.back().score))
                return;
            const double hz = sections.begin()->hz;
            const auto near = std::find_if (top.begin(), top.end(), [&] (const Candidate& c)
                                            { return std::abs (std::log2 (c.correction.sections[(size_t) from.count].hz / hz)) < 0.5; });
            if (near != top.end())
            {
                if (s <= near->score)
                    return;
                top.erase (near);
            }
            else if (top.size() == wanted)
                top.pop_back();
            Candidate c{ from, s };
            for (const auto& section : sections)
                c.correction.sections[(size_t) c.correction.count++] = section;
            top.insert (std::find_if (top.begin(), top.end(), [s] (const Candidate& t)
                                      { return t.score < s; }),
                        c);
        };
        for (size_t h = 0; h < grid.size(); ++h)
            for (int q = 0; q < qCount; ++q)
            {
                const auto* r = responseOf (h, q);
                for (int p = 0; p < points; ++p)
                {
                    turnedUp[(size_t) p] = times (base[(size_t) p], r[p]);
                    turnedDown[(size_t) p] = timesConj (base[(size_t) p], r[p]);
                }
                consider ({ { grid[h], qs[q], BandPhase::Path::b } }, turnedUp);
                consider ({ { grid[h], qs[q], BandPhase::Path::a } }, turnedDown);
                for (size_t h2 = h + 1; h2 < std::min (grid.size(), h + 13); ++h2)
                {
                    const auto* r2 = responseOf (h2, q);
                    for (int p = 0; p < points; ++p)
                        turn[(size_t) p] = times (turnedDown[(size_t) p], r2[p]);
                    consider ({ { grid[h], qs[q], BandPhase::Path::a }, { grid[h2], qs[q], BandPhase::Path::b } }, turn);
                    for (int p = 0; p < points; ++p)
                        turn[(size_t) p] = timesConj (turnedUp[(size_t) p], r2[p]);
                    consider ({ { grid[h], qs[q], BandPhase::Path::b }, { grid[h2], qs[q], BandPhase::Path::a } }, turn);
                }
            }
        return top;
    };

    // From a first step on, sections are added while each adds enough, refined together
    // after each. The losses are then weighed ever more, so that the sections can move
    // step by step to where no band loses, instead of the first nudge being judged by the
    // last weight; what keeps every band is the answer.
    const auto grow = [&] (Candidate tried, BandPhase& kept, double& keptScore)
    {
        for (;;)
        {
            refine (tried.correction, tried.score, tradeWeight);
            auto keptTry = tried.correction;
            double s = 0.0;
            for (const double lossWeight : { 10.0, 30.0, 100.0, keepWeight })
            {
                s = score (turnsOf (keptTry, view, fs), lossWeight);
                refine (keptTry, s, lossWeight);
            }
            if (s >= keptScore + fitSectionGainDb)
            {
                kept = keptTry;
                keptScore = s;
                tried.correction = keptTry;
            }
            double before = 0.0;
            const auto next = candidatesAfter (tried.correction, 1, before);
            if (next.empty() || next.front().score < before + fitSectionGainDb)
                return;
            tried = next.front();
        }
    };

    // Greedy steps can settle where the first step led them: the best few first steps
    // are each grown, and the best outcome kept.
    constexpr size_t firstSteps = 3;
    double before = 0.0;
    BandPhase answer = fitted;
    for (const auto& first : candidatesAfter (fitted, firstSteps, before))
    {
        if (first.score < before + fitSectionGainDb)
            break;
        BandPhase grown = fitted;
        double grownScore = start;
        grow (first, grown, grownScore);
        if (grownScore > best)
        {
            best = grownScore;
            answer = grown;
        }
    }

    if (best < start + fitTotalGainDb)
        answer.count = 0;
    return answer;
}

juce::String AlignAnalysis::describe (float offsetMs, bool flip, bool high, int phaseBands)
{
    juce::String message;
    if (std::abs (static_cast<double> (offsetMs)) < 0.005)
        message << "Already aligned";
    else
        message << (offsetMs >= 0.0f ? "Delayed B by " : "Delayed A by ") << juce::String (std::abs (offsetMs), 2) << " ms";

    if (flip)
        message << ", flipped B polarity";
    if (phaseBands > 0)
        message << ", phase matched in " << phaseBands << (phaseBands == 1 ? " band" : " bands");

    message << " (confidence " << (high ? "high" : "medium") << ")";
    return message;
}
