/*
 * Measures how many samples B lags A from the peak of a band-limited, partly whitened
 * cross-correlation. Both signals are windowed and transformed, their cross-spectrum is weighted
 * and transformed back, and the lags within 10 ms are searched. The peak, its sign, its clarity
 * and its strongest rival go to Worker::conclude, which forms the verdict.
 */
#include "tests/reference/ReferenceAlign.h"

#include <cmath>
#include <complex>
#include <vector>

namespace corvane::test
{
TorviAudioProcessor::AlignResult referenceAlign (const float* a, const float* b, int length, double fs)
{
    const int D = length;

    double sumA = 0.0, sumB = 0.0;
    for (int i = 0; i < D; ++i)
    {
        sumA += static_cast<double> (a[i]) * a[i];
        sumB += static_cast<double> (b[i]) * b[i];
    }

    // The empty case is tested first, so neither mean divides by zero.
    if (D == 0 || std::sqrt (sumA / D) < 0.0001 || std::sqrt (sumB / D) < 0.0001)
    {
        TorviAudioProcessor::AlignResult failure;
        failure.message = TorviAudioProcessor::AlignWorker::tooQuietMessage();
        return failure;
    }

    const int maxLag = static_cast<int> (std::ceil (fs * 10.0 * 0.001));
    int order = 1;
    // Zero padding keeps circular wrap-around out of the lags read: 144000 samples at 48 kHz need
    // 144960, so N is 262144.
    while ((1 << order) < D + 2 * maxLag)
        ++order;
    const int N = 1 << order;

    using Complex = std::complex<float>;
    std::vector<Complex> timeA ((size_t) N), timeB ((size_t) N), specA ((size_t) N), specB ((size_t) N);
    juce::dsp::FFT fft (order);

    for (int i = 0; i < D; ++i)
    {
        const float w = D > 1 ? 0.5f * (1.0f - std::cos (6.2831855f * static_cast<float> (i) / static_cast<float> (D - 1))) : 1.0f;
        timeA[(size_t) i] = Complex (a[i] * w, 0.0f);
        timeB[(size_t) i] = Complex (b[i] * w, 0.0f);
    }

    fft.perform (timeA.data(), specA.data(), false);
    fft.perform (timeB.data(), specB.data(), false);

    for (int k = 0; k < N; ++k)
    {
        // Bins above N / 2 mirror the lower ones, so both halves get equal weight and the
        // correlation stays real.
        const double f = (k <= N / 2 ? k : N - k) * fs / N;
        const double wLo = juce::jlimit (0.0, 1.0, (f - 40.0) / 60.0);
        const double wHi = juce::jlimit (0.0, 1.0, (8000.0 - f) / 2000.0);
        const float W = static_cast<float> (wLo * wHi);

        const Complex X = std::conj (specA[(size_t) k]) * specB[(size_t) k];
        const float m = std::hypot (X.real(), X.imag());
        // Dividing by m^0.7 leaves a magnitude of m^0.3: a bin 1000 times stronger counts only
        // about 8 times as much.
        timeA[(size_t) k] = (W > 0.0f && m > 1e-20f) ? X * (W / std::pow (m, 0.7f)) : Complex();
    }

    fft.perform (timeA.data(), timeB.data(), true);

    // Negative lags sit at the end of the buffer: lag -1 reads index N - 1.
    const auto at = [&] (int lag)
    { return timeB[(size_t) ((lag + N) % N)].real(); };

    using Worker = TorviAudioProcessor::AlignWorker;
    Worker::Findings found;
    double sum = 0.0;
    float peak = 0.0f;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        const float v = std::abs (at (lag));
        sum += v;
        if (v > peak)
        {
            peak = v;
            found.lag = lag;
        }
    }

    const int p = found.lag;
    found.ratio = peak / (sum / (2 * maxLag + 1) + 1e-20);
    found.peakSign = at (p);
    const double yMinus = std::abs (at (p - 1)), yPlus = std::abs (at (p + 1));
    const double curve = yMinus - 2.0 * peak + yPlus;
    // A parabola through three magnitudes places the peak between samples: neighbours 0.8 and 0.9
    // around 1.0 give +0.17, towards the larger one. A flat top gives 0.
    found.delta = curve < -1e-12 ? juce::jlimit (-0.5, 0.5, 0.5 * (yMinus - yPlus) / curve) : 0.0;

    // The tallest lag outside the peak's main lobe whose magnitude no neighbour exceeds,
    // the first of equals: a positive maximum or a negative minimum of the correlation.
    float rival = 0.0f;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        const float v = std::abs (at (lag));
        const bool extremum = v > std::abs (at (lag - 1)) && v >= std::abs (at (lag + 1));
        if (extremum && std::abs (lag - p) > Worker::mainLobeHalfWidth (fs) && v > rival)
        {
            rival = v;
            found.rivalLag = lag;
        }
    }
    found.rivalRatio = peak > 0.0f ? rival / static_cast<double> (peak) : 0.0;

    return Worker::conclude (found, maxLag, fs);
}
} // namespace corvane::test
