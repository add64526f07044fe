/*
 * Designs second-order all-pass sections and evaluates their response, and turns a whole
 * correction (offset, polarity and sections) into a ValueTree and back. Numbers are written as
 * text that reads back to the same value. Reading is strict: a missing, doubled or malformed
 * property refuses the whole tree, and what parses must still pass isValid. That check takes the
 * sample rate, because the highest frequency allowed and the poles of a section both depend on it.
 */
#include "plugin/BandPhase.h"

#include <charconv>
#include <cmath>
#include <limits>

// Divides by a0, so two numbers describe a section: its numerator is the denominator reversed. At
// a quarter of the rate with q = 1, alpha is 0.5 and a0 is 1.5, giving a1 = 0 and a2 = 1/3. Needs
// a rate and q other than zero, which isValid checks before calling.
BandPhase::Coefficients BandPhase::design (const Section& section, double rate) noexcept
{
    const double w = 2.0 * M_PI * section.hz / rate;
    const double alpha = std::sin (w) / (2.0 * section.q);
    const double a0 = 1.0 + alpha;
    return { -2.0 * std::cos (w) / a0, (1.0 - alpha) / a0 };
}

// The mirrored numerator keeps the magnitude at 1 for every f, so a section turns phase alone: the
// response is 1 at DC, -1 at the section's hz and 1 again at half the rate.
std::complex<double> BandPhase::response (const Coefficients& c, double f, double rate) noexcept
{
    const auto z1 = std::polar (1.0, -2.0 * M_PI * f / rate);
    const auto z2 = z1 * z1;
    return (c.a2 + c.a1 * z1 + z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}

namespace
{
// These names are the stored format: fromState refuses a tree whose names differ, so renaming one
// makes states already saved unreadable.
const juce::Identifier stateType ("BandPhase");
const juce::Identifier sectionType ("Section");
const juce::Identifier offsetId ("offsetMs");
const juce::Identifier flipId ("flip");
const juce::Identifier hzId ("hz");
const juce::Identifier qId ("q");
const juce::Identifier pathId ("path");

// Number must stay the field's own type: 0.1f is written as "0.1", but widened to double first it
// would become 0.10000000149011612. The longest double takes 24 characters, so 32 are enough.
template <typename Number>
juce::String exactText (Number value)
{
    // The shortest text that reads back as this very value, whatever the locale.
    std::array<char, 32> text{};
    const auto end = std::to_chars (text.data(), text.data() + text.size(), value).ptr;
    return juce::String (text.data(), static_cast<size_t> (end - text.data()));
}

// A property given exactly once; a tree read from damaged text can hold a name twice.
const juce::var* onlyProperty (const juce::ValueTree& tree, const juce::Identifier& name)
{
    int found = 0;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        found += tree.getPropertyName (i) == name ? 1 : 0;
    return found == 1 ? tree.getPropertyPointer (name) : nullptr;
}

// A number written as text (as a saved project holds it), read whole, or held as a number.
template <typename Number>
std::optional<Number> numberOf (const juce::var* value)
{
    if (value == nullptr)
        return std::nullopt;

    if (value->isString())
    {
        const auto text = value->toString().toStdString();
        Number parsed{};
        const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), parsed);
        // Trailing characters refuse the text, as in "1.5x". "nan" and "inf" do parse here;
        // isValid turns them away later.
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return parsed;
    }

    if (!value->isDouble() && !value->isInt() && !value->isInt64())
        return std::nullopt;

    // Out of the type's range the conversion would be undefined, and no such value is valid.
    const auto number = static_cast<double> (*value);
    if (!std::isfinite (number) || std::abs (number) > static_cast<double> (std::numeric_limits<Number>::max()))
        return std::nullopt;
    return static_cast<Number> (number);
}

std::optional<bool> flagOf (const juce::var* value)
{
    if (value == nullptr)
        return std::nullopt;
    if (value->isBool())
        return static_cast<bool> (*value);
    if (value->isString() && (value->toString() == "0" || value->toString() == "1"))
        return value->toString() == "1";
    if (value->isInt() && (static_cast<int> (*value) == 0 || static_cast<int> (*value) == 1))
        return static_cast<int> (*value) == 1;
    return std::nullopt;
}

std::optional<BandPhase::Path> pathOf (const juce::var* value)
{
    if (value == nullptr || !value->isString())
        return std::nullopt;
    if (value->toString() == "a")
        return BandPhase::Path::a;
    if (value->toString() == "b")
        return BandPhase::Path::b;
    return std::nullopt;
}
} // namespace

juce::ValueTree BandPhase::toState() const
{
    juce::ValueTree state (stateType);
    state.setProperty (offsetId, exactText (offsetMs), nullptr);
    state.setProperty (flipId, flip, nullptr);

    // The clamp keeps a count out of range from indexing past the sections. With no sections the
    // tree has no children, and fromState refuses it, since isValid asks for at least one.
    for (int i = 0; i < juce::jlimit (0, maxSections, count); ++i)
    {
        const auto& section = sections[static_cast<size_t> (i)];
        juce::ValueTree child (sectionType);
        child.setProperty (hzId, exactText (section.hz), nullptr);
        child.setProperty (qId, exactText (section.q), nullptr);
        child.setProperty (pathId, section.path == Path::a ? "a" : "b", nullptr);
        state.appendChild (child, nullptr);
    }
    return state;
}

std::optional<BandPhase> BandPhase::fromState (const juce::ValueTree& child, double rate)
{
    // Limiting the children here bounds count in the loop below, before isValid sees it.
    if (!child.hasType (stateType) || child.getNumChildren() > maxSections)
        return std::nullopt;

    BandPhase correction;
    const auto offset = numberOf<float> (onlyProperty (child, offsetId));
    const auto flip = flagOf (onlyProperty (child, flipId));
    if (!offset || !flip)
        return std::nullopt;
    correction.offsetMs = *offset;
    correction.flip = *flip;

    for (const auto& tree : child)
    {
        if (!tree.hasType (sectionType) || tree.getNumChildren() != 0)
            return std::nullopt;

        const auto hz = numberOf<double> (onlyProperty (tree, hzId));
        const auto q = numberOf<double> (onlyProperty (tree, qId));
        const auto path = pathOf (onlyProperty (tree, pathId));
        if (!hz || !q || !path)
            return std::nullopt;
        correction.sections[static_cast<size_t> (correction.count++)] = { *hz, *q, *path };
    }

    if (!isValid (correction, rate))
        return std::nullopt;
    return correction;
}

bool BandPhase::isValid (const BandPhase& correction, double rate) noexcept
{
    if (!std::isfinite (rate) || rate <= 0.0 || correction.count <= 0 || correction.count > maxSections)
        return false;
    if (!std::isfinite (correction.offsetMs) || std::abs (correction.offsetMs) > maxOffsetMs)
        return false;

    for (int i = 0; i < correction.count; ++i)
    {
        const auto& section = correction.sections[static_cast<size_t> (i)];
        // Written as ranges a NaN fails.
        if (!(section.hz >= minHz && section.hz <= maxHzOfRate * rate))
            return false;
        if (!(section.q >= minQ && section.q <= maxQ))
            return false;
        if (section.path != Path::a && section.path != Path::b)
            return false;

        // The poles of z^2 + a1 z + a2 lie inside the unit circle exactly when these hold.
        const auto c = design (section, rate);
        // In exact arithmetic a positive alpha already ensures this, as 1 + a2 equals 2 / a0 and
        // a1 is 2 cos w / a0 in size; rounding at a very small w can still break it.
        if (!(std::abs (c.a2) < 1.0 && std::abs (c.a1) < 1.0 + c.a2))
            return false;
    }
    return true;
}

// Compares exactly, which suits the lossless text form. The order of sections counts, and entries
// beyond count are ignored.
bool BandPhase::operator== (const BandPhase& other) const noexcept
{
    if (count != other.count || offsetMs != other.offsetMs || flip != other.flip)
        return false;
    for (int i = 0; i < count; ++i)
    {
        const auto& x = sections[(size_t) i];
        const auto& y = other.sections[(size_t) i];
        if (x.hz != y.hz || x.q != y.q || x.path != y.path)
            return false;
    }
    return true;
}
