// 'corvane align' with many microphones against one reference, as text and as JSON lines,
// and 'corvane render --settings' taking such a line back.

#include "tests/cli/CliSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

namespace
{
namespace sig = corvane::signals;
using corvane::cli::Workspace;

// Rate at which writeKit writes its files. One sample lasts 1000.0 / rate, about 0.021 ms, which
// is the tolerance the offset checks below allow. SettingsWithoutAResultForTheseFilesAreRefused
// spells 48000 out in text, so it has to change along with this value.
constexpr double rate = 48000.0;

// Each row serves twice: writeKit turns it into a recording, and the tests derive the expected
// offset, polarity and refusal from the same fields.
struct Mic
{
    const char* file;
    // In samples, not ms: 24.0 is 0.5 ms at 48 kHz, and a negative value means this mic hears the
    // source before A does. writeKit also uses the sign to choose the row that supplies A.
    double lagSamples; ///< how much later than A this mic hears the source
    bool inverted;
    bool related; ///< false: a recording of something else
};

/** A drum kit: the kick's inside mic as the reference A, then three more mics, of which
    the second recorded another take and cannot match. */
const Mic kit[] = {
    { "snare-top.wav", 24.0, false, true },    // 0.5 ms late
    { "other-take.wav", 0.0, false, false },   //
    { "snare-bottom.wav", -96.0, true, true }, // 2 ms early, inverted
};

/** Writes kick-in.wav (A) and the mics of the kit into the workspace. */
void writeKit (const Workspace& ws)
{
    // The two takes differ only in the last argument, 31 against 32, so other-take.wav resembles
    // the others in kind and level but holds different hits.
    auto source = sig::drumHits (rate, 4.0, 3.0, 31);
    sig::normalise (source, 0.5f);
    auto unrelated = sig::drumHits (rate, 4.0, 3.0, 32);
    sig::normalise (unrelated, 0.5f);

    // Counts up for each row, 70, 71 and 72, so no two recordings share a noise take.
    std::uint32_t take = 70;
    for (const auto& mic : kit)
    {
        sig::MicModel model;
        model.offsetSamples = mic.lagSamples;
        model.inverted = mic.inverted;
        model.noiseTake = take++;
        const auto pair = sig::recordPair (mic.related ? source : unrelated, rate, model);
        // Each pair brings its own A, but only one may become kick-in.wav. The condition picks the
        // related row with a positive lag, snare-top.wav. A kit without such a row would leave no
        // reference file, and a second one would overwrite the first.
        if (mic.related && mic.lagSamples > 0.0)
            corvane::cli::writeWav (ws.file ("kick-in.wav"), { pair.a }, rate);
        corvane::cli::writeWav (ws.file (mic.file), { pair.b }, rate);
    }
}

// Puts A first and the mics in the order of the kit, so that result i of a run belongs to kit[i];
// the tests index the output that way. Options go last.
std::vector<std::string> alignKit (const Workspace& ws, std::vector<std::string> options)
{
    std::vector<std::string> args{ "align", ws.path ("kick-in.wav") };
    for (const auto& mic : kit)
        args.push_back (ws.path (mic.file));
    args.insert (args.end(), options.begin(), options.end());
    return args;
}

/** A negative offset delays A: the one that undoes a B lagSamples late. */
double expectedOffsetMs (const Mic& mic) { return -mic.lagSamples / rate * 1000.0; }

// In text each mic takes two lines, a sentence and then its values, each starting with the path of
// the mic. A refused mic keeps the two lines but with other wording, so it has its own patterns.
TEST (CliBatch, TextGivesEachMicItsLinesInOrderAfterItsName)
{
    const Workspace ws;
    writeKit (ws);
    const auto run = ws.corvane (alignKit (ws, {}));

    // One refusal among them: 1, and the mics after it were measured all the same.
    EXPECT_EQ (run.exitCode, 1) << run.err;
    // A refusal is a result and goes to standard output; only errors such as a missing file appear
    // here.
    EXPECT_EQ (run.err, "");
    // trimEnd keeps the newline that closes the output from counting as a line of its own.
    const auto lines = juce::StringArray::fromLines (juce::String (run.out).trimEnd());
    // Asserted rather than expected, because the loop reads lines up to index 5 without checking.
    ASSERT_EQ (lines.size(), 6) << run.out;

    // Group 1 is the delayed input, group 2 the unsigned delay, group 3 the polarity note and
    // group 4 the confidence. Groups 1 and 2 stay unmatched for "Already aligned", and group 3
    // stays unmatched when B keeps its polarity.
    static const std::regex sentence (R"(^(?:Delayed (A|B) by (\d+\.\d\d) ms|Already aligned)(, flipped B polarity)? \(confidence (high|medium)\)$)");
    // Here the offset carries its sign, unlike in the sentence: group 1 is the offset, group 2 the
    // flip and group 3 the clarity.
    static const std::regex values (R"(^offset (-?\d+\.\d\d) ms, flip (on|off), clarity (\d+\.\d), coherence \d\.\d\d$)");
    static const std::regex refusal (R"(^No clear match found\. Try a section with sharper hits\.$)");
    // The second line of a refused mic leaves out offset and flip, so clarity is group 1 here and
    // not group 3.
    static const std::regex clarity (R"(^clarity (\d+\.\d), coherence \d\.\d\d$)");

    for (size_t i = 0; i < std::size (kit); ++i)
    {
        const auto& mic = kit[i];
        SCOPED_TRACE (mic.file);
        const auto prefix = ws.path (mic.file) + ": ";
        const auto first = lines[(int) (2 * i)].toStdString(), second = lines[(int) (2 * i + 1)].toStdString();
        // rfind with position 0 can match only at the start, so this tests for a prefix. The
        // substr calls below rely on it.
        ASSERT_EQ (first.rfind (prefix, 0), 0u) << first;
        ASSERT_EQ (second.rfind (prefix, 0), 0u) << second;

        std::smatch s, v;
        // These must be named strings: the smatch objects keep iterators into them, which would
        // dangle after matching a temporary.
        const auto firstText = first.substr (prefix.size()), secondText = second.substr (prefix.size());
        if (!mic.related)
        {
            EXPECT_TRUE (std::regex_match (firstText, refusal)) << first;
            ASSERT_TRUE (std::regex_match (secondText, v, clarity)) << second;
            // 8.0 divides the two outcomes: the refused mic must lie below it, the matched ones at
            // or above it.
            EXPECT_LT (std::stod (v[1].str()), 8.0);
            continue;
        }
        ASSERT_TRUE (std::regex_match (firstText, s, sentence)) << first;
        ASSERT_TRUE (std::regex_match (secondText, v, values)) << second;
        // The earlier signal is the one delayed: A for snare-top.wav, which lags by 24 samples,
        // and B for snare-bottom.wav, which leads by 96.
        EXPECT_EQ (s[1].str(), mic.lagSamples > 0.0 ? "A" : "B");
        // Expects -0.50 for snare-top.wav and 2.00 for snare-bottom.wav, to within one sample.
        EXPECT_NEAR (std::stod (v[1].str()), expectedOffsetMs (mic), 1000.0 / rate);
        EXPECT_EQ (v[2].str() == "on", mic.inverted);
        EXPECT_EQ (s[3].matched, mic.inverted);
        EXPECT_GE (std::stod (v[3].str()), 8.0);
    }
}

// Runs the same files in both forms and rebuilds each text line from the JSON values, so the two
// outputs cannot drift apart in content or rounding.
TEST (CliBatch, JsonLinesCarryTheSameResultsAsTheText)
{
    const Workspace ws;
    writeKit (ws);
    const auto text = ws.corvane (alignKit (ws, {}));
    const auto run = ws.corvane (alignKit (ws, { "--json" }));

    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_EQ (run.err, "");
    const auto lines = juce::StringArray::fromLines (juce::String (run.out).trimEnd());
    // One line per mic here, against two in the text.
    ASSERT_EQ (lines.size(), (int) std::size (kit)) << run.out;

    for (size_t i = 0; i < std::size (kit); ++i)
    {
        const auto& mic = kit[i];
        SCOPED_TRACE (mic.file);
        juce::var record;
        ASSERT_TRUE (juce::JSON::parse (lines[(int) i], record).wasOk()) << lines[(int) i];
        ASSERT_TRUE (record.isObject());

        const juce::StringArray keys{ "file", "sentence", "ok", "offset_ms", "measured_offset_ms", "range_ms", "flip", "clarity", "coherence", "rival_ms", "rival_ratio", "decided_by", "margins", "sample_rate", "start_s", "band_phase", "error" };
        juce::StringArray present;
        for (const auto& property : record.getDynamicObject()->getProperties())
            present.add (property.name.toString());
        // Compares names and order, so adding, dropping or moving a key in the output means
        // editing this list. It also proves that keys with a null value are written, which the
        // isVoid checks below cannot tell from absent ones.
        EXPECT_EQ (present, keys);

        EXPECT_EQ (record["file"].toString().toStdString(), ws.path (mic.file));
        EXPECT_TRUE (record["error"].isVoid());
        EXPECT_EQ ((double) record["sample_rate"], rate);
        EXPECT_EQ ((double) record["range_ms"], 10.0);
        // Four seconds hold one window, which begins the file.
        EXPECT_EQ ((double) record["start_s"], 0.0);
        EXPECT_EQ ((bool) record["ok"], mic.related);
        // Clarity and coherence are present for a refused mic too. isDouble also requires them to
        // be written as fractions, since JUCE parses a bare whole number as an integer.
        ASSERT_TRUE (record["clarity"].isDouble());
        ASSERT_TRUE (record["coherence"].isDouble());
        // Different drums are not related; the mics of one drum are.
        EXPECT_EQ ((double) record["coherence"] > 0.5, mic.related) << (double) record["coherence"];
        // Together with the check above this leaves a gap between the two kinds: a coherence of
        // 0.3 fails for a related mic there and for an unrelated one here.
        EXPECT_EQ ((double) record["coherence"] < 0.2, !mic.related) << (double) record["coherence"];

        // The text run printed these very values.
        const auto prefix = ws.path (mic.file) + ": ";
        EXPECT_EQ (text.outLine (2 * i), prefix + record["sentence"].toString().toStdString());
        if (!mic.related)
        {
            // Too unclear to weigh a rival against.
            for (const auto* key : { "offset_ms", "measured_offset_ms", "flip", "rival_ms", "rival_ratio" })
                EXPECT_TRUE (record[key].isVoid()) << key;
            // The JSON holds the finer values; rounding them to one and two decimals must give the
            // text line character for character.
            EXPECT_EQ (text.outLine (2 * i + 1), prefix + "clarity " + juce::String ((double) record["clarity"], 1).toStdString() + ", coherence " + juce::String ((double) record["coherence"], 2).toStdString());
            continue;
        }
        ASSERT_TRUE (record["offset_ms"].isDouble());
        ASSERT_TRUE (record["flip"].isBool());
        // Drums match in one place only: the next best match is far lower, and no nearer
        // than the peak's own lobe.
        ASSERT_TRUE (record["rival_ratio"].isDouble());
        EXPECT_LT ((double) record["rival_ratio"], 0.5);
        EXPECT_GT ((double) record["rival_ratio"], 0.0);
        ASSERT_TRUE (record["rival_ms"].isDouble());
        EXPECT_GE (std::abs ((double) record["rival_ms"]), 0.1);
        EXPECT_NEAR ((double) record["offset_ms"], expectedOffsetMs (mic), 1000.0 / rate);
        EXPECT_EQ ((double) record["measured_offset_ms"], (double) record["offset_ms"]);
        EXPECT_EQ ((bool) record["flip"], mic.inverted);
        // Same rebuilding for a matched mic, for example "offset -0.50 ms, flip off, ..." for
        // snare-top.wav.
        const auto values = juce::String::formatted ("offset %.2f ms, flip %s, clarity %.1f, coherence %.2f", (double) record["offset_ms"], (bool) record["flip"] ? "on" : "off", (double) record["clarity"], (double) record["coherence"]);
        EXPECT_EQ (text.outLine (2 * i + 1), prefix + values.toStdString());
    }
}

// The exit status is the highest any mic earns: 0 for a match, 1 for a refusal, 2 for a file that
// cannot be read.
TEST (CliBatch, ExitStatusIsTheWorstOfTheMicsAndNoMicStopsTheOthers)
{
    const Workspace ws;
    writeKit (ws);
    const auto a = ws.path ("kick-in.wav"), top = ws.path ("snare-top.wav"), bottom = ws.path ("snare-bottom.wav");
    const auto gone = ws.path ("gone.wav"), other = ws.path ("other-take.wav");

    const auto allFound = ws.corvane ({ "align", a, top, bottom, "--json" });
    EXPECT_EQ (allFound.exitCode, 0) << allFound.err;
    EXPECT_EQ (juce::StringArray::fromLines (juce::String (allFound.out).trimEnd()).size(), 2) << allFound.out;

    // A file that cannot be read: its error on standard error, as a JSON line too, and
    // the mics after it still measured; 2 outranks a refusal.
    const auto withGone = ws.corvane ({ "align", "--json", a, gone, other, bottom });
    EXPECT_EQ (withGone.exitCode, 2);
    // An exact comparison: other-take.wav is refused in the same run and must add nothing here.
    EXPECT_EQ (withGone.err, "corvane: " + gone + " does not exist\n");
    const auto lines = juce::StringArray::fromLines (juce::String (withGone.out).trimEnd());
    ASSERT_EQ (lines.size(), 3) << withGone.out;
    const auto first = juce::JSON::parse (lines[0]);
    EXPECT_EQ (first["file"].toString().toStdString(), gone);
    EXPECT_FALSE ((bool) first["ok"]);
    // The same message as on standard error, without the program's name and the newline.
    EXPECT_EQ (first["error"].toString().toStdString(), gone + " does not exist");
    for (const auto* key : { "sentence", "offset_ms", "flip", "clarity", "coherence", "rival_ms", "rival_ratio", "sample_rate" })
        EXPECT_TRUE (first[key].isVoid()) << key;
    EXPECT_FALSE ((bool) juce::JSON::parse (lines[1])["ok"]);
    EXPECT_TRUE ((bool) juce::JSON::parse (lines[2])["ok"]);

    // As text, a missing file leaves nothing on standard output, so the first line there already
    // belongs to snare-bottom.wav. With --json it would have a line of its own.
    const auto textWithGone = ws.corvane ({ "align", a, gone, bottom });
    EXPECT_EQ (textWithGone.exitCode, 2);
    EXPECT_EQ (textWithGone.err, "corvane: " + gone + " does not exist\n");
    // A lead of 96 samples is 2.00 ms. The comparison stops before the confidence, which may vary.
    EXPECT_EQ (textWithGone.outLine (0).rfind (bottom + ": Delayed B by 2.00 ms, flipped B polarity", 0), 0u) << textWithGone.out;

    // A stereo file alone is one result, under its own name.
    corvane::cli::writeWav (ws.file ("ab.wav"), { corvane::cli::readWav (ws.file ("kick-in.wav")).channels[0], corvane::cli::readWav (ws.file ("snare-top.wav")).channels[0] }, rate);
    const auto stereo = ws.corvane ({ "align", ws.path ("ab.wav"), "--json" });
    EXPECT_EQ (stereo.exitCode, 0) << stereo.err;
    const auto stereoRecord = juce::JSON::parse (juce::String (stereo.out));
    EXPECT_EQ (stereoRecord["file"].toString().toStdString(), ws.path ("ab.wav"));
    // Left is A and right is snare-top.wav, 24 samples late, so A has to be delayed: -0.5 ms.
    EXPECT_NEAR ((double) stereoRecord["offset_ms"], -0.5, 1000.0 / rate);
}

TEST (CliBatch, RenderTakesAMeasuredLineBackWithoutMeasuringAgain)
{
    const Workspace ws;
    writeKit (ws);
    const auto run = ws.corvane (alignKit (ws, { "--json" }));
    ASSERT_EQ (run.exitCode, 1) << run.err;
    // The output is saved unedited, refused line included, so render has to find the line for its
    // B among three.
    ASSERT_TRUE (ws.file ("kit.jsonl").replaceWithText (run.out));

    // Among several lines, the one of B; the blend is the one of the same settings by hand.
    const auto bottom = juce::JSON::parse (juce::String (run.outLine (2)));
    // By hand the offset is given with two decimals. The exact match demanded below therefore also
    // requires that the offset in the file yields the same samples as this rounded form.
    const auto offset = juce::String ((double) bottom["offset_ms"], 2).toStdString();
    const auto fromFile = ws.corvane ({ "render", ws.path ("kick-in.wav"), ws.path ("snare-bottom.wav"), "--settings", ws.path ("kit.jsonl"), "--tilt", "20", "-o", ws.path ("from-file.wav") });
    ASSERT_EQ (fromFile.exitCode, 0) << fromFile.err;
    EXPECT_EQ (fromFile.out, "Wrote " + ws.path ("from-file.wav") + "\n");
    const auto byHand = ws.corvane ({ "render", ws.path ("kick-in.wav"), ws.path ("snare-bottom.wav"), "--delay-ms", offset, "--flip", "--tilt", "20", "-o", ws.path ("by-hand.wav") });
    ASSERT_EQ (byHand.exitCode, 0) << byHand.err;
    const auto blend = corvane::cli::readWav (ws.file ("from-file.wav")), expected = corvane::cli::readWav (ws.file ("by-hand.wav"));
    ASSERT_EQ (blend.channels.size(), 1u);
    EXPECT_EQ (corvane::cli::maxDifference (blend.channels[0], expected.channels[0]), 0.0f);
    // ... and differs from a blend without them.
    const auto plain = ws.corvane ({ "render", ws.path ("kick-in.wav"), ws.path ("snare-bottom.wav"), "--tilt", "20", "-o", ws.path ("plain.wav") });
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    // Guards against a render that ignores both forms of the settings, which would pass the
    // comparison above.
    EXPECT_GT (corvane::cli::maxDifference (blend.channels[0], corvane::cli::readWav (ws.file ("plain.wav")).channels[0]), 0.05f);

    // A file of one line is that line, whatever B is called now.
    ASSERT_TRUE (ws.file ("one.jsonl").replaceWithText (juce::String (run.outLine (2)) + "\n"));
    // The copy has the same samples under a path the line does not name, so the blend by hand
    // still serves as the expected result.
    ASSERT_TRUE (ws.file ("snare-bottom.wav").copyFileTo (ws.file ("renamed.wav")));
    const auto renamed = ws.corvane ({ "render", ws.path ("kick-in.wav"), ws.path ("renamed.wav"), "--settings", ws.path ("one.jsonl"), "--tilt", "20", "-o", ws.path ("renamed-out.wav") });
    ASSERT_EQ (renamed.exitCode, 0) << renamed.err;
    EXPECT_EQ (corvane::cli::maxDifference (corvane::cli::readWav (ws.file ("renamed-out.wav")).channels[0], expected.channels[0]), 0.0f);
}

// Each case must exit with 2, name its reason, print nothing on standard output and leave no
// output file.
TEST (CliBatch, SettingsWithoutAResultForTheseFilesAreRefused)
{
    const Workspace ws;
    writeKit (ws);
    const auto run = ws.corvane (alignKit (ws, { "--json" }));
    ASSERT_TRUE (ws.file ("kit.jsonl").replaceWithText (run.out));
    ASSERT_TRUE (ws.file ("notes.txt").replaceWithText ("snare: about 2 ms\n"));
    // Edits the rate in the line of snare-top.wav, leaving a well-formed result that no longer
    // fits the files.
    auto line = juce::String (run.outLine (0)).replace ("48000", "44100");
    ASSERT_TRUE (ws.file ("other-rate.jsonl").replaceWithText (line));

    const auto a = ws.path ("kick-in.wav"), out = ws.path ("out.wav");
    // Arguments, then a part of the expected error. The render cases share one output path, so a
    // file wrongly written by one would make the later ones fail as well.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        { { "render", a, ws.path ("other-take.wav"), "--settings", ws.path ("kit.jsonl"), "-o", out }, "kit.jsonl holds no result for " + ws.path ("other-take.wav") + ": No clear match found." },
        { { "render", a, a, "--settings", ws.path ("kit.jsonl"), "-o", out }, "kit.jsonl holds no line for " + a },
        { { "render", a, ws.path ("snare-top.wav"), "--settings", ws.path ("notes.txt"), "-o", out }, "notes.txt is not a line of 'corvane align --json'" },
        { { "render", a, ws.path ("snare-top.wav"), "--settings", ws.path ("missing.jsonl"), "-o", out }, "missing.jsonl does not exist" },
        { { "render", a, ws.path ("snare-top.wav"), "--settings", ws.path ("other-rate.jsonl"), "-o", out }, "other-rate.jsonl was measured at 44100 Hz but " + a + " is at 48000 Hz" },
        { { "render", a, ws.path ("snare-top.wav"), "--settings", ws.path ("kit.jsonl"), "--align", "-o", out }, "render: --settings gives the offset and the polarity; leave out --align, --delay-ms and --flip" },
        { { "render", a, ws.path ("snare-top.wav"), "--settings", ws.path ("kit.jsonl"), "--flip", "-o", out }, "render: --settings gives the offset" },
        { { "render", a, ws.path ("snare-top.wav"), "-o", out, "--settings" }, "render: --settings needs a file" },
        { { "align", a, ws.path ("snare-top.wav"), "--json=yes" }, "align: --json takes no value" },
        { { "--version", "now" }, "--version takes no arguments" },
    };

    for (const auto& [args, message] : cases)
    {
        const auto refused = ws.corvane (args);
        EXPECT_EQ (refused.exitCode, 2) << message;
        // Searched anywhere in the error, because the program's name and the folder of the
        // workspace come before a fragment such as "kit.jsonl holds no line for".
        EXPECT_NE (refused.err.find (message), std::string::npos) << refused.err;
        EXPECT_EQ (refused.out, "") << message;
        EXPECT_FALSE (ws.file ("out.wav").exists()) << message;
    }
}

TEST (CliBatch, VersionIsTheProductVersion)
{
    const Workspace ws;
    const auto run = ws.corvane ({ "--version" });
    EXPECT_EQ (run.exitCode, 0);
    // JucePlugin_VersionString is the version JUCE's build gives the plug-in, so the command line
    // tool has to report the same one.
    EXPECT_EQ (run.out, std::string ("corvane ") + JucePlugin_VersionString + "\n");
    EXPECT_EQ (run.err, "");
}
} // namespace
