#pragma once

#include "plugin/AlignAnalysis.h"
#include "tools/corvane/SignalKit.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <utility>
#include <vector>

/** How full a blend of A and B is, third octave by third octave, against the fullest
    blend one phase rotation of B per band could give. Judged per band and not over the
    total energy, so that a thin low end cannot hide behind a loud midrange. The caller
    has already moved B by the answer's offset and polarity. */
namespace corvane::bands
{
struct BandRatio
{
    double centreHz = 0.0;
    double db = 0.0; ///< 10 log10 (blend energy / bound): 0 = as full as the bound, below 0 thinner
};

/** Third-octave centres on the base-2 grid 1000 * 2^(k/3), from about 40 Hz to about 5 kHz. */
inline std::vector<double> bandCentres()
{
    std::vector<double> centres;
    for (int k = -14; k <= 7; ++k)
        centres.push_back (1000.0 * std::pow (2.0, k / 3.0));
    return centres;
}

namespace detail
{
    /** x's spectrum from 0 to fs/2, zero-padded to 2^order samples, as interleaved re/im. */
    inline std::vector<float> halfSpectrum (const std::vector<float>& x, int order)
    {
        const auto size = std::size_t{ 1 } << order;
        std::vector<float> buffer (2 * size, 0.0f);
        std::copy (x.begin(), x.begin() + (std::ptrdiff_t) std::min (x.size(), size), buffer.begin());
        juce::dsp::FFT (order).performRealOnlyForwardTransform (buffer.data(), true);
        return buffer;
    }
} // namespace detail

/** A band's sums over its frequency bins: each mic's energy and their cross-spectrum
    sum conj(A) B. */
struct BandSums
{
    double centreHz = 0.0;
    double energyA = 0.0, energyB = 0.0;
    std::complex<double> cross{};
};

/** Per band, the sums of A and B transformed whole, unwindowed, in one FFT zero-padded
    past the longer; a band's edges are its centre times 2^(-1/6) and 2^(1/6). */
inline std::vector<BandSums> bandSums (const std::vector<float>& a, const std::vector<float>& b, double fs)
{
    const auto length = std::max (a.size(), b.size());
    int order = 1;
    while ((std::size_t{ 1 } << order) < length)
        ++order;
    const auto size = static_cast<double> (std::size_t{ 1 } << order);

    const auto sa = detail::halfSpectrum (a, order);
    const auto sb = detail::halfSpectrum (b, order);
    const auto bins = (std::size_t{ 1 } << order) / 2 + 1;

    std::vector<BandSums> out;
    for (const auto centre : bandCentres())
    {
        const auto lo = centre * std::pow (2.0, -1.0 / 6.0);
        const auto hi = centre * std::pow (2.0, 1.0 / 6.0);
        const auto first = static_cast<std::size_t> (std::ceil (lo * size / fs));
        const auto last = std::min (bins, static_cast<std::size_t> (std::ceil (hi * size / fs)));

        // Double sums: a band at 40 Hz in four seconds at 192 kHz adds thousands of bins.
        BandSums band;
        band.centreHz = centre;
        for (auto k = first; k < last; ++k)
        {
            const std::complex<double> x{ sa[2 * k], sa[2 * k + 1] };
            const std::complex<double> y{ sb[2 * k], sb[2 * k + 1] };
            band.energyA += std::norm (x);
            band.energyB += std::norm (y);
            band.cross += std::conj (x) * y;
        }
        out.push_back (band);
    }
    return out;
}

/** A band's blend |(A + B) / 2|^2 (tilt 0, linear law: each mic at a half), B turned by
    turn, against the bound (sum |A|^2 + sum |B|^2 + 2 |sum conj(A) B|) / 4, in dB. NaN
    where both mics are silent; exact cancellation reads minus infinity. */
inline double bandDb (const BandSums& band, std::complex<double> turn = 1.0)
{
    const auto bound = band.energyA + band.energyB + 2.0 * std::abs (band.cross);
    const auto blend = band.energyA + band.energyB + 2.0 * (band.cross * turn).real();
    return bound > 0.0 ? 10.0 * std::log10 (std::max (0.0, blend) / bound) : std::numeric_limits<double>::quiet_NaN();
}

/** Per band: the blend's energy over the bound, as bandDb. */
inline std::vector<BandRatio> bandRatios (const std::vector<float>& a, const std::vector<float>& b, double fs)
{
    std::vector<BandRatio> out;
    for (const auto& band : bandSums (a, b, fs))
        out.push_back ({ band.centreHz, bandDb (band) });
    return out;
}

/** The thinnest band's ratio (NaN bands are skipped; NaN if all are). */
inline BandRatio worstBand (const std::vector<BandRatio>& bands)
{
    BandRatio worst{ 0.0, std::numeric_limits<double>::quiet_NaN() };
    for (const auto& band : bands)
        if (!std::isnan (band.db) && (std::isnan (worst.db) || band.db < worst.db))
            worst = band;
    return worst;
}

inline double worstBandDb (const std::vector<BandRatio>& bands) { return worstBand (bands).db; }

inline double worstBandDb (const std::vector<float>& a, const std::vector<float>& b, double fs)
{
    return worstBandDb (bandRatios (a, b, fs));
}
/** The pair as Corvane blends it after Align's answer: positive offsetMs delays B,
    negative delays A, B's polarity turned when the answer says so, and with bandPhase each
    path through the answer's all-pass sections, run here in double. */
inline std::pair<std::vector<float>, std::vector<float>> aligned (const std::vector<float>& a, const std::vector<float>& b, const AlignResult& r, double fs, bool bandPhase)
{
    const auto samples = (double) r.offsetMs * fs / 1000.0;
    auto movedA = samples < 0.0 ? signals::fractionalDelay (a, -samples) : a;
    auto movedB = samples > 0.0 ? signals::fractionalDelay (b, samples) : b;
    if (r.flip)
        for (auto& v : movedB)
            v = -v;
    for (int i = 0; bandPhase && i < r.bandPhase.count; ++i)
    {
        const auto& section = r.bandPhase.sections[(size_t) i];
        const auto c = BandPhase::design (section, fs);
        auto& x = section.path == BandPhase::Path::a ? movedA : movedB;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (auto& v : x)
        {
            const double y = c.a2 * v + c.a1 * x1 + x2 - c.a1 * y1 - c.a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = (float) y;
        }
    }
    return { movedA, movedB };
}
} // namespace corvane::bands
