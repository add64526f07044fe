// 'corvane render' reads its files and writes its blend a block at a time: what lands in
// OUT.wav is compared, sample for sample, with the same pair rendered whole in memory
// through the processor, as the tool rendered it before it streamed. And A's broadcast-WAV
// timecode, which OUT keeps.

#include "plugin/PluginProcessor.h"
#include "tests/cli/CliSupport.h"
#include "tests/helpers/TestSoundFiles.h"
#include "tools/corvane/SoundFiles.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <map>
#include <optional>

namespace
{
namespace sig = corvane::signals;
namespace testfiles = corvane::testfiles;
using corvane::cli::Signal;
using corvane::cli::Workspace;

/** The pair in memory, each file's channels, and the parameters a render sets. */
struct WholePair
{
    // One Signal per channel. `track` is A and must hold at least one channel, since its first one
    // sets the length of the blend; `sideChain` is B and stays empty when a stereo A is rendered
    // alone.
    std::vector<Signal> track, sideChain;
    double sampleRate = 48000.0;
    // Keyed by the processor's parameter ids, with values in the parameter's own units (dB, ms, a
    // choice's index, 1 for on), not in 0 to 1. An id must exist in the processor, as the pointer
    // it looks up is used at once.
    std::map<juce::String, float> parameters;
};

// Zero channels gives a disabled bus, which is how an empty side chain is laid out. Any count
// above one is taken as stereo.
juce::AudioChannelSet setOf (size_t channels)
{
    return channels == 0 ? juce::AudioChannelSet::disabled() : channels == 1 ? juce::AudioChannelSet::mono()
                                                                             : juce::AudioChannelSet::stereo();
}

/** The blend of the whole pair held in memory: buses laid out for the files, the
    parameters set, 0.1 s of silence in blocks of 512 for the smoothers, then both files
    padded with silence to the longer one and the latency, A's length kept. */
Signal wholeFileRender (const WholePair& pair)
{
    constexpr int blockSize = 512;
    TorviAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (setOf (pair.track.size()));
    layout.inputBuses.add (setOf (pair.sideChain.size()));
    layout.outputBuses.add (setOf (pair.track.size()));
    // A refused layout returns an empty signal, so a caller that checks the length against A's
    // fails there instead of comparing samples.
    if (!processor.setBusesLayout (layout))
        return {};
    for (const auto& [id, value] : pair.parameters)
    {
        auto* parameter = processor.parameterState().getParameter (id);
        // The host-side setter takes 0 to 1, so the plain value goes through the parameter's own
        // range first.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    // prepareToPlay does not store the rate and block size in the JUCE base class by itself; this
    // call does, so it comes first. The parameters are already set by then, and the latency is
    // read only after both calls.
    processor.setRateAndBufferSizeDetails (pair.sampleRate, blockSize);
    processor.prepareToPlay (pair.sampleRate, blockSize);

    const int lengthOfA = static_cast<int> (pair.track[0].size());
    const int latency = processor.getLatencySamples();
    const int longest = static_cast<int> (std::max (pair.track[0].size(), pair.sideChain.empty() ? 0 : pair.sideChain[0].size()));
    // The processor's output lags by `latency` samples, so it must be fed that many more than A
    // holds before A's last sample comes out.
    const int total = lengthOfA + latency;
    std::vector<Signal> inputs;
    for (const auto* file : { &pair.track, &pair.sideChain })
        for (auto channel : *file)
        {
            // The loop's copy is resized, not the caller's pair. Every input reaches at least
            // `total`, so the block copies below stay in range; a B that is longer keeps its tail,
            // but nothing past `total` is fed. Channels are appended A first, then B, the order of
            // the input buses in the processor's buffer.
            channel.resize (static_cast<size_t> (std::max (longest, total)), 0.0f);
            inputs.push_back (channel);
        }

    // processBlock works in place, so the buffer needs room for whichever side has more channels:
    // two mono files into a mono blend take 2.
    juce::AudioBuffer<float> block (std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    const int preRoll = static_cast<int> (std::ceil (0.1 * pair.sampleRate));
    // Whole blocks only, so the silence is rounded up: at 48 kHz, 4800 samples become 10 blocks,
    // or 5120. The output of these blocks is dropped.
    for (int done = 0; done < preRoll; done += blockSize)
    {
        block.clear();
        processor.processBlock (block, midi);
    }

    Signal out (static_cast<size_t> (lengthOfA));
    for (int position = 0; position < total; position += blockSize)
    {
        const int n = std::min (blockSize, total - position);
        // The last block is shortened to what is left, so the processor sees exactly n samples.
        // The final `true` keeps the allocated memory; old contents are not preserved in any
        // useful way, hence the clear that follows.
        block.setSize (block.getNumChannels(), n, false, false, true);
        block.clear();
        for (size_t c = 0; c < inputs.size(); ++c)
            block.copyFrom (static_cast<int> (c), 0, inputs[c].data() + position, n);
        processor.processBlock (block, midi);
        // Shifts the output back by the latency: with a latency of 100, output sample 100 lands in
        // out[0] and the first 100 are skipped. Only channel 0 is kept, also for a stereo output
        // bus.
        for (int i = 0; i < n; ++i)
            if (const int at = position + i - latency; at >= 0 && at < lengthOfA)
                out[static_cast<size_t> (at)] = block.getSample (0, i);
    }
    return out;
}

// The length is truncated to whole samples: 5.3173 s at 48 kHz is 255230.4, so 255230 are kept.
// Taking x by value leaves the caller's signal whole.
Signal cut (Signal x, double seconds, double rate)
{
    x.resize (static_cast<size_t> (seconds * rate));
    return x;
}

/** One mic pair of a drum take, B 0.6 ms late, its own noise; lengths not a multiple of
    any block, several times the tool's reading block. */
sig::MicPair drumPair (double rate, double seconds, std::uint32_t take)
{
    auto source = sig::drumHits (rate, seconds, 4.0, take);
    sig::normalise (source, 0.6f);
    sig::MicModel mic;
    // 28.8 samples at 48 kHz and 26.46 at 44.1 kHz, so B's lag falls between samples.
    mic.offsetSamples = 0.0006 * rate;
    return sig::recordPair (source, rate, mic);
}

// Each case describes the same material twice: as file names for the tool and as channels in
// memory for wholeFileRender. The two descriptions must be changed together, or the comparison
// fails for a reason that has nothing to do with streaming.
TEST (CliStreamedRender, EqualsTheWholeFileRenderSampleForSample)
{
    const Workspace ws;
    constexpr double rate = 48000.0;
    const auto take = drumPair (rate, 7.3, 41);
    const auto other = drumPair (rate, 7.3, 42);
    const auto a = cut (take.a, 5.3173, rate), b = cut (take.b, 5.3173, rate);
    corvane::cli::writeWav (ws.file ("a.wav"), { a }, rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { b }, rate);
    corvane::cli::writeWav (ws.file ("b-longer.wav"), { take.b }, rate);
    corvane::cli::writeWav (ws.file ("b-shorter.wav"), { cut (take.b, 2.2, rate) }, rate);
    corvane::cli::writeWav (ws.file ("ab.wav"), { a, b }, rate);
    corvane::cli::writeWav (ws.file ("ba.wav"), { b, cut (other.b, 5.3173, rate) }, rate);
    corvane::cli::writeWav (ws.file ("a24.wav"), { a }, rate, 24);
    const auto a44 = drumPair (44100.0, 3.91, 43);
    corvane::cli::writeWav (ws.file ("a44.wav"), { a44.a }, 44100.0);
    corvane::cli::writeWav (ws.file ("b44.wav"), { a44.b }, 44100.0);
    // Writing 24 bits rounds the samples, so the reference for this case starts from what the file
    // holds, not from `a`.
    const auto read24 = corvane::cli::readWav (ws.file ("a24.wav")).channels.at (0);

    const std::vector<std::string> settings{ "--tilt", "30", "--law", "equal-power", "--delay-ms", "-2.5", "--flip", "--in-gain", "3", "--out-gain", "-6" };
    // The same settings as the options above, under the processor's ids: equal-power is index 1 of
    // "law", --flip is 1 in "flipB", and --out-gain is "trim". A change to one list needs the same
    // change in the other.
    const std::map<juce::String, float> parameters{ { "tilt", 30.0f }, { "law", 1.0f }, { "delayB", -2.5f }, { "flipB", 1.0f }, { "inGain", 3.0f }, { "trim", -6.0f } };
    const struct
    {
        const char* name;
        std::vector<std::string> inputs, options;
        WholePair pair;
    } cases[] = {
        { "mono pair", { "a.wav", "b.wav" }, {}, { { a }, { b }, rate, {} } },
        { "every setting", { "a.wav", "b.wav" }, settings, { { a }, { b }, rate, parameters } },
        { "B longer, cut at A's end", { "a.wav", "b-longer.wav" }, settings, { { a }, { take.b }, rate, parameters } },
        { "B shorter, padded", { "a.wav", "b-shorter.wav" }, settings, { { a }, { cut (take.b, 2.2, rate) }, rate, parameters } },
        { "stereo A alone", { "ab.wav" }, settings, { { a, b }, {}, rate, parameters } },
        { "stereo A with stereo B", { "ab.wav", "ba.wav" }, settings, { { a, b }, { b, cut (other.b, 5.3173, rate) }, rate, parameters } },
        { "24-bit A", { "a24.wav", "b.wav" }, {}, { { read24 }, { b }, rate, {} } },
        { "44.1 kHz", { "a44.wav", "b44.wav" }, settings, { { a44.a }, { a44.b }, 44100.0, parameters } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::string> args{ "render" };
        for (const auto& input : c.inputs)
            args.push_back (ws.path (input));
        // Every case writes the same out.wav, hence --force. The options go last; the index used
        // for the standard output run counts back over them.
        args.insert (args.end(), { "-o", ws.path ("out.wav"), "--force" });
        args.insert (args.end(), c.options.begin(), c.options.end());
        const auto run = ws.corvane (args);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto expected = wholeFileRender (c.pair);
        ASSERT_EQ (expected.size(), c.pair.track[0].size());
        const auto out = corvane::cli::readWav (ws.file ("out.wav")).channels.at (0);
        ASSERT_EQ (out.size(), expected.size());
        // No tolerance: cutting the work into other blocks must not change a single sample.
        EXPECT_EQ (corvane::cli::maxDifference (out, expected), 0.0f);
        // Two silent renders would also be equal, so the blend must carry a real level.
        EXPECT_GT (sig::rms (out), 0.05 * sig::rms (a));

        // The same file through standard output.
        auto toStandardOutput = args;
        // OUT stands two places before the options, ahead of --force. For two inputs and no
        // options there are 6 arguments, and 6 - 0 - 2 = 4 is the path after -o; with the 11
        // settings, 17 - 11 - 2 is 4 again.
        toStandardOutput[toStandardOutput.size() - c.options.size() - 2] = "-";
        const auto piped = ws.corvane (toStandardOutput);
        ASSERT_EQ (piped.exitCode, 0) << piped.err;
        juce::MemoryBlock written;
        ASSERT_TRUE (ws.file ("out.wav").loadFileAsData (written));
        // Compares all bytes, so the header written to a pipe must match the file's too, not only
        // the samples.
        EXPECT_TRUE (piped.outBytes == written) << "standard output differs from the file";
    }
}

TEST (CliStreamedRender, AlignedRenderEqualsTheRenderWithItsMeasuredSettings)
{
    const Workspace ws;
    constexpr double rate = 48000.0;
    const auto take = drumPair (rate, 9.0, 44);
    corvane::cli::writeWav (ws.file ("a.wav"), { take.a }, rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { take.b }, rate);

    const auto measured = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--json" });
    ASSERT_EQ (measured.exitCode, 0) << measured.err;
    // The JSON that align printed is used unchanged as the settings file, so the second render
    // gets exactly what was measured.
    ASSERT_TRUE (ws.file ("settings.jsonl").replaceWithText (measured.out));
    const auto aligned = ws.corvane ({ "render", ws.path ("a.wav"), ws.path ("b.wav"), "--align", "-o", ws.path ("aligned.wav") });
    ASSERT_EQ (aligned.exitCode, 0) << aligned.err;
    const auto settled = ws.corvane ({ "render", ws.path ("a.wav"), ws.path ("b.wav"), "--settings", ws.path ("settings.jsonl"), "-o", ws.path ("settled.wav") });
    ASSERT_EQ (settled.exitCode, 0) << settled.err;

    const auto record = juce::JSON::parse (juce::String (measured.out));
    const auto offset = static_cast<float> (static_cast<double> (record.getProperty ("offset_ms", {})));
    // B is 0.6 ms late, so a negative offset is due. An offset near zero would let the comparisons
    // below pass without any alignment at work.
    ASSERT_LT (offset, -0.3f);
    const WholePair pair{ { take.a }, { take.b }, rate, { { "delayB", offset }, { "flipB", static_cast<bool> (record.getProperty ("flip", {})) ? 1.0f : 0.0f } } };
    const auto expected = wholeFileRender (pair);
    const auto alignedOut = corvane::cli::readWav (ws.file ("aligned.wav")).channels.at (0);
    // Both renders come from the tool and must agree exactly; only the comparison with the
    // in-memory render gets a tolerance.
    EXPECT_EQ (corvane::cli::maxDifference (alignedOut, corvane::cli::readWav (ws.file ("settled.wav")).channels.at (0)), 0.0f);
    // The line gives the offset to a float's precision, which the parameter may round.
    EXPECT_LT (corvane::cli::maxDifference (alignedOut, expected), 1.0e-6f);
}

// A field recorder's take starts at 10:00:00 plus a few samples; the blend starts where A
// does and keeps its time reference, also on standard output. FLAC has no place for it.
constexpr std::uint64_t tenOClock = 48000ull * 36000ull + 1234ull;

TEST (CliRenderTimecode, OutKeepsTheTimeReferenceOfA)
{
    const Workspace ws;
    constexpr double rate = 48000.0;
    const auto take = drumPair (rate, 2.0, 45);
    ASSERT_TRUE (testfiles::writeBroadcastWav (ws.path ("a.wav"), take.a, 48000, tenOClock, "scene 4 take 2"));
    corvane::cli::writeWav (ws.file ("b.wav"), { take.b }, rate);
    corvane::cli::writeWav (ws.file ("plain.wav"), { take.a }, rate);

    const struct
    {
        const char* name;
        const char* a;
        const char* out;
        bool keeps;
    } cases[] = {
        { "WAV", "a.wav", "out.wav", true },
        { "standard output", "a.wav", "-", true },
        { "FLAC", "a.wav", "out.flac", false },
        { "A without bext", "plain.wav", "out.wav", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const bool piped = std::string (c.out) == "-";
        // The tool is given "-", and the bytes it printed are then saved as piped.wav, so one
        // reader checks every case.
        const auto out = ws.path (piped ? "piped.wav" : c.out);
        const auto run = ws.corvane ({ "render", ws.path (c.a), ws.path ("b.wav"), "-o", piped ? "-" : out, "--force" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        // A chunk that FLAC cannot keep is dropped without a word, and a B without bext gives
        // nothing to compare A's start with.
        EXPECT_EQ (run.err, "");
        if (piped)
        {
            ASSERT_TRUE (ws.file ("piped.wav").replaceWithData (run.outBytes.getData(), run.outBytes.getSize()));
        }

        testfiles::BroadcastChunk chunk;
        EXPECT_EQ (testfiles::readBroadcastChunk (out, chunk), c.keeps);
        if (c.keeps)
        {
            EXPECT_EQ (chunk.timeReference, tenOClock);
            EXPECT_EQ (chunk.description, "scene 4 take 2");
        }
    }
}

TEST (CliRenderTimecode, FilesStartedApartAreNamedInAWarning)
{
    const Workspace ws;
    constexpr double rate = 48000.0;
    const auto take = drumPair (rate, 4.0, 46);
    ASSERT_TRUE (testfiles::writeBroadcastWav (ws.path ("a.wav"), take.a, 48000, tenOClock, "A"));
    const auto a = ws.path ("a.wav");
    std::vector<std::string> reports;

    const struct
    {
        const char* name;
        // 479 and 481 samples at 48 kHz are 9.98 and 10.02 ms, one on each side of a 10 ms limit.
        // The negative value shows that the distance counts, not its direction.
        std::optional<std::int64_t> apartSamples; ///< B's time reference against A's; none: no bext
        bool warns;
    } cases[] = {
        { "B 9.98 ms later", 479, false },
        { "B 10.02 ms earlier", -481, true },
        { "B 2.5 s later", 120000, true },
        { "B without bext", std::nullopt, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto b = ws.path ("b.wav");
        // b.wav is replaced in each case, so the one without bext must be written plain or it
        // would keep the chunk of the case before.
        if (c.apartSamples.has_value())
            ASSERT_TRUE (testfiles::writeBroadcastWav (b, take.b, 48000, static_cast<std::uint64_t> (static_cast<std::int64_t> (tenOClock) + *c.apartSamples), "B"));
        else
            corvane::cli::writeWav (ws.file ("b.wav"), { take.b }, rate);

        // The warning does not stop the render, nor move what Align measures from the audio.
        const auto run = ws.corvane ({ "render", a, b, "--align", "-o", ws.path ("out.wav"), "--force" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        const auto warning = "corvane: warning: " + a + " and " + b + " were not started together";
        // Searching backwards from position 0 can only match at the very start, so this asks
        // whether the output begins with the warning.
        EXPECT_EQ (run.err.rfind (warning, 0) == 0, c.warns) << run.err;
        if (c.warns)
        {
            EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            // 48 samples make a millisecond here: 120000 gives "2500.0 ms apart", and -481 gives
            // "10.0 ms apart" after rounding to one decimal.
            const auto apartMs = std::abs (static_cast<double> (*c.apartSamples)) / 48.0;
            EXPECT_NE (run.err.find (juce::String (apartMs, 1).toStdString() + " ms apart"), std::string::npos) << run.err;
        }
        else
        {
            EXPECT_EQ (run.err, "");
        }
        reports.push_back (run.out);
    }
    // The audio is the same in all cases and only the time reference differs, so the printed
    // report must not change. The check after the loop makes sure the reports are not merely all
    // empty.
    for (const auto& report : reports)
        EXPECT_EQ (report, reports.back());
    EXPECT_NE (reports.back().find ("offset -0."), std::string::npos) << reports.back();
}

// A RIFF header counts bytes in 32 bits: a blend beyond 4 GiB goes into RF64, which keeps
// the bext chunk too. The writer is asked for such a length and given a few samples.
TEST (SoundFileWriter, ChoosesRf64BeyondFourGibibytesAndKeepsTheBextChunk)
{
    const Workspace ws;
    ASSERT_TRUE (testfiles::writeBroadcastWav (ws.path ("a.wav"), Signal (100, 0.25f), 48000, tenOClock, "A"));
    std::unique_ptr<juce::AudioFormatReader> reader;
    ASSERT_TRUE (corvane::openSoundFile (ws.file ("a.wav"), "a.wav", reader).wasOk());
    const auto bext = corvane::broadcastInfoOf (*reader);
    ASSERT_TRUE (bext.has_value());
    EXPECT_EQ (bext->timeReference(), tenOClock);

    const struct
    {
        // The length announced to the writer, at 4 bytes per float sample. 2^30 frames are 2^32
        // bytes, one more than 32 bits can count; 2^16 frames fewer leave 256 KiB for the header
        // and chunks, so plain WAV still fits.
        juce::int64 frames;
        int container;
    } cases[] = {
        { 48000, SF_FORMAT_WAV },
        { juce::int64 (1) << 30, SF_FORMAT_RF64 },
        { (juce::int64 (1) << 30) - (juce::int64 (1) << 16), SF_FORMAT_WAV },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frames);
        const auto out = ws.file ("out-" + juce::String (c.frames) + ".wav");
        std::unique_ptr<corvane::MonoFileWriter> writer;
        // The length is given at creation, before any sample exists, so the RF64 case needs no
        // file of 4 GiB.
        ASSERT_TRUE (corvane::MonoFileWriter::create (out, corvane::MonoFileFormat::floatWav, 48000.0, c.frames, bext, writer).wasOk());
        const Signal samples (4800, 0.5f);
        ASSERT_TRUE (writer->write (samples.data(), static_cast<int> (samples.size())).wasOk());
        ASSERT_TRUE (writer->finish().wasOk());

        EXPECT_EQ (testfiles::formatOf (out.getFullPathName().toStdString()), c.container | SF_FORMAT_FLOAT);
        testfiles::BroadcastChunk chunk;
        ASSERT_TRUE (testfiles::readBroadcastChunk (out.getFullPathName().toStdString(), chunk));
        EXPECT_EQ (chunk.timeReference, tenOClock);
        testfiles::Channels back;
        int backRate = 0;
        ASSERT_TRUE (testfiles::readSoundFile (out.getFullPathName().toStdString(), back, backRate));
        // Exactly the 4800 samples written come back, so the finished header tells the real
        // length, not the announced one.
        EXPECT_EQ (back.at (0), samples);
    }
}
} // namespace
