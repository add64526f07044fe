/*
 * Correlates two Hann-windowed signals through the frequency domain, then passes the curve to
 * AlignAnalysis for the verdict. timeA and timeB are reused, first for input, then for the
 * weighted cross-spectrum and the correlation.
 */
#include "tests/reference/ReferenceAlign.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <vector>

namespace corvane::test
{
AlignResult referenceAlign (const float* a, const float* b, int length, double fs)
{
    const int D = length;

    if (AlignAnalysis::bandRms (a, D, fs) < AlignAnalysis::quietRms || AlignAnalysis::bandRms (b, D, fs) < AlignAnalysis::quietRms)
        return AlignAnalysis::analyse (a, b, D, fs); // the same refusal, before any transform

    AlignAnalysis::Correlations c;
    c.searchLag = AlignAnalysis::searchLagFor (fs);
    int order = 1;
    // Zero padding keeps the circular correlation from wrapping into the searched lags: 48000
    // samples with searchLag 200 need 48400, so N is 65536.
    while ((1 << order) < D + 2 * c.searchLag)
        ++order;
    const int N = 1 << order;

    using Complex = std::complex<float>;
    std::vector<Complex> timeA ((size_t) N), timeB ((size_t) N), specA ((size_t) N), specB ((size_t) N);
    juce::dsp::FFT fft (order);

    for (int i = 0; i < D; ++i)
    {
        // A single sample would divide by zero.
        const float w = D > 1 ? 0.5f * (1.0f - std::cos (6.2831855f * static_cast<float> (i) / static_cast<float> (D - 1))) : 1.0f;
        timeA[(size_t) i] = Complex (a[i] * w, 0.0f);
        timeB[(size_t) i] = Complex (b[i] * w, 0.0f);
    }

    fft.perform (timeA.data(), specA.data(), false);
    fft.perform (timeB.data(), specB.data(), false);

    for (int k = 0; k < N; ++k)
    {
        // Bins above N / 2 mirror negative frequencies and need equal weights for a real result.
        const float W = AlignAnalysis::weight ((k <= N / 2 ? k : N - k) * fs / N);

        // Conjugating A makes a positive lag mean B is later.
        const Complex X = std::conj (specA[(size_t) k]) * specB[(size_t) k];
        const float m = std::hypot (X.real(), X.imag());
        // Leaves magnitude m^0.3, so 1000 becomes about 7.9.
        timeA[(size_t) k] = (W > 0.0f && m > 1e-20f) ? X * (W / std::pow (m, 0.7f)) : Complex();
    }

    fft.perform (timeA.data(), timeB.data(), true);

    // Negative lags sit at the end: -3 reads N - 3.
    for (int lag = -c.searchLag; lag <= c.searchLag; ++lag)
        c.weighted.push_back (timeB[(size_t) ((lag + N) % N)].real());

    AlignAnalysis::Storage storage;
    auto found = AlignAnalysis::examine (c, a, b, D, fs, storage);
    // Levels come from the unwindowed input.
    found.rmsA = AlignAnalysis::bandRms (a, D, fs);
    found.rmsB = AlignAnalysis::bandRms (b, D, fs);
    return AlignAnalysis::conclude (found, fs);
}
} // namespace corvane::test
