// --range: mics further apart than the plug-in's +/-10 ms, aligned and rendered by the
// tool, which moves B by whole samples where the processor's B Offset cannot reach.

#include "tests/cli/CliSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
namespace sig = corvane::signals;
using corvane::cli::Workspace;

constexpr double rate = 48000.0;

/** Drums heard by a close mic and by B, lagSamples later. */
sig::MicPair farPair (double lagSamples, std::uint32_t take)
{
    auto source = sig::drumHits (rate, 4.0, 3.0, take);
    sig::normalise (source, 0.5f);
    sig::MicModel mic;
    mic.offsetSamples = lagSamples;
    return sig::recordPair (source, rate, mic);
}

/** x moved later by shift samples (earlier when negative): its start padded with
    silence or dropped, as a user would move B in an editor. */
sig::Signal movedBy (const sig::Signal& x, long long shift)
{
    if (shift >= 0)
    {
        sig::Signal moved ((size_t) shift, 0.0f);
        moved.insert (moved.end(), x.begin(), x.end());
        return moved;
    }
    return sig::Signal (x.begin() + std::min<long long> (-shift, (long long) x.size()), x.end());
}

juce::var alignJson (const Workspace& ws, const std::vector<std::string>& extra, int& exitCode)
{
    std::vector<std::string> args{ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--json" };
    args.insert (args.end(), extra.begin(), extra.end());
    const auto run = ws.corvane (args);
    exitCode = run.exitCode;
    return juce::JSON::parse (juce::String (run.out));
}

/** Renders A with B moved by hand by shift samples and the rest of the offset as
    --delay-ms, and gives OUT. */
sig::Signal renderMovedByHand (const Workspace& ws, const sig::MicPair& pair, long long shift, double restMs, bool stereo)
{
    const auto b = movedBy (pair.b, shift);
    std::vector<std::string> args{ "render" };
    if (stereo)
    {
        auto a = pair.a, right = b;
        const auto length = std::max (a.size(), right.size());
        a.resize (length);
        right.resize (length);
        corvane::cli::writeWav (ws.file ("hand-ab.wav"), { a, right }, rate);
        args.push_back (ws.path ("hand-ab.wav"));
    }
    else
    {
        corvane::cli::writeWav (ws.file ("hand-b.wav"), { b }, rate);
        args.insert (args.end(), { ws.path ("a.wav"), ws.path ("hand-b.wav") });
    }
    args.insert (args.end(), { "-o", ws.path ("hand.wav"), "--force", "--delay-ms", juce::String (restMs, 9).toStdString() });
    const auto run = ws.corvane (args);
    EXPECT_EQ (run.exitCode, 0) << run.err;
    auto out = corvane::cli::readWav (ws.file ("hand.wav"));
    return out.channels.empty() ? sig::Signal() : out.channels[0];
}

/** The whole samples and the rest a B offset beyond the processor's 10 ms splits into. */
long long wholeSamplesOf (double offsetMs) { return std::llround (offsetMs * rate / 1000.0); }
double restOf (double offsetMs) { return offsetMs - (double) wholeSamplesOf (offsetMs) * 1000.0 / rate; }

TEST (CliRange, AlignsPairsFarApartUpToTheRange)
{
    struct Case
    {
        double lagSamples; // positive: B late
        const char* range;
        bool accepted;
    };
    const Case cases[] = {
        { 576.0, "20", true },    // 12 ms late
        { -720.0, "20", true },   // 15 ms early
        { 1800.0, "40", true },   // 37.5 ms late
        { -4320.0, "100", true }, // 90 ms early
        { 1800.0, "20", false },  // beyond the range, within its search
    };
    std::uint32_t take = 40;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.lagSamples) + " samples, --range " + c.range);
        const auto pair = farPair (c.lagSamples, ++take);
        const Workspace ws;
        corvane::cli::writeWav (ws.file ("a.wav"), { pair.a }, rate);
        corvane::cli::writeWav (ws.file ("b.wav"), { pair.b }, rate);
        const double truthMs = -c.lagSamples / rate * 1000.0;

        // The plug-in's range refuses every one of them; within its +/-40 ms search, in
        // the plug-in's words.
        int status = -1;
        const auto plain = alignJson (ws, {}, status);
        EXPECT_EQ (status, 1);
        EXPECT_FALSE ((bool) plain["ok"]);
        if (std::abs (truthMs) < 40.0)
        {
            EXPECT_TRUE (plain["sentence"].toString().startsWith ("Offset is beyond +/-10 ms, so Corvane can't correct it.")) << plain["sentence"].toString();
        }
        EXPECT_EQ ((double) plain["range_ms"], 10.0);

        const auto wide = alignJson (ws, { "--range", c.range }, status);
        EXPECT_EQ ((double) wide["range_ms"], juce::String (c.range).getDoubleValue());
        ASSERT_TRUE (wide["measured_offset_ms"].isDouble()) << juce::JSON::toString (wide, true);
        EXPECT_NEAR ((double) wide["measured_offset_ms"], truthMs, 1000.0 / rate);
        if (c.accepted)
        {
            EXPECT_EQ (status, 0) << wide["sentence"].toString();
            EXPECT_TRUE ((bool) wide["ok"]);
            EXPECT_NEAR ((double) wide["offset_ms"], truthMs, 1000.0 / rate);
            EXPECT_TRUE (wide["sentence"].toString().startsWith (truthMs < 0 ? "Delayed A by " : "Delayed B by ")) << wide["sentence"].toString();
        }
        else
        {
            EXPECT_EQ (status, 1);
            EXPECT_TRUE (wide["offset_ms"].isVoid());
            const auto expected = "Offset is beyond +/-" + juce::String (c.range) + " ms, so Corvane can't correct it. (B is " + juce::String (std::abs (truthMs), 1) + " ms " + (truthMs < 0 ? "late" : "early") + ")";
            EXPECT_EQ (wide["sentence"].toString(), expected);
        }
    }
}

TEST (CliRange, RenderEqualsBMovedByHandByWholeSamplesAndTheRestThroughCorvane)
{
    struct Case
    {
        double delayMs;
        const char* range;
        bool stereo; // A left and B right in one file
    };
    const Case cases[] = {
        { 15.02, "20", false },  // B delayed: its start padded
        { -37.51, "40", false }, // A delayed: B's start dropped
        { -89.99, "100", true },
        { 4.5, "100", false }, // within the processor's range: nothing is moved
    };
    const auto pair = farPair (0.0, 61);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.delayMs) + " ms" + (c.stereo ? ", stereo" : ""));
        const Workspace ws;
        corvane::cli::writeWav (ws.file ("a.wav"), { pair.a }, rate);
        corvane::cli::writeWav (ws.file ("b.wav"), { pair.b }, rate);
        corvane::cli::writeWav (ws.file ("ab.wav"), { pair.a, pair.b }, rate);

        std::vector<std::string> args{ "render" };
        if (c.stereo)
            args.push_back (ws.path ("ab.wav"));
        else
            args.insert (args.end(), { ws.path ("a.wav"), ws.path ("b.wav") });
        args.insert (args.end(), { "-o", ws.path ("out.wav"), "--delay-ms", juce::String (c.delayMs).toStdString(), "--range", c.range });
        const auto run = ws.corvane (args);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto out = corvane::cli::readWav (ws.file ("out.wav")).channels.at (0);
        EXPECT_EQ (out.size(), pair.a.size()) << "lined up with A, as long as A";

        const bool beyond = std::abs (c.delayMs) > 10.0;
        const auto shift = beyond ? wholeSamplesOf (c.delayMs) : 0;
        const auto byHand = renderMovedByHand (ws, pair, shift, beyond ? restOf (c.delayMs) : c.delayMs, c.stereo);
        EXPECT_LE (corvane::cli::maxDifference (out, byHand), 1.0e-6f);
        // The offset is heard: B's own render, not moved, is another blend.
        if (beyond)
        {
            EXPECT_GT (corvane::cli::maxDifference (out, renderMovedByHand (ws, pair, 0, restOf (c.delayMs), c.stereo)), 0.01f);
        }
    }
}

TEST (CliRange, RenderAlignsAndTakesSettingsUpToTheRange)
{
    // B 15 ms late: render --align --range 20 renders what the offset it measured gives
    // by hand, and so does --settings from 'align --json --range 20', which the plug-in's
    // range refuses, naming the range it needs.
    const auto pair = farPair (720.0, 71);
    const Workspace ws;
    corvane::cli::writeWav (ws.file ("a.wav"), { pair.a }, rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { pair.b }, rate);

    const auto json = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--json", "--range", "20" });
    ASSERT_EQ (json.exitCode, 0) << json.out;
    ws.file ("ab.jsonl").replaceWithText (json.out);
    const double offsetMs = juce::JSON::parse (juce::String (json.out))["offset_ms"];
    EXPECT_NEAR (offsetMs, -15.0, 1000.0 / rate);
    const auto byHand = renderMovedByHand (ws, pair, wholeSamplesOf (offsetMs), restOf (offsetMs), false);

    const std::vector<std::string> base{ "render", ws.path ("a.wav"), ws.path ("b.wav"), "-o", ws.path ("out.wav"), "--force" };
    for (const auto& extra : std::vector<std::vector<std::string>>{ { "--align", "--range", "20" }, { "--settings", ws.path ("ab.jsonl"), "--range", "20" } })
    {
        SCOPED_TRACE (extra[0]);
        auto args = base;
        args.insert (args.end(), extra.begin(), extra.end());
        const auto run = ws.corvane (args);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_LE (corvane::cli::maxDifference (corvane::cli::readWav (ws.file ("out.wav")).channels.at (0), byHand), 1.0e-6f);
    }

    auto args = base;
    args.insert (args.end(), { "--settings", ws.path ("ab.jsonl") });
    const auto refused = ws.corvane (args);
    EXPECT_EQ (refused.exitCode, 2);
    const auto needed = "ab.jsonl gives B an offset of " + juce::String (offsetMs, 2) + " ms, beyond the +/-10 ms range; render with --range " + juce::String (std::ceil (std::abs (offsetMs)));
    EXPECT_NE (refused.err.find (needed.toStdString()), std::string::npos) << refused.err;

    auto aligned = base;
    aligned.push_back ("--align");
    const auto plain = ws.corvane (aligned);
    EXPECT_EQ (plain.exitCode, 1);
    EXPECT_EQ (plain.err.substr (0, plain.err.find ('\n')), "Offset is beyond +/-10 ms, so Corvane can't correct it. (B is 15.0 ms late)");
}

TEST (CliRange, RepeatingNotesGiveNoPeriodOffAnswerAtTheWidestRange)
{
    // A held note matches as well a period away as at the truth; at +/-100 ms the search
    // holds dozens of periods. Whatever Align says, it never accepts one of them.
    struct Tone
    {
        double fs, hz;
    };
    const Tone tones[] = { { 48000.0, 125.0 }, { 48000.0, 250.0 }, { 48000.0, 375.0 }, { 48000.0, 500.0 }, { 44100.0, 225.0 }, { 44100.0, 441.0 }, { 96000.0, 250.0 } };
    const sig::Timbre timbres[] = { sig::Timbre::sawtooth, sig::Timbre::organ, sig::Timbre::stoppedPipe };
    juce::Random random (83);
    std::uint32_t take = 900;
    int refused = 0, runs = 0;
    const Workspace ws;
    for (const auto& tone : tones)
    {
        const int period = juce::roundToInt (tone.fs / tone.hz);
        for (const auto timbre : timbres)
        {
            const auto note = sig::periodicTone (timbre, tone.fs, period, 3.0);
            for (const bool room : { false, true })
            {
                sig::MicModel mic;
                mic.offsetSamples = (random.nextDouble() * 2.0 - 1.0) * 0.09 * tone.fs;
                mic.inverted = random.nextBool();
                if (!room)
                    mic.reflections.clear();
                mic.noiseTake = ++take;
                const auto pair = sig::recordPair (note, tone.fs, mic);
                corvane::cli::writeWav (ws.file ("a.wav"), { pair.a }, tone.fs);
                corvane::cli::writeWav (ws.file ("b.wav"), { pair.b }, tone.fs);

                int status = -1;
                const auto record = alignJson (ws, { "--range", "100" }, status);
                ++runs;
                const auto what = juce::String (tone.hz) + " Hz at " + juce::String (tone.fs) + " Hz, lag " + juce::String (mic.offsetSamples, 2) + ": " + record["sentence"].toString();
                if ((bool) record["ok"])
                    EXPECT_NEAR ((double) record["offset_ms"], -mic.offsetSamples / tone.fs * 1000.0, 1000.0 / tone.fs) << what;
                else
                    ++refused;
                EXPECT_EQ (status, (bool) record["ok"] ? 0 : 1) << what;
            }
        }
    }
    // The table holds the notes where a rival decides: most are refused.
    EXPECT_GE (refused, runs / 2);
}

TEST (CliRange, UnrelatedRecordingsFindNoMatchAtTheWidestRange)
{
    const struct
    {
        const char* name;
        sig::Signal a, b;
    } cases[] = {
        { "two drum takes", sig::drumHits (rate, 4.0, 3.0, 1), sig::drumHits (rate, 4.0, 3.0, 2) },
        { "drums and strings", sig::drumHits (rate, 4.0, 3.0, 3), sig::strummedStrings (rate, 4.0, 4) },
        { "two voices", sig::speechBursts (rate, 4.0, 5), sig::speechBursts (rate, 4.0, 6) },
        { "two noise recordings", sig::whiteNoise (192000, 0.1f, 3), sig::whiteNoise (192000, 0.1f, 4) },
    };
    const Workspace ws;
    for (const auto& c : cases)
    {
        corvane::cli::writeWav (ws.file ("a.wav"), { c.a }, rate);
        corvane::cli::writeWav (ws.file ("b.wav"), { c.b }, rate);
        int status = -1;
        const auto record = alignJson (ws, { "--range", "100" }, status);
        EXPECT_EQ (status, 1) << c.name;
        EXPECT_FALSE ((bool) record["ok"]) << c.name;
        EXPECT_EQ (record["sentence"].toString(), "No clear match found. Try a section with sharper hits.") << c.name;
    }
}
} // namespace
