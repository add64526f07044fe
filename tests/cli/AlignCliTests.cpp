// 'corvane align' on realistic two-microphone recordings: the real binary, the real
// processor, files on disk.

#include "tests/cli/CliSupport.h"
#include "tests/helpers/KitRoom.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <regex>

namespace
{
namespace sig = corvane::signals;
using corvane::cli::Workspace;

enum class Source
{
    drums,
    strings,
    speech,
    band // drums, strings and a voice together
};

sig::Signal makeSource (Source source, double rate, double seconds, std::uint32_t take)
{
    switch (source)
    {
        case Source::drums:
            return sig::drumHits (rate, seconds, 3.0, take);
        case Source::strings:
            return sig::strummedStrings (rate, seconds, take);
        case Source::speech:
            return sig::speechBursts (rate, seconds, take);
        case Source::band:
            break;
    }
    return sig::mix ({ sig::drumHits (rate, seconds, 2.0, take), sig::strummedStrings (rate, seconds, take + 1), sig::speechBursts (rate, seconds, take + 2) });
}

/** The lines 'corvane align' prints on success. */
struct AlignReport
{
    bool parsed = false;
    bool windowChosen = false; // a "from N s" line named the window a search chose
    double startSeconds = 0.0;
    std::string direction; // "A", "B", or empty for "Already aligned"
    double sentenceMs = 0.0;
    bool sentenceFlip = false;
    double offsetMs = 0.0;
    bool flip = false;
    double clarity = 0.0;
    double coherence = 0.0;
    bool high = false;
};

AlignReport parseReport (const corvane::cli::ToolRun& run)
{
    static const std::regex sentence (R"(^(?:Delayed (A|B) by (\d+\.\d\d) ms|Already aligned)(, flipped B polarity)? \(confidence (high|medium)\)$)");
    static const std::regex values (R"(^offset (-?\d+\.\d\d) ms, flip (on|off), clarity (\d+\.\d), coherence (\d\.\d\d)$)");

    static const std::regex from (R"(^from (\d+\.\d) s$)");

    AlignReport report;
    std::smatch s, f, v;
    const auto first = run.outLine (0);
    auto second = run.outLine (1);
    if (std::regex_match (second, f, from))
    {
        report.windowChosen = true;
        report.startSeconds = std::stod (f[1].str());
        second = run.outLine (2);
    }
    if (!std::regex_match (first, s, sentence) || !std::regex_match (second, v, values))
        return report;

    report.parsed = true;
    report.direction = s[1].str();
    report.sentenceMs = s[2].matched ? std::stod (s[2].str()) : 0.0;
    report.sentenceFlip = s[3].matched;
    report.high = s[4].str() == "high";
    report.offsetMs = std::stod (v[1].str());
    report.flip = v[2].str() == "on";
    report.clarity = std::stod (v[3].str());
    report.coherence = std::stod (v[4].str());
    return report;
}

struct RealisticCase
{
    const char* name;
    Source source;
    double rate;
    double seconds;
    double lagSamples; // how much later mic B hears the source
    bool inverted;
};

void PrintTo (const RealisticCase& c, std::ostream* os) { *os << c.name; }

class AlignsRealisticPairs : public ::testing::TestWithParam<RealisticCase>
{
};

TEST_P (AlignsRealisticPairs, ReportsOffsetWithinOneSampleAndPolarity)
{
    const auto& c = GetParam();
    auto source = makeSource (c.source, c.rate, c.seconds, 11);
    sig::normalise (source, 0.5f);

    sig::MicModel mic;
    mic.offsetSamples = c.lagSamples;
    mic.inverted = c.inverted;
    const auto pair = sig::recordPair (source, c.rate, mic);

    const Workspace ws;
    corvane::cli::writeWav (ws.file ("a.wav"), { pair.a }, c.rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { pair.b }, c.rate, 24);

    const auto run = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto report = parseReport (run);
    ASSERT_TRUE (report.parsed) << run.out;

    // B later than A means A must wait: a negative offset.
    const double truthMs = -c.lagSamples / c.rate * 1000.0;
    const double oneSampleMs = 1000.0 / c.rate;
    EXPECT_NEAR (report.offsetMs, truthMs, oneSampleMs) << run.out;
    EXPECT_NEAR (report.sentenceMs, std::abs (truthMs), oneSampleMs) << run.out;
    EXPECT_EQ (report.flip, c.inverted) << run.out;
    EXPECT_EQ (report.sentenceFlip, c.inverted) << run.out;

    const auto expectedDirection = std::abs (truthMs) < 0.005 ? "" : truthMs < 0.0 ? "A"
                                                                                   : "B";
    EXPECT_EQ (report.direction, expectedDirection) << run.out;

    // The clarity and coherence printed are the ones the verdict was drawn from.
    EXPECT_GE (report.clarity, 2.5) << run.out;
    EXPECT_GE (report.coherence, 0.2) << run.out;
    EXPECT_EQ (report.high, report.clarity >= 8.0 && report.coherence >= 0.5) << run.out;
}

// Whole and fractional offsets of both signs, both polarities, up to 9 ms; 44.1, 48 and
// 96 kHz; and a file shorter than Align's three seconds, which is looped.
INSTANTIATE_TEST_SUITE_P (CliAlign,
                          AlignsRealisticPairs,
                          ::testing::Values (RealisticCase{ "DrumsBLateInverted", Source::drums, 48000.0, 4.0, 35.04, true },
                                             RealisticCase{ "DrumsBEarlyWholeSamples", Source::drums, 48000.0, 4.0, -48.0, false },
                                             RealisticCase{ "StringsBLate", Source::strings, 48000.0, 4.0, 123.4, false },
                                             RealisticCase{ "StringsBEarlyInverted", Source::strings, 48000.0, 4.0, -287.75, true },
                                             RealisticCase{ "SpeechBLateNearRangeEnd", Source::speech, 48000.0, 4.0, 431.5, true },
                                             RealisticCase{ "SpeechBEarlyFraction", Source::speech, 48000.0, 4.0, -7.25, false },
                                             RealisticCase{ "BandAlreadyAligned", Source::band, 48000.0, 4.0, 0.0, false },
                                             RealisticCase{ "BandAlignedButInverted", Source::band, 48000.0, 4.0, 0.0, true },
                                             RealisticCase{ "Drums44k1BEarlyInverted", Source::drums, 44100.0, 4.0, -401.3, true },
                                             RealisticCase{ "Band96kBLate", Source::band, 96000.0, 4.0, 611.6, false },
                                             RealisticCase{ "ShortStringsLooped", Source::strings, 48000.0, 1.2, 20.5, true }),
                          [] (const auto& entry)
                          { return std::string (entry.param.name); });

TEST (CliAlign, UnrelatedRecordingsFindNoMatch)
{
    struct Unrelated
    {
        const char* name;
        sig::Signal a, b;
    };
    constexpr double rate = 48000.0;
    const Unrelated cases[] = {
        { "two drum takes", sig::drumHits (rate, 4.0, 3.0, 1), sig::drumHits (rate, 4.0, 3.0, 2) },
        { "two noise recordings", sig::whiteNoise (192000, 0.1f, 3), sig::whiteNoise (192000, 0.1f, 4) },
    };

    const Workspace ws;
    for (const auto& c : cases)
    {
        corvane::cli::writeWav (ws.file ("a.wav"), { c.a }, rate);
        corvane::cli::writeWav (ws.file ("b.wav"), { c.b }, rate);
        const auto run = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav") });
        EXPECT_EQ (run.exitCode, 1) << c.name << "\n"
                                    << run.out;
        // The sentence, then how clear the best match was and how related the mics: too
        // little to call them one source.
        static const std::regex refusal (R"(^No clear match found\. Try a section with sharper hits\.\nclarity (\d+\.\d), coherence (\d\.\d\d)\n$)");
        std::smatch m;
        ASSERT_TRUE (std::regex_match (run.err, m, refusal)) << c.name << ": " << run.err;
        EXPECT_GT (std::stod (m[1].str()), 1.0) << c.name;
        EXPECT_LT (std::stod (m[2].str()), 0.2) << c.name;
        EXPECT_EQ (run.out, "") << c.name;
    }
}

TEST (CliAlign, AKitInARoomLinesUpOnTheDirectSound)
{
    // Nine seconds of a simulated kit in a room, written to files and searched whole, as a
    // user runs the tool on a session: the snare's top mic against an overhead full of
    // cymbals lands on the snare's direct sound, and either way round; two unrelated drums
    // hit once at one instant are refused.
    namespace room = corvane::kitroom;
    const struct
    {
        room::Kind kind;
        double fs;
    } cases[] = { { room::Kind::snareOverheadBeat, 48000.0 }, { room::Kind::overheadSnareBeat, 96000.0 }, { room::Kind::twoHits, 44100.0 } };

    const Workspace ws;
    for (const auto& c : cases)
    {
        const auto pair = room::session (c.kind, c.fs, 400u, 9.0);
        ASSERT_FALSE (pair.a.empty()) << "missing drum samples (Debian's hydrogen-drumkits)";
        SCOPED_TRACE (pair.name.toStdString());
        corvane::cli::writeWav (ws.file ("a.wav"), { pair.a }, c.fs);
        corvane::cli::writeWav (ws.file ("b.wav"), { pair.b }, c.fs);
        const auto run = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--json" });
        const auto record = juce::JSON::parse (juce::String (run.out));
        if (pair.truth.refuse)
        {
            EXPECT_EQ (run.exitCode, 1) << run.out;
            EXPECT_FALSE ((bool) record["ok"]);
            continue;
        }
        ASSERT_EQ (run.exitCode, 0) << run.out;
        const double lagMs = -(double) record["offset_ms"];
        EXPECT_NEAR (lagMs, pair.truth.earliestMs, pair.truth.toleranceMs) << run.out;
        EXPECT_EQ ((bool) record["flip"], pair.truth.polarity < 0) << run.out;
        EXPECT_TRUE (record["decided_by"].isVoid()) << run.out;
    }
}

TEST (CliAlign, OneHitLoopedIsOneLook)
{
    // Two files of one short click each, at one instant: the tool continues a file shorter
    // than a window from its beginning, which repeats the one event, never making a new
    // look. Related (B the same click, later) or not, one hit is no answer.
    constexpr double rate = 48000.0;
    const auto click = [] (std::uint32_t take)
    {
        auto x = sig::whiteNoise ((size_t) (0.4 * rate), 0.0f, take);
        const auto burst = sig::whiteNoise ((size_t) (0.003 * rate), 0.3f, take + 1);
        for (size_t i = 0; i < burst.size(); ++i)
            x[(size_t) (0.1 * rate) + i] = burst[i] * std::exp (-(float) i / (float) (0.001 * rate));
        return x;
    };
    auto later = click (5);
    std::rotate (later.rbegin(), later.rbegin() + 40, later.rend());
    const struct
    {
        const char* name;
        sig::Signal a, b;
    } cases[] = { { "two unrelated clicks", click (5), click (9) }, { "one click, B 40 samples later", click (5), later } };

    const Workspace ws;
    for (const auto& c : cases)
    {
        corvane::cli::writeWav (ws.file ("a.wav"), { c.a }, rate);
        corvane::cli::writeWav (ws.file ("b.wav"), { c.b }, rate);
        const auto run = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--json" });
        EXPECT_EQ (run.exitCode, 1) << c.name << ": " << run.out;
        const auto record = juce::JSON::parse (juce::String (run.out));
        EXPECT_EQ (record["sentence"].toString(), "No clear match found. Try a section with sharper hits.") << c.name;
        EXPECT_EQ (record["decided_by"].toString(), "looks") << c.name << ": " << run.out;
        EXPECT_LT ((double) record["margins"]["looks"], 1.0) << c.name;
    }
}

TEST (CliAlign, SourceThatRepeatsItselfIsRefusedAndItsRivalNamed)
{
    // A held 250 Hz sawtooth, 192 samples a period, with B 150 samples late: every 4 ms the
    // correlation peaks as high again, and the mics' noise would pick one.
    constexpr double rate = 48000.0;
    const auto note = sig::periodicTone (sig::Timbre::sawtooth, rate, 192, 4.0);
    sig::MicModel mic;
    mic.offsetSamples = 150.0;
    mic.reflections.clear();
    const auto pair = sig::recordPair (note, rate, mic);

    const Workspace ws;
    corvane::cli::writeWav (ws.file ("a.wav"), { pair.a }, rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { pair.b }, rate);

    const auto run = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav") });
    EXPECT_EQ (run.exitCode, 1) << run.out;
    EXPECT_EQ (run.out, "");
    static const std::regex refusal (R"(^No clear match found\. Try a section with sharper hits\.\nclarity (\d+\.\d), coherence (\d\.\d\d), rival at ([+-]\d+\.\d\d) ms, (\d\.\d\d) of the peak\n$)");
    std::smatch m;
    ASSERT_TRUE (std::regex_match (run.err, m, refusal)) << run.err;

    // Related and clear enough to be a match, but the rival lies whole periods away and
    // about as tall.
    EXPECT_GE (std::stod (m[1].str()), 2.5);
    EXPECT_GE (std::stod (m[2].str()), 0.5);
    const double rivalMs = std::stod (m[3].str()), periods = rivalMs / 4.0;
    EXPECT_NE (std::lround (periods), 0) << rivalMs;
    EXPECT_NEAR (periods, std::round (periods), 0.01) << rivalMs;
    EXPECT_GT (std::stod (m[4].str()), 0.85);
    EXPECT_LE (std::stod (m[4].str()), 1.0);

    // The same figures as JSON, with nothing measured.
    const auto json = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--json" });
    EXPECT_EQ (json.exitCode, 1) << json.err;
    const auto record = juce::JSON::parse (juce::String (json.out));
    EXPECT_FALSE ((bool) record["ok"]);
    EXPECT_EQ (record["sentence"].toString(), "No clear match found. Try a section with sharper hits.");
    EXPECT_TRUE (record["offset_ms"].isVoid());
    EXPECT_TRUE (record["flip"].isVoid());
    EXPECT_EQ (juce::String ((double) record["clarity"], 1).toStdString(), m[1].str());
    EXPECT_EQ (juce::String ((double) record["coherence"], 2).toStdString(), m[2].str());
    EXPECT_EQ (juce::String::formatted ("%+.2f", (double) record["rival_ms"]).toStdString(), m[3].str());
    EXPECT_EQ (juce::String ((double) record["rival_ratio"], 2).toStdString(), m[4].str());

    // Why: the rival refused it, the tests before it passed, and no test after was reached.
    EXPECT_EQ (record["decided_by"].toString(), "rival");
    const auto& margins = record["margins"];
    ASSERT_TRUE (margins.isObject()) << json.out;
    EXPECT_GE ((double) margins["relatedness"], 1.0);
    EXPECT_GE ((double) margins["clarity"], 1.0);
    EXPECT_LT ((double) margins["rival"], 1.0);
    EXPECT_TRUE (margins["polarity"].isVoid());
}

TEST (CliAlign, BeyondTheRangeSaysHowFar)
{
    // Drums 15 ms apart, B late and then early: refused, saying how far, with the offset
    // found in the JSON (offset_ms stays null, as scripts expect of a refusal).
    constexpr double rate = 48000.0;
    auto source = makeSource (Source::drums, rate, 4.0, 12);
    sig::normalise (source, 0.5f);
    for (const double lag : { 720.0, -696.0 })
    {
        SCOPED_TRACE (lag);
        sig::MicModel mic;
        mic.offsetSamples = lag;
        const auto pair = sig::recordPair (source, rate, mic);
        const Workspace ws;
        corvane::cli::writeWav (ws.file ("a.wav"), { pair.a }, rate);
        corvane::cli::writeWav (ws.file ("b.wav"), { pair.b }, rate);

        const auto ms = std::abs (lag) / rate * 1000.0;
        const auto run = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav") });
        EXPECT_EQ (run.exitCode, 1);
        const auto expected = "Offset is beyond +/-10 ms, so Corvane can't correct it. (B is " + juce::String (ms, 1).toStdString() + " ms " + (lag > 0 ? "late" : "early") + ")";
        EXPECT_EQ (run.err.substr (0, run.err.find ('\n')), expected);

        const auto json = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--json" });
        const auto record = juce::JSON::parse (juce::String (json.out));
        EXPECT_FALSE ((bool) record["ok"]);
        EXPECT_TRUE (record["offset_ms"].isVoid());
        ASSERT_TRUE (record["measured_offset_ms"].isDouble()) << json.out;
        EXPECT_NEAR ((double) record["measured_offset_ms"], -lag / rate * 1000.0, 1000.0 / rate);
        EXPECT_EQ ((double) record["range_ms"], 10.0);
    }
}

TEST (CliAlign, StereoFileIsLeftAAndRightB)
{
    constexpr double rate = 48000.0;
    auto source = sig::drumHits (rate, 3.5, 3.0, 5);
    sig::normalise (source, 0.5f);
    sig::MicModel mic;
    mic.offsetSamples = -60.0; // B 1.25 ms early
    const auto pair = sig::recordPair (source, rate, mic);

    const Workspace ws;
    corvane::cli::writeWav (ws.file ("ab.wav"), { pair.a, pair.b }, rate);
    const auto run = ws.corvane ({ "align", ws.path ("ab.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto report = parseReport (run);
    ASSERT_TRUE (report.parsed) << run.out;
    EXPECT_EQ (report.direction, "B");
    EXPECT_NEAR (report.offsetMs, 1.25, 1000.0 / rate);
    EXPECT_FALSE (report.flip);
}

TEST (CliAlign, SamplesThatAreNotFiniteAreSilencedAsInThePlugIn)
{
    // A float file of B with a NaN and two infinities in its first three seconds: the
    // plug-in's capture silences such samples, and the tool measures what it would.
    constexpr double rate = 48000.0;
    auto source = sig::drumHits (rate, 3.5, 3.0, 9);
    sig::normalise (source, 0.5f);
    sig::MicModel mic;
    mic.offsetSamples = 30.0;
    mic.inverted = true;
    const auto pair = sig::recordPair (source, rate, mic);
    auto broken = pair.b;
    broken[1000] = std::numeric_limits<float>::quiet_NaN();
    broken[50000] = std::numeric_limits<float>::infinity();
    broken[90000] = -std::numeric_limits<float>::infinity();
    auto silenced = pair.b;
    for (const size_t at : { 1000, 50000, 90000 })
        silenced[at] = 0.0f;

    const Workspace ws;
    corvane::cli::writeWav (ws.file ("a.wav"), { pair.a }, rate);
    corvane::cli::writeWav (ws.file ("broken.wav"), { broken }, rate);
    corvane::cli::writeWav (ws.file ("silenced.wav"), { silenced }, rate);

    const auto clean = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("silenced.wav") });
    const auto run = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("broken.wav") });
    ASSERT_EQ (clean.exitCode, 0) << clean.err;
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, clean.out);
    const auto report = parseReport (run);
    ASSERT_TRUE (report.parsed) << run.out;
    EXPECT_NEAR (report.offsetMs, -0.625, 1000.0 / rate);
    EXPECT_TRUE (report.flip);
}

TEST (CliAlign, DemoPairMeasuresItsKnownOffset)
{
    const Workspace ws;
    const auto demo = ws.corvaneDemo ({ ws.path ("demo") });
    ASSERT_EQ (demo.exitCode, 0) << demo.err;

    const auto a = corvane::cli::readWav (ws.file ("demo/demo-a.wav"));
    ASSERT_EQ (a.sampleRate, 48000.0);
    ASSERT_EQ (a.channels.size(), 1u);
    EXPECT_NEAR ((double) a.channels[0].size(), 4.0 * 48000.0, 48.0);

    // The demo's B is 0.73 ms (35.04 samples) late and inverted.
    const auto run = ws.corvane ({ "align", ws.path ("demo/demo-a.wav"), ws.path ("demo/demo-b.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.outLine (0), "Delayed A by 0.73 ms, flipped B polarity (confidence high)");
    EXPECT_EQ (run.outLine (1).rfind ("offset -0.73 ms, flip on, clarity ", 0), 0u) << run.out;

    // Accepted: no test refused it, and each it went through passed.
    const auto json = ws.corvane ({ "align", ws.path ("demo/demo-a.wav"), ws.path ("demo/demo-b.wav"), "--json" });
    ASSERT_EQ (json.exitCode, 0) << json.err;
    const auto record = juce::JSON::parse (juce::String (json.out));
    EXPECT_TRUE (record["decided_by"].isVoid()) << json.out;
    const auto& margins = record["margins"];
    ASSERT_TRUE (margins.isObject()) << json.out;
    for (const auto* test : { "relatedness", "clarity" })
        EXPECT_GE ((double) margins[test], 1.0) << test << ": " << json.out;
    for (const auto* test : { "rival", "polarity", "looks" })
        EXPECT_TRUE (margins[test].isVoid() || (double) margins[test] >= 1.0) << test << ": " << json.out;
}

TEST (CliAlign, StartPicksTheThreeSecondsListenedTo)
{
    // Two takes in one pair of files: for the first four seconds B is 0.5 ms late, then
    // the mic was moved and B is 2 ms early, inverted.
    constexpr double rate = 48000.0;
    const std::pair<double, bool> takes[] = { { 24.0, false }, { -96.0, true } };
    sig::Signal a, b;
    std::uint32_t take = 61;
    for (const auto& [lag, inverted] : takes)
    {
        auto source = sig::drumHits (rate, 4.0, 3.0, take++);
        sig::normalise (source, 0.5f);
        sig::MicModel mic;
        mic.offsetSamples = lag;
        mic.inverted = inverted;
        const auto pair = sig::recordPair (source, rate, mic);
        a.insert (a.end(), pair.a.begin(), pair.a.end());
        b.insert (b.end(), pair.b.begin(), pair.b.end());
    }

    const Workspace ws;
    corvane::cli::writeWav (ws.file ("a.wav"), { a }, rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { b }, rate);

    struct Case
    {
        std::vector<std::string> start;
        double offsetMs;
        bool flip;
    };
    const Case cases[] = {
        { { "--start", "0.5" }, -0.5, false },
        { { "--start", "4.5" }, 2.0, true },
        { { "--start=5" }, 2.0, true },
        // 3 s from 7.5 s run past the end and on from the beginning: mostly the first take.
        { { "--start", "7.5" }, -0.5, false },
    };

    for (const auto& c : cases)
    {
        std::vector<std::string> args{ "align", ws.path ("a.wav"), ws.path ("b.wav") };
        args.insert (args.end(), c.start.begin(), c.start.end());
        const auto run = ws.corvane (args);
        SCOPED_TRACE (c.start.back());
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto report = parseReport (run);
        ASSERT_TRUE (report.parsed) << run.out;
        EXPECT_NEAR (report.offsetMs, c.offsetMs, 1000.0 / rate) << run.out;
        EXPECT_EQ (report.flip, c.flip) << run.out;
        EXPECT_FALSE (report.windowChosen) << run.out;
    }

    // Without --start, one take's result is chosen and the move from the first take to
    // the second is named, each offset at the first window that measured it: 0.0 s, and
    // 3.0 s or 4.5 s (the window from 3.0 s hears both takes).
    const auto run = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto report = parseReport (run);
    ASSERT_TRUE (report.parsed) << run.out;
    EXPECT_TRUE (report.windowChosen) << run.out;
    const bool second = report.flip;
    EXPECT_NEAR (report.offsetMs, second ? 2.0 : -0.5, 1000.0 / rate) << run.out;
    static const std::regex moves (R"(^the offset moves: from (-?\d+\.\d\d) ms at 0\.0 s to (-?\d+\.\d\d) ms at (3\.0|4\.5) s$)");
    std::smatch m;
    const auto warning = run.outLine (3);
    ASSERT_TRUE (std::regex_match (warning, m, moves)) << run.out;
    EXPECT_NEAR (std::stod (m[1].str()), -0.5, 1000.0 / rate);
    EXPECT_NEAR (std::stod (m[2].str()), 2.0, 1000.0 / rate);
}
} // namespace
