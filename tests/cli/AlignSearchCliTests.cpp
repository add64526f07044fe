// 'corvane align' without --start: the search over the whole recording for the three
// seconds that align best, and --scan, which shows every window.

#include "tests/cli/CliSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>

namespace
{
namespace sig = corvane::signals;
using corvane::cli::Workspace;

/** A drum take heard by two mics, B lagSamples late. */
sig::MicPair drumTake (double rate, double seconds, double lagSamples, bool inverted, std::uint32_t take)
{
    auto source = sig::drumHits (rate, seconds, 3.0, take);
    sig::normalise (source, 0.5f);
    sig::MicModel mic;
    mic.offsetSamples = lagSamples;
    mic.inverted = inverted;
    return sig::recordPair (source, rate, mic);
}

/** One line of 'corvane align --scan'. */
struct ScanLine
{
    double startSeconds = 0.0;
    std::string sentence;
    bool ok = false;
    double offsetMs = 0.0;
    double clarity = 0.0; // 0 when there was no match to judge
};

/** Every line of a scan; fails the test on a line of another form. */
std::vector<ScanLine> parseScan (const std::string& out)
{
    static const std::regex result (R"(^(\d+\.\d) s: (.+); offset (-?\d+\.\d\d) ms, flip (on|off), clarity (\d+\.\d), coherence \d\.\d\d(?:, band phase [AB] \d+\.\d Hz Q \d+\.\d\d(?:, [AB] \d+\.\d Hz Q \d+\.\d\d)*)?$)");
    static const std::regex refusal (R"(^(\d+\.\d) s: ([^;]+)(?:; clarity (\d+\.\d), coherence \d\.\d\d.*)?$)");
    std::vector<ScanLine> lines;
    for (const auto& text : juce::StringArray::fromLines (juce::String (out).trimEnd()))
    {
        const auto line = text.toStdString();
        std::smatch m;
        ScanLine scan;
        if (std::regex_match (line, m, result))
        {
            scan = { std::stod (m[1].str()), m[2].str(), true, std::stod (m[3].str()), std::stod (m[5].str()) };
        }
        else if (std::regex_match (line, m, refusal))
        {
            scan = { std::stod (m[1].str()), m[2].str(), false, 0.0, m[3].matched ? std::stod (m[3].str()) : 0.0 };
        }
        else
        {
            ADD_FAILURE() << "not a line of a scan: " << line;
            continue;
        }
        lines.push_back (scan);
    }
    return lines;
}

/** The last line of a report whose offset moves: the offsets and where they begin. */
const std::regex& offsetMoves()
{
    static const std::regex moves (R"(^the offset moves: from (-?\d+\.\d\d) ms at (\d+\.\d) s to (-?\d+\.\d\d) ms at (\d+\.\d) s$)");
    return moves;
}

/** The windows a search listens to in a file of this length: 3 s each, 1.5 s apart. */
std::vector<double> windowStarts (double seconds)
{
    std::vector<double> starts{ 0.0 };
    for (double start = 1.5; start + 3.0 <= seconds + 1e-9; start += 1.5)
        starts.push_back (start);
    return starts;
}

TEST (CliAlignSearch, SilenceBeforeTheMusicIsPassedOver)
{
    // Five seconds in which neither mic hears anything, then ten of drums: the first
    // three seconds alone are too quiet to align.
    constexpr double rate = 24000.0, silence = 5.0, lag = 17.3;
    auto pair = drumTake (rate, 10.0, lag, true, 71);
    for (auto* mic : { &pair.a, &pair.b })
        mic->insert (mic->begin(), static_cast<size_t> (silence * rate), 0.0f);

    const Workspace ws;
    corvane::cli::writeWav (ws.file ("a.wav"), { pair.a }, rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { pair.b }, rate);

    const auto run = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    static const std::regex from (R"(^from (\d+\.\d) s$)");
    static const std::regex values (R"(^offset (-?\d+\.\d\d) ms, flip (on|off), clarity (\d+\.\d), coherence \d\.\d\d(?:, band phase [AB] \d+\.\d Hz Q \d+\.\d\d(?:, [AB] \d+\.\d Hz Q \d+\.\d\d)*)?$)");
    std::smatch f, v;
    const auto fromLine = run.outLine (1), valuesLine = run.outLine (2);
    ASSERT_TRUE (std::regex_match (fromLine, f, from)) << run.out;
    ASSERT_TRUE (std::regex_match (valuesLine, v, values)) << run.out;
    EXPECT_EQ (run.outLine (3), "") << run.out;
    EXPECT_NEAR (std::stod (v[1].str()), -lag / rate * 1000.0, 1000.0 / rate) << run.out;
    EXPECT_EQ (v[2].str(), "on");
    const double start = std::stod (f[1].str());
    EXPECT_GE (start, silence) << run.out;

    // The search's window is the one --start pins: the same analysis, the same figures.
    const auto pinned = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--start", f[1].str() });
    ASSERT_EQ (pinned.exitCode, 0) << pinned.err;
    EXPECT_EQ (pinned.outLine (0), run.outLine (0));
    EXPECT_EQ (pinned.outLine (1), valuesLine);

    // Every window in order; those in the silence refused, the clearest result reported.
    const auto scan = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--scan" });
    EXPECT_EQ (scan.exitCode, 0) << scan.err;
    const auto lines = parseScan (scan.out);
    const auto starts = windowStarts (silence + 10.0);
    ASSERT_EQ (lines.size(), starts.size()) << scan.out;
    double clearest = 0.0;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        EXPECT_DOUBLE_EQ (lines[i].startSeconds, starts[i]);
        if (lines[i].ok)
            clearest = std::max (clearest, lines[i].clarity);
    }
    EXPECT_EQ (lines.front().sentence, "Signal too quiet. Play the source while aligning.");
    EXPECT_DOUBLE_EQ (clearest, std::stod (v[3].str())) << scan.out;

    // render --align searches the same way.
    const auto render = ws.corvane ({ "render", ws.path ("a.wav"), ws.path ("b.wav"), "-o", ws.path ("aligned.wav"), "--align" });
    ASSERT_EQ (render.exitCode, 0) << render.err;
    EXPECT_EQ (render.outLine (0), run.outLine (0));
    EXPECT_EQ (render.outLine (1), fromLine);
    EXPECT_EQ (render.outLine (2), valuesLine);

    // The JSON line names the window and is what render --settings takes: the same blend.
    const auto json = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--json" });
    ASSERT_EQ (json.exitCode, 0) << json.err;
    const auto record = juce::JSON::parse (juce::String (json.out));
    EXPECT_EQ (juce::String ((double) record["start_s"], 1).toStdString(), f[1].str()) << json.out;
    ASSERT_TRUE (ws.file ("b.jsonl").replaceWithText (juce::String (json.out)));
    const auto settled = ws.corvane ({ "render", ws.path ("a.wav"), ws.path ("b.wav"), "-o", ws.path ("settled.wav"), "--settings", ws.path ("b.jsonl") });
    ASSERT_EQ (settled.exitCode, 0) << settled.err;
    EXPECT_EQ (corvane::cli::maxDifference (corvane::cli::readWav (ws.file ("settled.wav")).channels.at (0), corvane::cli::readWav (ws.file ("aligned.wav")).channels.at (0)), 0.0f);
}

TEST (CliAlignSearch, OffsetThatMovesIsShownAndNamed)
{
    // B 1.0 ms late for 20 s, then the mic was nudged and it is 1.5 ms late.
    constexpr double rate = 16000.0, half = 20.0;
    const double lags[] = { 16.0, 24.0 };
    sig::Signal a, b;
    std::uint32_t take = 81;
    for (const auto lag : lags)
    {
        const auto pair = drumTake (rate, half, lag, false, take++);
        a.insert (a.end(), pair.a.begin(), pair.a.end());
        b.insert (b.end(), pair.b.begin(), pair.b.end());
    }

    const Workspace ws;
    corvane::cli::writeWav (ws.file ("a.wav"), { a }, rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { b }, rate);
    const double oneSampleMs = 1000.0 / rate;

    // Each window within one take measures that take's offset.
    const auto scan = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--scan" });
    EXPECT_EQ (scan.exitCode, 0) << scan.err;
    const auto lines = parseScan (scan.out);
    const auto starts = windowStarts (2.0 * half);
    ASSERT_EQ (lines.size(), starts.size()) << scan.out;
    int first = 0, second = 0;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        SCOPED_TRACE (line.startSeconds);
        EXPECT_DOUBLE_EQ (line.startSeconds, starts[i]);
        const bool inFirst = line.startSeconds + 3.0 <= half, inSecond = line.startSeconds >= half;
        if (!line.ok || !(inFirst || inSecond))
            continue;
        EXPECT_NEAR (line.offsetMs, -lags[inFirst ? 0 : 1] / rate * 1000.0, oneSampleMs) << scan.out;
        ++(inFirst ? first : second);
    }
    EXPECT_GE (first, 5) << scan.out;
    EXPECT_GE (second, 5) << scan.out;

    // The same windows as JSON, one object each.
    const auto json = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--scan", "--json" });
    EXPECT_EQ (json.exitCode, 0) << json.err;
    const auto objects = juce::StringArray::fromLines (juce::String (json.out).trimEnd());
    ASSERT_EQ ((size_t) objects.size(), lines.size()) << json.out;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const auto record = juce::JSON::parse (objects[(int) i]);
        EXPECT_DOUBLE_EQ ((double) record["start_s"], lines[i].startSeconds);
        EXPECT_EQ ((bool) record["ok"], lines[i].ok);
        EXPECT_EQ (record["sentence"].toString().toStdString(), lines[i].sentence);
        if (lines[i].ok)
        {
            EXPECT_DOUBLE_EQ ((double) record["offset_ms"], lines[i].offsetMs);
        }
    }

    // The default report ends with the move, from the highest offset where it was first
    // measured to the lowest where it was first measured.
    const auto run = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    std::smatch m;
    const auto warning = run.outLine (3);
    ASSERT_TRUE (std::regex_match (warning, m, offsetMoves())) << run.out;
    EXPECT_NEAR (std::stod (m[1].str()), -1.0, oneSampleMs);
    EXPECT_EQ (m[2].str(), "0.0");
    EXPECT_NEAR (std::stod (m[3].str()), -1.5, oneSampleMs);
    EXPECT_GT (std::stod (m[4].str()), half - 3.0);
    EXPECT_LE (std::stod (m[4].str()), half);
    EXPECT_EQ (run.outLine (4), "") << run.out;
}

TEST (CliAlignSearch, OffsetThatMovesAndComesBackNamesTheLowestAndHighest)
{
    // B 1.0 ms late, then 1.5 ms for a while, then 1.0 ms again: the first and the last
    // windows agree, and the move lies between them.
    constexpr double rate = 16000.0, third = 12.0;
    const double lags[] = { 16.0, 24.0, 16.0 };
    sig::Signal a, b;
    std::uint32_t take = 91;
    for (const auto lag : lags)
    {
        const auto pair = drumTake (rate, third, lag, false, take++);
        a.insert (a.end(), pair.a.begin(), pair.a.end());
        b.insert (b.end(), pair.b.begin(), pair.b.end());
    }

    const Workspace ws;
    corvane::cli::writeWav (ws.file ("a.wav"), { a }, rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { b }, rate);
    const auto run = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    std::smatch m;
    const auto warning = run.outLine (3);
    ASSERT_TRUE (std::regex_match (warning, m, offsetMoves())) << run.out;
    const double oneSampleMs = 1000.0 / rate;
    EXPECT_NEAR (std::stod (m[1].str()), -1.0, oneSampleMs) << warning;
    EXPECT_EQ (m[2].str(), "0.0");
    EXPECT_NEAR (std::stod (m[3].str()), -1.5, oneSampleMs) << warning;
    EXPECT_GT (std::stod (m[4].str()), third - 3.0) << warning;
    EXPECT_LE (std::stod (m[4].str()), third) << warning;
}

TEST (CliAlignSearch, UnrelatedRecordingsAreRefusedInEveryWindow)
{
    constexpr double rate = 24000.0, seconds = 12.0;
    auto a = sig::drumHits (rate, seconds, 3.0, 91), b = sig::drumHits (rate, seconds, 3.0, 92);
    sig::normalise (a, 0.5f);
    sig::normalise (b, 0.5f);

    const Workspace ws;
    corvane::cli::writeWav (ws.file ("a.wav"), { a }, rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { b }, rate);

    const auto scan = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--scan" });
    EXPECT_EQ (scan.exitCode, 1) << scan.err;
    const auto lines = parseScan (scan.out);
    ASSERT_EQ (lines.size(), windowStarts (seconds).size()) << scan.out;
    const auto clearest = std::max_element (lines.begin(), lines.end(), [] (const auto& x, const auto& y)
                                            { return x.clarity < y.clarity; });
    for (const auto& line : lines)
        EXPECT_FALSE (line.ok) << scan.out;

    // The refusal of the clearest window, where it begins and its clarity.
    const auto run = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav") });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.out, "");
    static const std::regex refusal (R"(^(.+)\nfrom (\d+\.\d) s\nclarity (\d+\.\d), coherence \d\.\d\d(?:, rival at .*)?\n$)");
    std::smatch m;
    ASSERT_TRUE (std::regex_match (run.err, m, refusal)) << run.err;
    EXPECT_EQ (m[1].str(), clearest->sentence);
    EXPECT_DOUBLE_EQ (std::stod (m[2].str()), clearest->startSeconds);
    EXPECT_DOUBLE_EQ (std::stod (m[3].str()), clearest->clarity);
}

TEST (CliAlignSearch, EachMicFindsItsOwnWindow)
{
    // One reference, two mics that each heard only a part: the first 5 s, the last 5 s.
    constexpr double rate = 24000.0, seconds = 12.0, heard = 5.0;
    const auto pair = drumTake (rate, seconds, 20.0, false, 97);
    const auto part = static_cast<size_t> (heard * rate);
    auto early = pair.b, late = pair.b;
    std::fill (early.begin() + (std::ptrdiff_t) part, early.end(), 0.0f);
    std::fill (late.begin(), late.end() - (std::ptrdiff_t) part, 0.0f);

    const Workspace ws;
    corvane::cli::writeWav (ws.file ("a.wav"), { pair.a }, rate);
    corvane::cli::writeWav (ws.file ("early.wav"), { early }, rate);
    corvane::cli::writeWav (ws.file ("late.wav"), { late }, rate);

    const auto run = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("early.wav"), ws.path ("late.wav"), "--json" });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    const auto lines = juce::StringArray::fromLines (juce::String (run.out).trimEnd());
    ASSERT_EQ (lines.size(), 2) << run.out;
    const auto first = juce::JSON::parse (lines[0]), second = juce::JSON::parse (lines[1]);
    ASSERT_TRUE ((bool) first["ok"]) << run.out;
    ASSERT_TRUE ((bool) second["ok"]) << run.out;
    // Each window overlaps what its own mic heard; the other mic's part lies outside it.
    EXPECT_LT ((double) first["start_s"], heard) << run.out;
    EXPECT_GT ((double) second["start_s"] + 3.0, seconds - heard) << run.out;
    for (const auto& record : { first, second })
        EXPECT_NEAR ((double) record["offset_ms"], -20.0 / rate * 1000.0, 1000.0 / rate) << run.out;
}

TEST (CliAlignSearch, FileOfOneWindowIsAnalysedAsWithStartZero)
{
    constexpr double rate = 48000.0;
    const auto pair = drumTake (rate, 3.5, -41.6, true, 95);
    const Workspace ws;
    corvane::cli::writeWav (ws.file ("a.wav"), { pair.a }, rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { pair.b }, rate);

    const std::vector<std::vector<std::string>> optionSets{ {}, { "--json" } };
    for (const auto& options : optionSets)
    {
        auto searched = std::vector<std::string>{ "align", ws.path ("a.wav"), ws.path ("b.wav") };
        searched.insert (searched.end(), options.begin(), options.end());
        auto pinned = searched;
        pinned.insert (pinned.end(), { "--start", "0" });

        const auto search = ws.corvane (searched), one = ws.corvane (pinned);
        ASSERT_EQ (search.exitCode, 0) << search.err;
        EXPECT_EQ (one.exitCode, 0) << one.err;
        EXPECT_EQ (search.out, one.out);
        EXPECT_EQ (search.err, one.err);
        EXPECT_EQ (juce::StringArray::fromLines (juce::String (search.out).trimEnd()).size(), options.empty() ? 2 : 1) << search.out;
    }
}
} // namespace

TEST (CliAlignSearch, FilesReadWindowByWindowGiveWhatThePairInMemoryGives)
{
    // align reads the files a window at a time; render --align holds the pair in memory.
    // Both must hear the same A and B in every layout: a stereo track beside B (A is the
    // average of its channels), a stereo B (its left channel), files of different lengths
    // (the shorter padded with silence), a stereo file alone, and a pair shorter than a
    // window (looped).
    constexpr double rate = 48000.0;
    const auto take = drumTake (rate, 14.0, 23.3, false, 41);
    const auto other = drumTake (rate, 14.0, -17.0, true, 42);
    const auto cut = [] (const sig::Signal& s, double seconds)
    { return sig::Signal (s.begin(), s.begin() + (long) (seconds * rate)); };

    struct Layout
    {
        const char* name;
        std::vector<sig::Signal> a, b; // b empty: A alone, stereo
    };
    const Layout layouts[] = {
        { "stereo track beside B", { take.a, other.a }, { take.b } },
        { "stereo B", { take.a }, { take.b, other.b } },
        { "B longer than A", { cut (take.a, 9.2) }, { take.b } },
        { "A longer than B", { take.a, other.a }, { cut (take.b, 7.9) } },
        { "stereo file alone", { take.a, take.b }, {} },
        { "shorter than a window", { cut (take.a, 1.3) }, { cut (take.b, 1.1) } },
    };

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.name);
        const Workspace ws;
        corvane::cli::writeWav (ws.file ("a.wav"), layout.a, rate, 24);
        std::vector<std::string> files{ ws.path ("a.wav") };
        if (!layout.b.empty())
        {
            corvane::cli::writeWav (ws.file ("b.wav"), layout.b, rate, 24);
            files.push_back (ws.path ("b.wav"));
        }

        auto alignArgs = std::vector<std::string>{ "align" };
        alignArgs.insert (alignArgs.end(), files.begin(), files.end());
        auto renderArgs = std::vector<std::string>{ "render" };
        renderArgs.insert (renderArgs.end(), files.begin(), files.end());
        renderArgs.insert (renderArgs.end(), { "--align", "-o", ws.path ("out.wav") });

        const auto align = ws.corvane (alignArgs), render = ws.corvane (renderArgs);
        ASSERT_EQ (align.exitCode, 0) << align.err;
        ASSERT_EQ (render.exitCode, 0) << render.err;
        EXPECT_EQ (render.out, align.out + "Wrote " + ws.path ("out.wav") + "\n");
    }
}

namespace
{
TEST (CliAlignSearch, ScanMarksTheChosenWindowAndRenderTakesIt)
{
    // B 1.0 ms late in a clear first take, 1.5 ms late in a noisy second one: the search
    // chooses a window of the first, the scan's last lines are of the second.
    constexpr double rate = 16000.0;
    const auto clear = drumTake (rate, 12.0, 16.0, false, 91);
    auto noisy = drumTake (rate, 9.0, 24.0, false, 92);
    noisy.b = sig::mix ({ noisy.b, sig::whiteNoise (noisy.b.size(), 0.05f, 93) });
    auto a = clear.a, b = clear.b;
    a.insert (a.end(), noisy.a.begin(), noisy.a.end());
    b.insert (b.end(), noisy.b.begin(), noisy.b.end());

    const Workspace ws;
    corvane::cli::writeWav (ws.file ("a.wav"), { a }, rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { b }, rate);

    const auto single = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--json" });
    const auto scan = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--scan", "--json" });
    ASSERT_EQ (single.exitCode, 0) << single.err;
    ASSERT_EQ (scan.exitCode, 0) << scan.err;
    const auto chosen = juce::JSON::parse (juce::String (single.out));
    const auto lines = juce::StringArray::fromLines (juce::String (scan.out).trimEnd());
    int marked = 0;
    for (const auto& line : lines)
    {
        const auto record = juce::JSON::parse (line);
        ASSERT_TRUE (record["chosen"].isBool()) << line;
        if ((bool) record["chosen"])
        {
            ++marked;
            EXPECT_EQ ((double) record["start_s"], (double) chosen["start_s"]) << line;
        }
    }
    EXPECT_EQ (marked, 1) << scan.out;
    ASSERT_NE ((double) juce::JSON::parse (lines[lines.size() - 1])["offset_ms"], (double) chosen["offset_ms"]) << "the last window must differ from the chosen one";

    // The scan's file renders as the chosen window's line alone does.
    ASSERT_TRUE (ws.file ("single.jsonl").replaceWithText (juce::String (single.out)));
    ASSERT_TRUE (ws.file ("scan.jsonl").replaceWithText (juce::String (scan.out)));
    for (const auto* name : { "single", "scan" })
    {
        const auto run = ws.corvane ({ "render", ws.path ("a.wav"), ws.path ("b.wav"), "-o", ws.path (juce::String (name) + ".wav"), "--settings", ws.path (juce::String (name) + ".jsonl") });
        ASSERT_EQ (run.exitCode, 0) << name << ": " << run.err;
    }
    EXPECT_EQ (corvane::cli::maxDifference (corvane::cli::readWav (ws.file ("scan.wav")).channels.at (0), corvane::cli::readWav (ws.file ("single.wav")).channels.at (0)), 0.0f);

    // Several lines for B, none of them marked: which one is meant is not guessed.
    for (const auto& [name, replacement] : { std::pair ("unmarked", "\"chosen\": false"), std::pair ("older", "") })
    {
        SCOPED_TRACE (name);
        const auto file = ws.file (juce::String (name) + ".jsonl");
        ASSERT_TRUE (file.replaceWithText (juce::String (scan.out).replace (", \"chosen\": true", juce::String (replacement).isEmpty() ? "" : ", " + juce::String (replacement)).replace (", \"chosen\": false", juce::String (replacement).isEmpty() ? "" : ", " + juce::String (replacement))));
        const auto run = ws.corvane ({ "render", ws.path ("a.wav"), ws.path ("b.wav"), "-o", ws.path ("none.wav"), "--settings", file.getFullPathName().toStdString() });
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_EQ (run.err, "corvane: " + file.getFullPathName().toStdString() + " holds " + std::to_string (lines.size()) + " lines for " + ws.path ("b.wav") + " and marks none of them \"chosen\": keep the line of the window to render with\n");
        EXPECT_FALSE (ws.file ("none.wav").exists());
    }
}
} // namespace

namespace
{
TEST (CliAlignSearch, ScanPrintsStartsToThePrecisionOfItsStep)
{
    // From 192 kHz up a window holds at most 576000 samples: 1.5 s at 384 kHz, 0.75 s at
    // 768 kHz, and the windows begin half of that apart.
    const struct
    {
        double rate, seconds;
        std::vector<std::string> starts;
    } cases[] = {
        { 48000.0, 6.0, { "0.0", "1.5", "3.0" } },
        { 384000.0, 3.0, { "0.00", "0.75", "1.50" } },
        { 768000.0, 1.5, { "0.000", "0.375", "0.750" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto take = drumTake (c.rate, c.seconds, 0.3e-3 * c.rate, false, 101);
        const Workspace ws;
        corvane::cli::writeWav (ws.file ("a.wav"), { take.a }, c.rate);
        corvane::cli::writeWav (ws.file ("b.wav"), { take.b }, c.rate);

        const auto scan = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--scan" });
        EXPECT_EQ (scan.exitCode, 0) << scan.err;
        for (size_t i = 0; i < c.starts.size(); ++i)
            EXPECT_EQ (scan.outLine (i).rfind (c.starts[i] + " s: ", 0), 0u) << scan.out;
        EXPECT_EQ (scan.outLine (c.starts.size()), "") << scan.out;

        // The report names its window the same way, and --start takes that start back.
        const auto run = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav") });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto from = run.outLine (1);
        ASSERT_EQ (from.rfind ("from ", 0), 0u) << run.out;
        const auto start = from.substr (5, from.size() - 7);
        EXPECT_NE (std::find (c.starts.begin(), c.starts.end(), start), c.starts.end()) << run.out;
        const auto pinned = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--start", start });
        EXPECT_EQ (pinned.outLine (1), run.outLine (2)) << pinned.out;
    }
}
} // namespace
