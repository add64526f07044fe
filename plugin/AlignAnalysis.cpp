#include "plugin/AlignAnalysis.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <cstdlib>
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

void AlignAnalysis::weight (double f, float& weighted, float& blend) noexcept
{
    const double low = juce::jlimit (0.0, 1.0, (f - bandLowHz) / (bandLowFullHz - bandLowHz));
    const double high = juce::jlimit (0.0, 1.0, (bandHighHz - f) / (bandHighHz - bandHighFullHz));
    weighted = static_cast<float> (low * high);
    blend = f >= blendLowHz ? 1.0f : 0.0f;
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
    return conclude (findings, fs, range);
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

    // Hann window, cos (2 pi i / (D - 1)) = cos (2 pi (s + j) / (D - 1)) for steps s of 256
    // samples and j = 0 ... 255 by the angle-sum rule, in double: one cosine and sine per
    // 256 samples instead of one per sample, and closer to exact than a float cosine.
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
        {
            const float w = D > 1 ? static_cast<float> (0.5 * (1.0 - (cosS * cosJ[j] - sinS * sinJ[j]))) : 1.0f;
            specA[start + j] = a[start + j] * w;
            specB[start + j] = b[start + j] * w;
        }
    }

    fft.performRealOnlyForwardTransform (specA, true);
    fft.performRealOnlyForwardTransform (specB, true);

    // Each bin's cross-spectrum goes twice: weighted and partly whitened into A's half,
    // plain into B's half, which the blend hears. The energies are summed on the scale
    // of the inverse transform, which divides by N: a bin other than 0 and N/2 stands for
    // its mirror image too.
    auto* binsA = reinterpret_cast<Complex*> (specA);
    auto* binsB = reinterpret_cast<Complex*> (specB);
    const int half = N / 2;
    // The weight is zero outside 40 Hz ... 8 kHz: only the bins between are whitened (with
    // a bin of margin on either side, where the weight itself decides).
    const int firstBin = juce::jlimit (0, half + 1, static_cast<int> (bandLowHz * N / fs) - 1);
    const int endBin = juce::jlimit (firstBin, half + 1, static_cast<int> (bandHighHz * N / fs) + 2);
    const int firstBlendBin = juce::jlimit (0, half + 1, static_cast<int> (std::ceil (blendLowHz * N / fs)));
    Correlations found;
    for (int k = 0; k <= half; ++k)
    {
        const Complex X = std::conj (binsA[k]) * binsB[k];
        if (k >= firstBlendBin)
        {
            const double count = (k == 0 || k == half) ? 1.0 : 2.0;
            found.energyA += count * std::norm (std::complex<double> (binsA[k]));
            found.energyB += count * std::norm (std::complex<double> (binsB[k]));
        }
        binsB[k] = k >= firstBlendBin ? X : Complex();

        if (k < firstBin || k >= endBin)
        {
            binsA[k] = Complex();
            continue;
        }

        float W = 0.0f, blendWeight = 0.0f;
        weight (k * fs / N, W, blendWeight);

        // hypot, as the C library works it out for finite values: exactly, in double.
        const double re = X.real(), im = X.imag();
        const float m = std::isfinite (X.real()) && std::isfinite (X.imag()) ? static_cast<float> (std::sqrt (re * re + im * im))
                                                                             : std::hypot (X.real(), X.imag());

        binsA[k] = (W > 0.0f && m > 1e-20f) ? X * (W / std::pow (m, whitening)) : Complex();
    }
    found.energyA /= N;
    found.energyB /= N;

    fft.performRealOnlyInverseTransform (specA);
    fft.performRealOnlyInverseTransform (specB);

    found.searchLag = searchLagFor (fs, range);
    const size_t lags = 2 * (size_t) found.searchLag + 1;
    found.weighted.resize (lags);
    found.blend.resize (lags);
    for (int lag = -found.searchLag; lag <= found.searchLag; ++lag)
    {
        const auto at = (size_t) ((lag + N) % N), index = (size_t) (lag + found.searchLag);
        found.weighted[index] = specA[at];
        found.blend[index] = specB[at];
    }
    return found;
}

//==============================================================================
AlignAnalysis::Findings AlignAnalysis::examine (const Correlations& c, const float* a, const float* b, int length, double fs, Storage& storage, const AlignRange& range)
{
    Findings found;
    const int S = c.searchLag, M = juce::jmin (maxLagFor (fs, range), S);

    // The peak, anywhere in the search; ties go to the more negative lag.
    float peak = 0.0f;
    for (int lag = -S; lag <= S; ++lag)
    {
        const float v = std::abs (c.weightedAt (lag));
        if (v > peak)
        {
            peak = v;
            found.peakLag = lag;
        }
    }

    // Clarity: the peak over the mean magnitude of the lags the blend can correct.
    double sum = 0.0;
    for (int lag = -M; lag <= M; ++lag)
        sum += std::abs (c.weightedAt (lag));
    found.ratio = peak / (sum / (2 * M + 1) + 1e-20);

    // The peak's own lobe reaches out to where the correlation changes sign. A dark mic's
    // lobe is wide; what lies beyond it is another answer: a repeating source correlates
    // as well a period or half a period away, upside down, as at the truth.
    const int p = found.peakLag;
    const float peakSign = c.weightedAt (p) < 0.0f ? -1.0f : 1.0f;
    int lobeStart = p, lobeEnd = p;
    while (lobeStart > -S && c.weightedAt (lobeStart - 1) * peakSign > 0.0f)
        --lobeStart;
    while (lobeEnd < S && c.weightedAt (lobeEnd + 1) * peakSign > 0.0f)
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
        const float v = std::abs (c.weightedAt (lag));
        beyond += v;
        ++beyondLags;
        if (v > rival && v > std::abs (c.weightedAt (lag - 1)) && v >= std::abs (c.weightedAt (lag + 1)))
        {
            rival = v;
            found.rivalLag = lag;
        }
    }
    found.rivalRatio = peak > 0.0f ? static_cast<double> (rival) / peak : 0.0;
    found.floorRatio = peak > 0.0f && beyondLags > 0 ? beyond / beyondLags / peak : 0.0;

    // What the blend hears: A + B sums to energyA + energyB + 2 x (the plain correlation),
    // upside down when B is flipped. The peak stands unless the blend sums clearly louder
    // near it: where B holds mostly a narrow band of A, the weighted peak can sit half a
    // cycle of that band from where the two mics add up.
    const int span = juce::roundToInt (blendSpanMs * 0.001 * fs);
    int loudest = p;
    for (int lag = juce::jmax (-S, p - span); lag <= juce::jmin (S, p + span); ++lag)
        if (std::abs (c.blendAt (lag)) > std::abs (c.blendAt (loudest)))
            loudest = lag;

    const double both = c.energyA + c.energyB;
    const double atPeak = both + 2.0 * std::abs (c.blendAt (p));
    const double atLoudest = both + 2.0 * std::abs (c.blendAt (loudest));
    const bool keepPeak = atPeak >= atLoudest * std::pow (10.0, -0.1 * blendKeepDb);
    found.lag = keepPeak ? p : loudest;
    if (c.blendAt (found.lag) != 0.0f)
        found.sign = c.blendAt (found.lag) < 0.0f ? -1.0f : 1.0f;
    else
        found.sign = peakSign;

    // Sub-sample refinement by a parabola through the magnitudes of the curve the answer
    // came from.
    const auto curveAt = [&] (int lag)
    { return static_cast<double> (std::abs (keepPeak ? c.weightedAt (lag) : c.blendAt (lag))); };
    if (found.lag > -S && found.lag < S)
    {
        const double yMinus = curveAt (found.lag - 1), y0 = curveAt (found.lag), yPlus = curveAt (found.lag + 1);
        const double curve = yMinus - 2.0 * y0 + yPlus;
        if (curve < -1e-12)
            found.delta = juce::jlimit (-0.5, 0.5, 0.5 * (yMinus - yPlus) / curve);
    }

    found.coherence = coherenceAt (a, b, length, found.lag, fs, storage, range);
    return found;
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

    std::fill (parts.powerA.begin(), parts.powerA.end(), 0.0);
    std::fill (parts.powerB.begin(), parts.powerB.end(), 0.0);
    std::fill (parts.cross.begin(), parts.cross.end(), std::complex<double>());
    for (int start = first; start <= last; start += hop)
    {
        for (int n = 0; n < L; ++n)
        {
            parts.segmentA[(size_t) n] = a[start + n] * parts.window[(size_t) n];
            parts.segmentB[(size_t) n] = b[start + lag + n] * parts.window[(size_t) n];
        }
        parts.segmentFft.performRealOnlyForwardTransform (parts.segmentA.data(), true);
        parts.segmentFft.performRealOnlyForwardTransform (parts.segmentB.data(), true);
        const auto* binsA = reinterpret_cast<const Complex*> (parts.segmentA.data());
        const auto* binsB = reinterpret_cast<const Complex*> (parts.segmentB.data());
        for (int k = firstBin; k < endBin; ++k)
        {
            const std::complex<double> x (binsA[k]), y (binsB[k]);
            parts.powerA[(size_t) k] += std::norm (x);
            parts.powerB[(size_t) k] += std::norm (y);
            parts.cross[(size_t) k] += std::conj (x) * y;
        }
    }

    double weighted = 0.0, weights = 0.0;
    for (int k = firstBin; k < endBin; ++k)
    {
        float W = 0.0f, unused = 0.0f;
        weight (k * fs / L, W, unused);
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

AlignResult AlignAnalysis::conclude (const Findings& found, double fs, const AlignRange& range)
{
    AlignResult result;
    if (!SoundMeter::sounds (found.rmsA) || !SoundMeter::sounds (found.rmsB))
    {
        result.message = SoundMeter::sounds (found.rmsA) ? bSilentMessage() : tooQuietMessage();
        return result;
    }

    result.peakRatio = found.ratio;
    result.coherence = found.coherence;

    // Unrelated sound first: two recordings of different sources can still show a sharp
    // peak somewhere, but not coherence.
    if (found.coherence < coherenceMinimum || found.ratio < clarityMinimum)
    {
        result.message = unclearMessage();
        return result;
    }

    if (found.rivalRatio > 0.0)
    {
        result.rivalRatio = found.rivalRatio;
        result.rivalMs = static_cast<float> (-(found.rivalLag - found.peakLag) / fs * 1000.0);
    }
    // A rival is a second answer when the peak does not stand clear of it by more than the
    // correlation's own unevenness away from the peak: the mics' noise could have picked
    // either. Measured on exactly repeating notes (sawtooth, organ and stopped-pipe tones
    // of 125 to 500 Hz, with noise, darker B and room): at most 0.5; bass DI against a
    // saturated amp mic at least 1.6, kick in against kick out at least 5.9.
    if (found.rivalRatio > 0.0 && 1.0 - found.rivalRatio < rivalMargin * found.floorRatio)
    {
        result.message = unclearMessage();
        return result;
    }

    const auto offsetMs = static_cast<float> (-(found.lag + found.delta) / fs * 1000.0);
    if (std::abs (found.lag) >= maxLagFor (fs, range) - 1)
    {
        // Within the search, how far is known; at its edge the match may lie further out.
        if (std::abs (found.lag) < searchLagFor (fs, range) - 1)
        {
            result.measuredOffsetMs = offsetMs;
            result.message = outOfRangeMessage (offsetMs, range);
        }
        else
        {
            result.message = outOfRangeMessage (range);
        }
        return result;
    }

    result.ok = true;
    result.offsetMs = offsetMs;
    result.measuredOffsetMs = offsetMs;
    result.flip = found.sign < 0.0f;
    result.high = found.ratio >= clarityHigh && found.coherence >= coherenceHigh;
    result.message = describe (result.offsetMs, result.flip, result.high);
    return result;
}

juce::String AlignAnalysis::describe (float offsetMs, bool flip, bool high)
{
    juce::String message;
    if (std::abs (static_cast<double> (offsetMs)) < 0.005)
        message << "Already aligned";
    else
        message << (offsetMs >= 0.0f ? "Delayed B by " : "Delayed A by ") << juce::String (std::abs (offsetMs), 2) << " ms";

    if (flip)
        message << ", flipped B polarity";

    message << " (confidence " << (high ? "high" : "medium") << ")";
    return message;
}
