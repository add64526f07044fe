#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <complex>
#include <optional>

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

    /** The same sections, exactly, fitted for the same offset and polarity. */
    bool operator== (const BandPhase& other) const noexcept;
    bool operator!= (const BandPhase& other) const noexcept { return !(*this == other); }

    // What a correction may hold. The frequencies: from the bottom of the band the blend is
    // measured in to 0.45 of the rate, below the bilinear transform's crowding at Nyquist.
    // The offset: the B offset parameter's range, either way.
    static constexpr double minHz = 20.0;
    static constexpr double maxHzOfRate = 0.45;
    static constexpr float maxOffsetMs = 10.0f;
    // The Q. Any positive Q keeps the poles inside the unit circle in exact arithmetic; this
    // range keeps a section a band's correction, its poles clear of the circle. Above 20 the
    // turn is narrower than a twentieth of its frequency (a third octave is about 4.3), a
    // 20 Hz section takes two seconds to ring down by 60 dB and its poles crowd z = 1.
    // Below 0.1 the section is two first-order turns more than two decades apart, and
    // toward zero a pole runs to z = -1.
    static constexpr double minQ = 0.1;
    static constexpr double maxQ = 20.0;

    /** The saved form, a tree of type "BandPhase" of its own, independent of the rate: the
        offset and polarity it was fitted for ("offsetMs", "flip") and one "Section" child
        per section ("hz", "q", "path" "a" or "b"). Numbers are written as the shortest text
        that reads back as the same value, so a restored correction designs the same
        coefficients. Any thread but the audio thread: it allocates. */
    juce::ValueTree toState() const;

    /** Reads a saved form for a rate, validated as isValid does and refused whole on
        anything else: a property missing, given twice, of another type or with stray
        characters, a child that is no section, more sections than a correction holds. Any
        thread but the audio thread: it allocates. */
    static std::optional<BandPhase> fromState (const juce::ValueTree& child, double rate);

    /** Whether a correction may run at a rate: at least one section and at most
        maxSections, every number finite and within its range, each path a or b, and each
        designed section's poles inside the unit circle, checked on its coefficients. Any
        thread: it neither allocates nor locks. */
    static bool isValid (const BandPhase& correction, double rate) noexcept;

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
