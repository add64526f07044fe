#pragma once

#include <array>
#include <complex>

/** A correction of B's phase against A's, band by band, after the time offset and the
    polarity: second-order all-pass sections, each on A's path or on B's (an all-pass only
    lags, so a band where B lags A is turned on A's path). Magnitude untouched, causal,
    stable, of even order, so nothing is inverted above its bands. Held as frequencies in
    Hz and Q, independent of the sample rate, with the time answer it was fitted for. */
struct BandPhase
{
    static constexpr int maxSections = 6;

    enum class Path
    {
        a,
        b
    };

    struct Section
    {
        double hz = 0.0;
        double q = 0.0;
        Path path = Path::b;
    };

    std::array<Section, maxSections> sections{};
    int count = 0;
    float offsetMs = 0.0f; // the B offset and polarity it was fitted for
    bool flip = false;

    bool empty() const noexcept { return count == 0; }

    /** One section's coefficients at a rate, normalised (a0 = 1): the bilinear transform's
        all-pass, b = (a2, a1, 1). */
    struct Coefficients
    {
        double a1 = 0.0, a2 = 0.0;
    };
    static Coefficients design (const Section& section, double rate) noexcept;

    /** One section's response at f Hz and a rate: of magnitude one. */
    static std::complex<double> response (const Coefficients& c, double f, double rate) noexcept;
};
