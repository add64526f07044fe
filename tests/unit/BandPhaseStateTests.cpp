/*
 * Checks how a band-phase correction is saved and read back, and the rules that decide whether one
 * is accepted. Corrections are turned into a tree with toState and read with fromState, directly
 * or by way of XML text; the result is empty when any rule is broken at the given rate. isValid
 * applies the rules to a value in memory, and the tests hold the two to the same answers. Most
 * tests take one valid correction, change a single thing and look up the expected verdict in a
 * table. Poles solved for separately and random trees cover what the tables do not.
 */
#include "plugin/BandPhase.h"
#include "tests/unit/AudioThreadWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
// Every ordered comparison with NaN is false, so a check that only rejects values below or above a
// limit would let it through. It therefore gets cases of its own.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

BandPhase correctionOf (std::initializer_list<BandPhase::Section> sections, float offsetMs, bool flip)
{
    BandPhase c;
    for (const auto& s : sections)
        c.sections[static_cast<size_t> (c.count++)] = s;
    c.offsetMs = offsetMs;
    c.flip = flip;
    return c;
}

// Valid at 44.1 kHz and above; values whose text needs every digit.
BandPhase threeSections()
{
    // One third of 1000 and the root of 2 have no short decimal form. The other two sections sit
    // on the limits: 20 Hz with Q 0.1, and 19845 Hz, which is 0.45 of 44.1 kHz, with Q 20. The
    // smallest step outwards makes them invalid, which later tests use.
    return correctionOf ({ { 1000.0 / 3.0, std::sqrt (2.0), BandPhase::Path::b },
                           { 20.0, 0.1, BandPhase::Path::a },
                           { 19845.0, 20.0, BandPhase::Path::b } },
                         -0.37f,
                         true);
}

// On a refusal the failure is recorded and an empty correction is returned, so the caller's
// comparison fails on the count instead of reading an optional that holds nothing.
BandPhase fromXmlText (const juce::String& text, double rate)
{
    const auto restored = BandPhase::fromState (juce::ValueTree::fromXml (text), rate);
    EXPECT_TRUE (restored.has_value()) << text;
    return restored.value_or (BandPhase{});
}

void expectSameDesign (const BandPhase& restored, const BandPhase& original, double rate)
{
    // Stops before the loop if the counts differ. It leaves only this function; the calling test
    // goes on with its next case.
    ASSERT_EQ (restored.count, original.count);
    EXPECT_EQ (restored.offsetMs, original.offsetMs);
    EXPECT_EQ (restored.flip, original.flip);
    for (size_t i = 0; i < static_cast<size_t> (original.count); ++i)
    {
        EXPECT_EQ (restored.sections[i].path, original.sections[i].path) << i;
        // The comparison is on the designed coefficients, without tolerance: what has to survive
        // saving is the filter that will run, down to the last bit.
        const auto got = BandPhase::design (restored.sections[i], rate);
        const auto want = BandPhase::design (original.sections[i], rate);
        EXPECT_EQ (got.a1, want.a1) << "section " << i << " at " << rate;
        EXPECT_EQ (got.a2, want.a2) << "section " << i << " at " << rate;
    }
}

// The poles of z^2 + a1 z + a2, solved for.
double largestPoleRadius (const BandPhase::Coefficients& c)
{
    // The root is taken as a complex number because the term under it is negative for a conjugate
    // pair. With a1 = -1.8 and a2 = 0.9 it is -0.36, the poles are 0.9 ± 0.3i and their radius is
    // about 0.949.
    const auto root = std::sqrt (std::complex<double> (c.a1 * c.a1 - 4.0 * c.a2));
    return std::max (std::abs ((-c.a1 + root) / 2.0), std::abs ((-c.a1 - root) / 2.0));
}
} // namespace

TEST (BandPhaseState, SavedFormIsReadableAndItsOwnChild)
{
    const auto text = correctionOf ({ { 120.5, 0.75, BandPhase::Path::a }, { 2500.0, 4.0, BandPhase::Path::b } }, 1.1f, false)
                          .toState()
                          .toXmlString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    // The text is compared whole, so a renamed property, another order or another number format
    // fails here. The offset is a float and must be written as 1.1, not with the digits it gains
    // when widened to a double.
    EXPECT_EQ (text,
               "<BandPhase offsetMs=\"1.1\" flip=\"0\">"
               "<Section hz=\"120.5\" q=\"0.75\" path=\"a\"/><Section hz=\"2500\" q=\"4\" path=\"b\"/>"
               "</BandPhase>");
}

TEST (BandPhaseState, RoundTripDesignsTheSameCoefficients)
{
    // The second correction lies one double step inside the lower frequency limit and the upper Q
    // limit. The last has an offset of negative zero, which compares equal to zero, so only its
    // value is checked and not its sign.
    const BandPhase corrections[] = {
        threeSections(),
        correctionOf ({ { 20.000000000000004, 19.999999999999996, BandPhase::Path::a } }, 10.0f, false),
        correctionOf ({ { 87.654321098765432, 0.70710678118654757, BandPhase::Path::a },
                        { 161.8033988749895, 1.4142135623730951, BandPhase::Path::b },
                        { 314.15926535897931, 2.7182818284590451, BandPhase::Path::a },
                        { 1234.5678901234567, 4.3185, BandPhase::Path::b },
                        { 5000.0000000000009, 8.9, BandPhase::Path::b },
                        { 9999.9999999999982, 0.10000000000000002, BandPhase::Path::a } },
                      -9.99f,
                      true),
        correctionOf ({ { 440.0, 1.0, BandPhase::Path::b } }, -0.0f, false),
    };

    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0, 768000.0 })
        for (const auto& original : corrections)
        {
            // No frequency here exceeds 19845 Hz, so each correction is valid at the lowest rate
            // and therefore at the higher ones.
            ASSERT_TRUE (BandPhase::isValid (original, rate));
            const auto state = original.toState();

            // This tree still holds the values with the types toState gave them, while the one
            // read from text below holds strings. fromState has to give the same design from both.
            const auto inMemory = BandPhase::fromState (state, rate);
            ASSERT_TRUE (inMemory.has_value());
            expectSameDesign (*inMemory, original, rate);

            // As a project holds it: text, read back as text properties.
            expectSameDesign (fromXmlText (state.toXmlString(), rate), original, rate);
        }
}

TEST (BandPhaseState, AnyInvalidFieldDropsTheWholeCorrection)
{
    // threeSections() at 48 kHz, changed by one thing. Properties are set as text, as a
    // project read back holds them, unless the case is about another type.
    using Change = std::function<void (juce::ValueTree&)>;
    // A negative section means the correction's own node, any other number the child at that
    // index. The value may be of any type, which the cases on numbers, arrays and bytes use.
    const auto setText = [] (int section, const char* name, juce::var value) -> Change
    {
        // Captured by copy, because the change runs later from the table, when this call's
        // arguments are gone. A ValueTree is a handle on shared data, so writing through the child
        // that getChild returns alters the tree under test.
        return [=] (juce::ValueTree& t)
        { (section < 0 ? t : t.getChild (section)).setProperty (name, value, nullptr); };
    };
    const auto remove = [] (int section, const char* name) -> Change
    {
        return [=] (juce::ValueTree& t)
        { (section < 0 ? t : t.getChild (section)).removeProperty (name, nullptr); };
    };
    const auto addChild = [] (const char* type, int under) -> Change
    {
        return [=] (juce::ValueTree& t)
        { (under < 0 ? t : t.getChild (under)).appendChild (juce::ValueTree (type), nullptr); };
    };
    // A node can have only one parent, so a copy is appended and the first section stays where it
    // is.
    const auto copySection = [] (juce::ValueTree& t)
    { t.appendChild (t.getChild (0).createCopy(), nullptr); };

    // Bytes that spell a valid number, and an array holding one, could both be turned into 1000 by
    // a lenient conversion. They are here to show that the type itself is refused.
    juce::MemoryBlock bytes ("1000", 4);
    juce::Array<juce::var> array{ 1000.0 };

    // Accepted cases come first: the limits themselves, and the types a property may have besides
    // text. At the 48 kHz used below, the highest frequency is 0.45 × 48000 = 21600 Hz, so
    // 21600.001 is just too much.
    const struct
    {
        const char* what;
        Change change;
        bool accepted;
    } cases[] = {
        { "unchanged", [] (juce::ValueTree&) {}, true },
        { "hz at 20 Hz", setText (0, "hz", "20"), true },
        { "hz at 0.45 of the rate", setText (0, "hz", "21600"), true },
        { "q at 0.1", setText (0, "q", "0.1"), true },
        { "q at 20", setText (0, "q", "20"), true },
        { "offset at +10 ms", setText (-1, "offsetMs", "10"), true },
        { "offset at -10 ms", setText (-1, "offsetMs", "-10"), true },
        { "hz held as a number", setText (0, "hz", 1000.0), true },
        { "hz held as an integer", setText (0, "hz", 1000), true },
        { "flip held as a bool", setText (-1, "flip", false), true },
        { "an unknown property", setText (-1, "colour", "blue"), true },

        { "hz below 20 Hz", setText (0, "hz", "19.999"), false },
        { "hz above 0.45 of the rate", setText (0, "hz", "21600.001"), false },
        { "hz zero", setText (0, "hz", "0"), false },
        { "hz negative", setText (0, "hz", "-1000"), false },
        { "hz NaN text", setText (0, "hz", "nan"), false },
        { "hz NaN number", setText (0, "hz", notANumber), false },
        { "hz infinite text", setText (0, "hz", "inf"), false },
        { "hz beyond a double", setText (0, "hz", "1e400"), false },
        { "hz with a unit", setText (0, "hz", "1000Hz"), false },
        { "hz with a space before", setText (0, "hz", " 1000"), false },
        { "hz with a comma", setText (0, "hz", "1000,5"), false },
        { "hz in hexadecimal", setText (0, "hz", "0x3e8"), false },
        { "hz empty", setText (0, "hz", ""), false },
        { "hz as a bool", setText (0, "hz", true), false },
        { "hz as an array", setText (0, "hz", array), false },
        { "hz as bytes", setText (0, "hz", bytes), false },
        { "hz missing", remove (0, "hz"), false },
        { "q below 0.1", setText (1, "q", "0.0999"), false },
        { "q above 20", setText (1, "q", "20.001"), false },
        { "q zero", setText (1, "q", "0"), false },
        { "q negative", setText (1, "q", "-0.7"), false },
        { "q NaN", setText (1, "q", "NaN"), false },
        { "q missing", remove (1, "q"), false },
        { "path c", setText (2, "path", "c"), false },
        { "path in capitals", setText (2, "path", "A"), false },
        { "path empty", setText (2, "path", ""), false },
        { "path as a number", setText (2, "path", 0), false },
        { "path missing", remove (2, "path"), false },
        { "offset beyond +10 ms", setText (-1, "offsetMs", "10.01"), false },
        { "offset beyond -10 ms", setText (-1, "offsetMs", "-10.01"), false },
        { "offset NaN", setText (-1, "offsetMs", "nan"), false },
        { "offset infinite number", setText (-1, "offsetMs", infinity), false },
        { "offset beyond a float", setText (-1, "offsetMs", "1e39"), false },
        { "offset a huge number", setText (-1, "offsetMs", 1.0e300), false },
        { "offset missing", remove (-1, "offsetMs"), false },
        { "flip 2", setText (-1, "flip", "2"), false },
        { "flip as a word", setText (-1, "flip", "yes"), false },
        { "flip missing", remove (-1, "flip"), false },
        { "another type", [] (juce::ValueTree& t)
          {
              // Everything but the type's name is carried over, so only the lower case can be the
              // reason for the refusal. Assigning to t replaces the caller's tree, as it is passed
              // by reference.
              juce::ValueTree other ("bandphase");
              other.copyPropertiesAndChildrenFrom (t, nullptr);
              t = other;
          },
          false },
        { "a child that is no section", addChild ("Band", -1), false },
        { "a section with a child", addChild ("Section", 0), false },
        { "seven sections", [=] (juce::ValueTree& t)
          { for (int i = 0; i < 4; ++i) copySection (t); },
          false },
        { "no sections", [] (juce::ValueTree& t)
          { t.removeAllChildren (nullptr); },
          false },
    };

    for (const auto& c : cases)
    {
        // Each case starts from a new tree, so no change carries over into the next.
        auto tree = threeSections().toState();
        c.change (tree);
        EXPECT_EQ (BandPhase::fromState (tree, 48000.0).has_value(), c.accepted) << c.what;
    }

    // Six sections is the most a correction holds.
    auto six = threeSections().toState();
    // Three sections and three copies of the first make six. Repeated sections are allowed; only
    // their number is limited.
    for (int i = 0; i < 3; ++i)
        copySection (six);
    EXPECT_TRUE (BandPhase::fromState (six, 48000.0).has_value());
}

TEST (BandPhaseState, PropertiesGivenTwiceAreRefused)
{
    // A damaged project's text can name an attribute twice, and the tree then holds both;
    // each alone would be valid. A "base64:" attribute is read back as bytes of that name.
    const auto bytesOfOne = juce::MemoryBlock ("1", 1).toBase64Encoding();
    // Each text but the last names one property twice, on the correction or on a section. The
    // fifth gives q once as text and once as bytes, and the last gives q as bytes alone.
    const juce::String texts[] = {
        R"(<BandPhase offsetMs="1" offsetMs="1" flip="0"><Section hz="100" q="1" path="a"/></BandPhase>)",
        R"(<BandPhase offsetMs="1" flip="0" flip="1"><Section hz="100" q="1" path="a"/></BandPhase>)",
        R"(<BandPhase offsetMs="1" flip="0"><Section hz="100" hz="200" q="1" path="a"/></BandPhase>)",
        R"(<BandPhase offsetMs="1" flip="0"><Section hz="100" q="1" path="a" path="b"/></BandPhase>)",
        R"(<BandPhase offsetMs="1" flip="0"><Section hz="100" q="1" base64:q=")" + bytesOfOne + R"(" path="a"/></BandPhase>)",
        R"(<BandPhase offsetMs="1" flip="0"><Section hz="100" base64:q=")" + bytesOfOne + R"(" path="a"/></BandPhase>)",
    };
    for (const auto& text : texts)
    {
        const auto tree = juce::ValueTree::fromXml (text);
        // Shows that the parser did accept the text, so the refusal that follows is fromState's
        // and not the result of an empty tree.
        ASSERT_TRUE (tree.hasType ("BandPhase")) << text;
        EXPECT_FALSE (BandPhase::fromState (tree, 48000.0).has_value()) << text;
    }

    // The counter-check: the same correction with each property named once is accepted.
    const auto* once = R"(<BandPhase offsetMs="1" flip="0"><Section hz="100" q="1" path="a"/></BandPhase>)";
    EXPECT_EQ (fromXmlText (once, 48000.0).sections[0].hz, 100.0);
}

TEST (BandPhaseState, TheRateDecidesTheHighestSection)
{
    const auto high = correctionOf ({ { 200.0, 1.0, BandPhase::Path::a }, { 30000.0, 2.0, BandPhase::Path::b } }, 0.5f, false);
    const auto state = high.toState();

    // 30000 Hz is 0.45 of about 66666.7 Hz. At 66667 the limit is 30000.15 Hz and the section
    // fits; at 66666 it is 29999.7 Hz and it does not.
    const struct
    {
        double rate;
        bool accepted;
    } cases[] = { { 192000.0, true }, { 96000.0, true }, { 66667.0, true }, { 66666.0, false }, { 48000.0, false }, { 44100.0, false } };

    for (const auto& c : cases)
    {
        // The value and its saved form must get the same verdict at each rate, or a correction
        // could play in one session and vanish when the project is reopened.
        EXPECT_EQ (BandPhase::isValid (high, c.rate), c.accepted) << c.rate;
        EXPECT_EQ (BandPhase::fromState (state, c.rate).has_value(), c.accepted) << c.rate;
    }
}

TEST (BandPhaseState, IsValidChecksEveryFieldOfAValue)
{
    using Change = std::function<void (BandPhase&)>;
    // Several cases move a field by one floating-point step. That is enough because the second and
    // third sections start on the limits. The counts of 7 and -1 must be refused as counts, before
    // anything uses them to reach a section.
    const struct
    {
        const char* what;
        Change change;
        double rate;
        bool accepted;
    } cases[] = {
        { "unchanged", [] (BandPhase&) {}, 44100.0, true },
        { "six sections", [] (BandPhase& c)
          { c.count = 6; for (auto& s : c.sections) s = c.sections[0]; },
          44100.0,
          true },
        { "no sections", [] (BandPhase& c)
          { c.count = 0; },
          44100.0,
          false },
        { "seven sections", [] (BandPhase& c)
          { c.count = 7; },
          44100.0,
          false },
        { "a negative count", [] (BandPhase& c)
          { c.count = -1; },
          44100.0,
          false },
        { "hz below 20 Hz", [] (BandPhase& c)
          { c.sections[1].hz = std::nextafter (20.0, 0.0); },
          44100.0,
          false },
        { "hz above 0.45 of the rate", [] (BandPhase& c)
          { c.sections[2].hz = std::nextafter (19845.0, infinity); },
          44100.0,
          false },
        { "hz NaN", [] (BandPhase& c)
          { c.sections[0].hz = notANumber; },
          44100.0,
          false },
        { "q below 0.1", [] (BandPhase& c)
          { c.sections[1].q = std::nextafter (0.1, 0.0); },
          44100.0,
          false },
        { "q above 20", [] (BandPhase& c)
          { c.sections[2].q = std::nextafter (20.0, infinity); },
          44100.0,
          false },
        { "q NaN", [] (BandPhase& c)
          { c.sections[0].q = notANumber; },
          44100.0,
          false },
        { "q infinite", [] (BandPhase& c)
          { c.sections[0].q = infinity; },
          44100.0,
          false },
        { "a path neither a nor b", [] (BandPhase& c)
          { c.sections[0].path = static_cast<BandPhase::Path> (2); },
          44100.0,
          false },
        { "offset beyond 10 ms", [] (BandPhase& c)
          { c.offsetMs = std::nextafter (10.0f, 11.0f); },
          44100.0,
          false },
        { "offset NaN", [] (BandPhase& c)
          { c.offsetMs = std::numeric_limits<float>::quiet_NaN(); },
          44100.0,
          false },
        { "offset infinite", [] (BandPhase& c)
          { c.offsetMs = -std::numeric_limits<float>::infinity(); },
          44100.0,
          false },
        { "rate NaN", [] (BandPhase&) {}, notANumber, false },
        { "rate zero", [] (BandPhase&) {}, 0.0, false },
        { "rate negative", [] (BandPhase&) {}, -48000.0, false },
        { "rate infinite", [] (BandPhase&) {}, infinity, false },
    };

    for (const auto& c : cases)
    {
        // A new copy for each case, since the change alters it in place.
        auto value = threeSections();
        c.change (value);
        EXPECT_EQ (BandPhase::isValid (value, c.rate), c.accepted) << c.what;
    }
}

TEST (BandPhaseState, IsValidAgreesWithTheDesignedPoles)
{
    // Within the ranges the poles lie inside the circle at every rate the product runs at,
    // across the whole band and on both sides of a quarter of the rate, where a1 changes
    // sign. At an absurd rate the lowest sections' coefficients round to a2 = 1, a1 = -2, a
    // double pole on the circle, which only a check of the coefficients can see.
    struct Point
    {
        double hz, q, rate;
    };
    std::vector<Point> points;
    for (const double rate : { 44100.0, 48000.0, 192000.0, 768000.0 })
        for (const double q : { 0.1, 0.5, 0.7071, 4.3, 20.0 })
        {
            // Frequencies rise by a quarter each time, 31 of them per Q at 44.1 kHz. The steps do
            // not land on the upper limit, so it is added after the loop.
            for (double hz = 20.0; hz < 0.45 * rate; hz *= 1.25)
                points.push_back ({ hz, q, rate });
            points.push_back ({ 0.45 * rate, q, rate });
        }
    // All three are within the ranges for frequency and Q. At this rate 20 Hz is an angle of about
    // 1.3e-18 per sample, far below the 2.2e-16 between 1 and the next double, so it is lost in
    // the rounding.
    const Point onTheCircle[] = { { 20.0, 20.0, 1.0e20 }, { 20.0, 4.3, 1.0e20 }, { 140.0, 0.1, 1.0e20 } };
    points.insert (points.end(), std::begin (onTheCircle), std::end (onTheCircle));
    // The same absurd rate with a frequency on its upper limit is still valid, so a check that
    // simply refused high rates would fail here.
    points.push_back ({ 0.45e20, 20.0, 1.0e20 });

    int refused = 0;
    for (const auto& p : points)
    {
        const auto section = BandPhase::Section{ p.hz, p.q, BandPhase::Path::b };
        // The verdict comes from solving for the poles, independently of whatever test isValid
        // applies to the coefficients.
        const bool inside = largestPoleRadius (BandPhase::design (section, p.rate)) < 1.0;
        EXPECT_EQ (BandPhase::isValid (correctionOf ({ section }, 0.0f, false), p.rate), inside)
            << p.hz << " Hz, Q " << p.q << " at " << p.rate;
        refused += inside ? 0 : 1;
    }
    // Agreement alone would also hold if no point were ever refused. The count ties the refusals
    // to the three points put on the circle.
    EXPECT_EQ (refused, static_cast<int> (std::size (onTheCircle)));
}

TEST (BandPhaseState, IsValidNeitherAllocatesNorLocks)
{
    auto refused = threeSections();
    // Only the last section is broken, so the refused case still has two good sections before it.
    refused.sections[2].q = 0.0;
    const auto accepted = threeSections();

    // The verdicts are stored in a plain array and checked after the watch has gone, so the
    // checking of them cannot add to what is counted.
    bool results[2]{};
    {
        // Counts from here to the end of this block. The corrections were built before it, so only
        // the two calls to isValid come before the counts are read.
        corvane::test::AudioThreadWatch watch;
        results[0] = BandPhase::isValid (accepted, 48000.0);
        results[1] = BandPhase::isValid (refused, 48000.0);
        EXPECT_EQ (watch.allocations(), 0);
        EXPECT_EQ (watch.locks(), 0);
    }
    EXPECT_TRUE (results[0]);
    EXPECT_FALSE (results[1]);
}

TEST (BandPhaseState, HostileTreesNeverCrash)
{
    // Trees of any shape, names that are ours and values of every kind; whatever is
    // accepted is a valid correction.
    juce::Random random (20270104);
    // The first three names are those of a section's properties, and the loop below picks among
    // just these when it alters a valid correction. Keep them in front.
    const char* const names[] = { "hz", "q", "path", "offsetMs", "flip", "x" };
    const char* const types[] = { "BandPhase", "Section", "Other" };
    const char* const texts[] = { "", "a", "b", "0", "1", "-0", "20", "100", "0.5", "10", "-10", "nan", "-nan", "inf", "-inf", "1e308", "1e-320", "1e99999", "1000000000000000000000000000000", "1..2", "--1", "1e", ".", "\xc3\xa9", " 1" };

    const auto randomValue = [&]() -> juce::var
    {
        // Nine outcomes, 0 to 8; the last falls to the default and gives a value that holds
        // nothing.
        switch (random.nextInt (9))
        {
            case 0:
                return texts[random.nextInt ((int) std::size (texts))];
            case 1:
                // The exponent runs from -5 to 34, so the numbers reach from tiny fractions to far
                // beyond any integer type, with either sign.
                return (random.nextDouble() - 0.5) * std::pow (10.0, random.nextInt (40) - 5);
            case 2:
                return random.nextInt();
            case 3:
                return random.nextInt64();
            case 4:
                return random.nextBool();
            case 5:
                return juce::Array<juce::var>{ 1.0, "a" };
            case 6:
                return juce::var (juce::MemoryBlock (16, true));
            case 7:
                return random.nextBool() ? notANumber : -infinity;
            default:
                return {};
        }
    };

    // Held in a std::function because the lambda has to call itself by name.
    std::function<juce::ValueTree (int)> randomTree = [&] (int depth)
    {
        // Three roots in four are named BandPhase outright and a third of the rest by chance, five
        // in six altogether. Many trees thus get past the check on the type and exercise the
        // checks behind it.
        juce::ValueTree tree (depth == 0 && random.nextInt (4) != 0 ? "BandPhase" : types[random.nextInt ((int) std::size (types))]);
        for (int i = random.nextInt (7); --i >= 0;)
            tree.setProperty (names[random.nextInt ((int) std::size (names))], randomValue(), nullptr);
        // The root has up to 8 children, more than a correction may hold, and deeper nodes up to
        // 2. Nothing grows below depth 3, which ends the recursion.
        if (depth < 3)
            for (int i = random.nextInt (depth == 0 ? 9 : 3); --i >= 0;)
                tree.appendChild (randomTree (depth + 1), nullptr);
        return tree;
    };

    int accepted = 0;
    for (int i = 0; i < 20000; ++i)
    {
        // Half start from a valid correction with one property of a section replaced.
        auto tree = threeSections().toState();
        // Wholly random trees are seldom valid, so the odd turns stay close to a valid correction
        // and probe the checks on a single property.
        if (i % 2 == 0)
            tree = randomTree (0);
        else
            tree.getChild (random.nextInt (3)).setProperty (names[random.nextInt (3)], randomValue(), nullptr);

        // The valid starting point has a section right at the limit for 44.1 kHz, so the two rates
        // can disagree about the same tree.
        for (const double rate : { 44100.0, 192000.0 })
            if (const auto restored = BandPhase::fromState (tree, rate))
            {
                ++accepted;
                EXPECT_TRUE (BandPhase::isValid (*restored, rate));
            }
    }
    // Without a single acceptance the check inside the loop would never have run, and the test
    // would pass for nothing.
    EXPECT_GT (accepted, 0);

    // A default tree has no type, properties or children, and must be refused like any other wrong
    // one.
    EXPECT_FALSE (BandPhase::fromState (juce::ValueTree(), 48000.0).has_value());
}
