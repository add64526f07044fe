// 'corvane render': what lands in OUT.wav, sample for sample.

#include "tests/cli/CliSupport.h"
#include "tests/helpers/BandBound.h"
#include "tests/helpers/KitRoom.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
namespace sig = corvane::signals;
using corvane::cli::Signal;
using corvane::cli::Workspace;

// 48 samples make 1 ms; the shifts and delays expected below are counted with it.
constexpr double rate = 48000.0;

/** x[n + shift], silence outside x. */
Signal shifted (const Signal& x, int shift)
{
    // The output starts as zeros, and places whose source lies outside x keep them. With a shift
    // of 48, out[0] is x[48] and the last 48 samples are silent; with -48, out[48] is x[0] and the
    // first 48 are silent. The index is signed because it can fall below zero.
    Signal out (x.size());
    for (size_t n = 0; n < x.size(); ++n)
        if (const auto at = (std::ptrdiff_t) n + shift; at >= 0 && at < (std::ptrdiff_t) x.size())
            out[n] = x[(size_t) at];
    return out;
}

// The result is as long as a, and b must be at least that long, since it is read at the same
// indices.
Signal combine (const Signal& a, float gainA, const Signal& b, float gainB)
{
    Signal out (a.size());
    for (size_t n = 0; n < a.size(); ++n)
        out[n] = gainA * a[n] + gainB * b[n];
    return out;
}

/** A realistic pair at 48 kHz, B 0.5 ms late, written as a.wav, b.wav and ab.wav (stereo). */
struct RenderFixture
{
    RenderFixture()
    {
        auto source = sig::drumHits (rate, 1.5, 4.0, 21);
        sig::normalise (source, 0.5f);
        sig::MicModel mic;
        mic.offsetSamples = 24.0;
        // The pair is kept in memory as well as written, so expected outputs are computed from the
        // exact samples that the program was given.
        pair = sig::recordPair (source, rate, mic);

        corvane::cli::writeWav (ws.file ("a.wav"), { pair.a }, rate);
        corvane::cli::writeWav (ws.file ("b.wav"), { pair.b }, rate);
        corvane::cli::writeWav (ws.file ("ab.wav"), { pair.a, pair.b }, rate);
    }

    Workspace ws;
    sig::MicPair pair;
};

/** One render and what OUT.wav must hold: gainA * a[n + shiftA] + gainB * b[n + shiftB],
    with a and b the fixture's two microphones. */
struct RenderCase
{
    const char* name;
    // Either one stereo file, whose channels are then A and B, or two files with A first.
    std::vector<const char*> inputs;
    std::vector<std::string> options;
    float gainA, gainB;
    // A positive shift plays that microphone earlier, as in shifted().
    int shiftA = 0, shiftB = 0;
};

TEST (CliRender, SettingsGiveTheExactBlendLinedUpWithA)
{
    // Half of a quarter turn is 45 degrees, so both gains are cos(0.7854) = 0.7071 and their
    // squares add up to 1.
    const float equalPower = std::cos (0.5f * 1.5707964f);
    // 6 dB in and -12 dB out leave -6 dB, which is 10^(-6/20) = 10^-0.3, or about 0.501.
    const float minus6dB = std::pow (10.0f, -0.3f);
    const std::vector<const char*> pair{ "a.wav", "b.wav" };
    // In the case "stereo A with B", A is the average of ab.wav's channels, 0.5 * a + 0.5 * b, and
    // the tilt leaves A alone, hence two gains of 0.5. In "stereo B" the sound comes from ab.wav's
    // first channel, which is a, hence the gains 1 and 0.
    const RenderCase cases[] = {
        { "only A", pair, { "--tilt", "-100" }, 1.0f, 0.0f },
        { "only B", pair, { "--tilt=100" }, 0.0f, 1.0f },
        { "linear middle", pair, {}, 0.5f, 0.5f },
        { "equal-power middle", pair, { "--law", "equal-power" }, equalPower, equalPower },
        { "B flipped", pair, { "--tilt", "100", "--flip" }, 0.0f, -1.0f },
        // A positive offset delays B against A: the latency-compensated output keeps B
        // where it was and plays A 1 ms (48 samples) earlier; a negative one the reverse.
        { "B offset +1 ms", pair, { "--delay-ms", "1" }, 0.5f, 0.5f, 48, 0 },
        { "B offset -1 ms", pair, { "--delay-ms", "-1" }, 0.5f, 0.5f, 0, 48 },
        { "gains", pair, { "--tilt", "-100", "--in-gain", "6", "--out-gain", "-12" }, minus6dB, 0.0f },
        { "stereo file, only A", { "ab.wav" }, { "--tilt", "-100" }, 1.0f, 0.0f },
        { "stereo file, linear middle", { "ab.wav" }, { "--tilt", "0" }, 0.5f, 0.5f },
        // With a side chain, a stereo track is A as the average of its channels, and a
        // stereo side chain gives B from its first channel.
        { "stereo A with B", { "ab.wav", "b.wav" }, { "--tilt", "-100" }, 0.5f, 0.5f },
        { "stereo B", { "b.wav", "ab.wav" }, { "--tilt", "100" }, 1.0f, 0.0f },
    };

    const RenderFixture f;
    for (const auto& c : cases)
    {
        std::vector<std::string> args{ "render" };
        for (const auto* input : c.inputs)
            args.push_back (f.ws.path (input));
        // Every case writes to the same out.wav, so from the second one on the render would be
        // refused without --force.
        args.insert (args.end(), { "-o", f.ws.path ("out.wav"), "--force" });
        args.insert (args.end(), c.options.begin(), c.options.end());

        const auto run = f.ws.corvane (args);
        ASSERT_EQ (run.exitCode, 0) << c.name << ": " << run.err;

        const auto out = corvane::cli::readWav (f.ws.file ("out.wav"));
        ASSERT_EQ (out.channels.size(), 1u) << c.name;
        EXPECT_EQ (out.sampleRate, rate) << c.name;
        EXPECT_TRUE (out.isFloat && out.bitsPerSample == 32) << c.name;
        // For the offset of +1 ms this is 0.5 * a[n + 48] + 0.5 * b[n], with silence where A has
        // run out.
        const auto expected = combine (shifted (f.pair.a, c.shiftA), c.gainA, shifted (f.pair.b, c.shiftB), c.gainB);
        // The margin leaves room for float rounding only. A wrong length fails here as well,
        // because the difference is then infinite.
        EXPECT_LT (corvane::cli::maxDifference (out.channels[0], expected), 2.0e-6f) << c.name;
    }
}

TEST (CliRender, BandPhaseFillsEveryBandAndItsSettingsReproduceIt)
{
    // B darker than A through a low-pass, which turns its phase in the mids: no offset and
    // polarity make every band add. Align's correction does, --no-band-phase leaves it out,
    // and the line 'align --json' writes renders exactly what 'render --align' did.
    const Workspace ws;
    auto a = sig::drumHits (rate, 4.0, 4.0, 33);
    sig::normalise (a, 0.5f);
    const auto b = sig::fractionalDelay (corvane::kitroom::lowPass (a, rate, 600.0), 52.8);
    corvane::cli::writeWav (ws.file ("a.wav"), { a }, rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { b }, rate);

    const auto json = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--json" });
    ASSERT_EQ (json.exitCode, 0) << json.err;
    juce::var record;
    ASSERT_TRUE (juce::JSON::parse (juce::String (json.out).trim(), record).wasOk()) << json.out;
    ASSERT_TRUE (record["band_phase"].isArray()) << json.out;
    const auto sections = record["band_phase"].getArray()->size();
    EXPECT_GT (sections, 0);
    EXPECT_TRUE (juce::String (record["sentence"].toString()).contains (", phase matched in " + juce::String (sections) + (sections == 1 ? " band" : " bands") + " (confidence ")) << json.out;
    juce::File (ws.file ("line.jsonl")).replaceWithText (json.out);

    const auto withIt = ws.corvane ({ "render", ws.path ("a.wav"), ws.path ("b.wav"), "-o", ws.path ("on.wav"), "--align" });
    const auto without = ws.corvane ({ "render", ws.path ("a.wav"), ws.path ("b.wav"), "-o", ws.path ("off.wav"), "--align", "--no-band-phase" });
    const auto fromLine = ws.corvane ({ "render", ws.path ("a.wav"), ws.path ("b.wav"), "-o", ws.path ("line.wav"), "--settings", ws.path ("line.jsonl") });
    ASSERT_EQ (withIt.exitCode, 0) << withIt.err;
    ASSERT_EQ (without.exitCode, 0) << without.err;
    ASSERT_EQ (fromLine.exitCode, 0) << fromLine.err;
    EXPECT_NE (withIt.outLine (1).find (", band phase "), std::string::npos) << withIt.out;
    EXPECT_EQ (without.outLine (0).find ("phase matched"), std::string::npos) << without.out;
    EXPECT_EQ (without.outLine (1).find ("band phase"), std::string::npos) << without.out;

    const auto on = corvane::cli::readWav (ws.file ("on.wav")).channels.at (0);
    const auto off = corvane::cli::readWav (ws.file ("off.wav")).channels.at (0);
    EXPECT_LT (corvane::cli::maxDifference (on, corvane::cli::readWav (ws.file ("line.wav")).channels.at (0)), 1.0e-7f);

    // The blend's own bands: with the correction none thinner by more than 0.3 dB, the
    // thinnest one fuller against the fullest blend one rotation of B per band could give
    // (B's energy taken from the file: its phase does not change it).
    double worstOffDb = 0.0, worstOnDb = 0.0;
    const auto energies = [] (const Signal& x)
    {
        std::vector<double> e;
        int order = 1;
        while ((size_t) 1 << order < x.size())
            ++order;
        const auto spectrum = corvane::bands::detail::halfSpectrum (x, order);
        const double binHz = rate / (double) ((size_t) 1 << order);
        for (const auto centre : corvane::bands::bandCentres())
        {
            double sum = 0.0;
            for (auto k = (size_t) std::ceil (centre * std::pow (2.0, -1.0 / 6.0) / binHz); k < (size_t) std::ceil (centre * std::pow (2.0, 1.0 / 6.0) / binHz); ++k)
                sum += (double) spectrum[2 * k] * spectrum[2 * k] + (double) spectrum[2 * k + 1] * spectrum[2 * k + 1];
            e.push_back (sum);
        }
        return e;
    };
    const auto eOn = energies (on), eOff = energies (off), eA = energies (a), eB = energies (b);
    for (size_t k = 0; k < eOn.size(); ++k)
    {
        const double gainDb = 10.0 * std::log10 (eOn[k] / eOff[k]);
        EXPECT_GT (gainDb, -0.3) << corvane::bands::bandCentres()[k] << " Hz";
        // Against the bound: the band as full as one rotation of B could make it.
        const double bound = 0.25 * (eA[k] + eB[k] + 2.0 * std::sqrt (eA[k] * eB[k]));
        worstOffDb = std::min (worstOffDb, 10.0 * std::log10 (eOff[k] / bound));
        worstOnDb = std::min (worstOnDb, 10.0 * std::log10 (eOn[k] / bound));
    }
    EXPECT_LT (worstOffDb, -1.0);
    EXPECT_GT (worstOnDb, worstOffDb + 1.0);
}

TEST (CliRender, OutputHasTheLengthOfA)
{
    const Workspace ws;
    const auto a = sig::drumHits (44100.0, 1.0, 4.0, 8);
    const auto b = sig::drumHits (44100.0, 1.3, 4.0, 9);
    corvane::cli::writeWav (ws.file ("a.wav"), { a }, 44100.0);
    corvane::cli::writeWav (ws.file ("b.wav"), { b }, 44100.0);

    // A longer B is cut at A's end; a shorter one is padded with silence.
    const auto longerB = ws.corvane ({ "render", ws.path ("a.wav"), ws.path ("b.wav"), "-o", ws.path ("out.wav"), "--tilt", "-100" });
    ASSERT_EQ (longerB.exitCode, 0) << longerB.err;
    // The tilt leaves A alone, so the output must equal a in its values and its length, although
    // the other input is longer.
    EXPECT_LT (corvane::cli::maxDifference (corvane::cli::readWav (ws.file ("out.wav")).channels[0], a), 2.0e-6f);

    // The files change places: the longer b.wav is now the A input and a.wav the B input. A tilt
    // of 100 lets only the B input through, so the tail after its end can be heard to be silent.
    const auto shorterB = ws.corvane ({ "render", ws.path ("b.wav"), ws.path ("a.wav"), "-o", ws.path ("out.wav"), "--force", "--tilt", "100" });
    ASSERT_EQ (shorterB.exitCode, 0) << shorterB.err;
    Signal padded = a;
    padded.resize (b.size(), 0.0f);
    EXPECT_LT (corvane::cli::maxDifference (corvane::cli::readWav (ws.file ("out.wav")).channels[0], padded), 2.0e-6f);
}

TEST (CliRender, AlignTurnsCancellationIntoReinforcement)
{
    const Workspace ws;
    auto a = sig::drumHits (rate, 3.5, 3.0, 31);
    sig::normalise (a, 0.5f);
    auto b = sig::fractionalDelay (a, 57.6); // B: 1.2 ms late and inverted
    for (auto& s : b)
        s = -s;
    corvane::cli::writeWav (ws.file ("a.wav"), { a }, rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { b }, rate);

    // Three renders of one pair: as recorded, corrected by --align, and corrected with the
    // settings that --align should find. B is 1.2 ms late and inverted, so by hand that is an
    // offset of -1.2 ms and a flip.
    const auto plain = ws.corvane ({ "render", ws.path ("a.wav"), ws.path ("b.wav"), "-o", ws.path ("plain.wav") });
    const auto aligned = ws.corvane ({ "render", ws.path ("a.wav"), ws.path ("b.wav"), "-o", ws.path ("aligned.wav"), "--align" });
    const auto byHand = ws.corvane ({ "render", ws.path ("a.wav"), ws.path ("b.wav"), "-o", ws.path ("by-hand.wav"), "--delay-ms", "-1.2", "--flip" });
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    ASSERT_EQ (aligned.exitCode, 0) << aligned.err;
    ASSERT_EQ (byHand.exitCode, 0) << byHand.err;
    EXPECT_EQ (aligned.outLine (0), "Delayed A by 1.20 ms, flipped B polarity (confidence high)");
    // The clarity figure is measured, so only the text before it is fixed.
    EXPECT_EQ (aligned.outLine (1).rfind ("offset -1.20 ms, flip on, clarity ", 0), 0u) << aligned.out;
    EXPECT_EQ (aligned.outLine (2), "Wrote " + ws.path ("aligned.wav"));

    const auto plainOut = corvane::cli::readWav (ws.file ("plain.wav")).channels.at (0);
    const auto alignedOut = corvane::cli::readWav (ws.file ("aligned.wav")).channels.at (0);
    // The same settings must lead to the same samples, so this limit is tighter than those that
    // compare with a computed blend.
    EXPECT_LT (corvane::cli::maxDifference (alignedOut, corvane::cli::readWav (ws.file ("by-hand.wav")).channels.at (0)), 1.0e-7f);

    const double level = sig::rms (a);
    // Unaligned, A is mixed with a late, inverted copy of itself, which takes away part of its
    // level. Aligned, the level must come back almost fully.
    EXPECT_LT (sig::rms (plainOut), 0.75 * level);
    EXPECT_GT (sig::rms (alignedOut), 0.9 * level);

    // Aligned, the half-and-half blend of A and -(-A) is A again, in A's place in time; what
    // is left is the fractional delay's high-frequency loss (half a sample off leaves 0.43).
    EXPECT_LT (sig::rms (combine (alignedOut, 1.0f, a, -1.0f)), 0.25 * level);
}

TEST (CliRender, RatesAtBothEndsOfTheRangeRender)
{
    const Workspace ws;
    for (const double edge : { 8000.0, 768000.0 })
    {
        SCOPED_TRACE (edge);
        auto a = sig::drumHits (edge, 1.0, 4.0, 51);
        sig::normalise (a, 0.5f);
        // The delay is half a millisecond at either rate: 4 samples at 8000 Hz and 384 at 768000
        // Hz. That is why one report text fits both rounds.
        corvane::cli::writeWav (ws.file ("ab.wav"), { a, sig::fractionalDelay (a, 0.0005 * edge) }, edge);

        const auto plain = ws.corvane ({ "render", ws.path ("ab.wav"), "-o", ws.path ("out.wav"), "--force", "--tilt", "-100" });
        ASSERT_EQ (plain.exitCode, 0) << plain.err;
        const auto out = corvane::cli::readWav (ws.file ("out.wav"));
        EXPECT_EQ (out.sampleRate, edge);
        ASSERT_EQ (out.channels.size(), 1u);
        // Only A is let through, so the file must come back unchanged at the extreme rate before
        // alignment is tried on it.
        EXPECT_LT (corvane::cli::maxDifference (out.channels[0], a), 2.0e-6f);

        const auto aligned = ws.corvane ({ "render", ws.path ("ab.wav"), "-o", ws.path ("out.wav"), "--force", "--align" });
        ASSERT_EQ (aligned.exitCode, 0) << aligned.err;
        // B has the same polarity as A here, so the report must not mention a flip.
        EXPECT_EQ (aligned.outLine (0), "Delayed A by 0.50 ms (confidence high)");
    }
}

/** Drains a named pipe while a program writes into it; opened for reading and writing so
    that neither side waits for the other to open it. */
class PipeReader final
{
public:
    // Since this end also holds the pipe open for writing, read never reports an end of file;
    // reading stops through the flag set in finish(). O_NONBLOCK makes read return at once when
    // the pipe is empty, which is what ends drain().
    explicit PipeReader (const juce::File& fifo)
        : descriptor (::open (fifo.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK))
        , thread ([this]
                  {
                      while (!stop.load())
                      {
                          pollfd p{ descriptor, POLLIN, 0 };
                          // The wait is limited to 20 ms so that the loop looks at the stop flag
                          // regularly even when nothing arrives.
                          if (::poll (&p, 1, 20) > 0)
                              drain();
                      } })
    {
    }

    // A std::thread that is destroyed while joinable ends the whole process, so a test that leaves
    // early still has to join it. After finish() it is no longer joinable, and nothing is done
    // twice.
    ~PipeReader()
    {
        if (thread.joinable())
            finish();
    }

    /** Everything written so far. */
    juce::MemoryBlock finish()
    {
        // The order matters. After the join no other thread touches the bytes, the last drain
        // picks up what came in after the final poll, and only then may the pipe be closed. Call
        // this once, and after the writer has ended, or the data may be incomplete.
        stop = true;
        thread.join();
        drain();
        ::close (descriptor);
        return bytes;
    }

private:
    // Runs on the reader thread until finish() has joined it, and on the caller's thread after
    // that. The two never overlap, so the bytes need no lock.
    void drain()
    {
        char chunk[65536];
        for (ssize_t n; (n = ::read (descriptor, chunk, sizeof (chunk))) > 0;)
            bytes.append (chunk, (size_t) n);
    }

    int descriptor;
    juce::MemoryBlock bytes;
    std::atomic<bool> stop{ false };
    // Must stay the last member: members are initialised in the order of declaration, and the
    // thread uses the descriptor, the bytes and the flag as soon as it starts.
    std::thread thread;
};

// lstat looks at the link itself, where stat would follow it and describe the target. A missing
// file gives false, and so does a link that was replaced by a regular file.
bool isLink (const juce::File& f)
{
    struct stat info
    {
    };
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

// False as soon as a regular file has taken the pipe's place, which is how the test notices a
// replacement.
bool isPipe (const juce::File& f)
{
    struct stat info
    {
    };
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode);
}

/** A short pair; rendered with --tilt -100 the output is A itself. */
struct OutputFixture
{
    OutputFixture()
    {
        a = sig::drumHits (rate, 0.5, 4.0, 41);
        sig::normalise (a, 0.5f);
        corvane::cli::writeWav (ws.file ("a.wav"), { a }, rate);
        // 12 samples are 0.25 ms, the delay that the --align report names further down.
        corvane::cli::writeWav (ws.file ("b.wav"), { sig::fractionalDelay (a, 12.0) }, rate);
        ws.file ("sub").createDirectory();
    }

    // The output is passed on as given and not resolved inside the workspace, so that "-" can be
    // used. Callers give a full path for a file.
    corvane::cli::ToolRun render (const juce::String& out, std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> args{ "render", ws.path ("a.wav"), ws.path ("b.wav"), "-o", out.toStdString(), "--tilt", "-100" };
        args.insert (args.end(), extra.begin(), extra.end());
        return ws.corvane (args);
    }

    /** True when the file is a WAV holding exactly A. */
    bool holdsA (const juce::File& file) const
    {
        const auto wav = corvane::cli::readWav (file);
        // The channel count is checked first, because an unreadable file yields no channels;
        // readWav has then already recorded a failure of its own. A file of another length is
        // rejected through the infinite difference.
        return wav.channels.size() == 1 && corvane::cli::maxDifference (wav.channels[0], a) < 2.0e-6f;
    }

    Workspace ws;
    Signal a;
};

TEST (CliRenderOutput, ExistingFilesAreReplacedOnlyWithForce)
{
    const OutputFixture f;
    const auto out = f.ws.file ("out.wav");

    const auto first = f.render (f.ws.path ("out.wav"));
    ASSERT_EQ (first.exitCode, 0) << first.err;
    EXPECT_EQ (first.out, "Wrote " + f.ws.path ("out.wav") + "\n");
    EXPECT_TRUE (f.holdsA (out));

    // Plain text takes the place of the WAV, so even a partial write by the refused run would show
    // in the comparison below.
    out.replaceWithText ("a mix the user wants to keep");
    const auto refused = f.render (f.ws.path ("out.wav"));
    EXPECT_EQ (refused.exitCode, 2);
    EXPECT_EQ (refused.err, "corvane: " + f.ws.path ("out.wav") + " exists; add --force to replace it\n");
    EXPECT_EQ (out.loadFileAsString(), "a mix the user wants to keep");

    const auto forced = f.render (f.ws.path ("out.wav"), { "--force" });
    ASSERT_EQ (forced.exitCode, 0) << forced.err;
    EXPECT_TRUE (f.holdsA (out));

    // Nothing is left behind beside it.
    EXPECT_EQ (f.ws.file ("").findChildFiles (juce::File::findFiles, false, "*temp*").size(), 0);
}

TEST (CliRenderOutput, LinksAreWrittenThroughAndStayLinks)
{
    const OutputFixture f;
    const auto target = f.ws.file ("sub/target.wav");
    const auto link = f.ws.file ("link.wav");
    target.replaceWithText ("old take");
    // A relative target is resolved from the folder that holds the link, so this leads to
    // sub/target.wav in the workspace, wherever the program is started.
    ASSERT_EQ (::symlink ("sub/target.wav", link.getFullPathName().toRawUTF8()), 0); // relative, as ln -s makes them

    // The refusal must depend on the file behind the link, which exists, and must leave its text
    // alone.
    const auto refused = f.render (f.ws.path ("link.wav"));
    EXPECT_EQ (refused.exitCode, 2) << refused.err;
    EXPECT_EQ (target.loadFileAsString(), "old take");

    const auto forced = f.render (f.ws.path ("link.wav"), { "--force" });
    ASSERT_EQ (forced.exitCode, 0) << forced.err;
    // Putting a new file in the place of link.wav would leave a readable WAV there too, so the
    // link, where it points and the target's content are each checked.
    EXPECT_TRUE (isLink (link));
    EXPECT_EQ (link.getLinkedTarget(), target);
    EXPECT_TRUE (f.holdsA (target));

    // A link to a file not there yet: the file is made, the link stays.
    const auto dangling = f.ws.file ("to-new.wav");
    // Called on the target, with the link to create as the argument. As new.wav does not exist,
    // the render that follows needs no --force.
    ASSERT_TRUE (f.ws.file ("sub/new.wav").createSymbolicLink (dangling, false));
    const auto made = f.render (f.ws.path ("to-new.wav"));
    ASSERT_EQ (made.exitCode, 0) << made.err;
    EXPECT_TRUE (isLink (dangling));
    EXPECT_TRUE (f.holdsA (f.ws.file ("sub/new.wav")));
}

TEST (CliRenderOutput, PipesAreWrittenIntoNotReplaced)
{
    const OutputFixture f;
    const auto fifo = f.ws.file ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // The reader must be running before the render starts. Half a second of 32-bit samples is
    // about 96000 bytes, more than a Linux pipe holds by default (65536), so without a reader the
    // program would block until the run limit.
    PipeReader reader (fifo);
    // There is no --force here although pipe.wav exists: a pipe is written into, so there is
    // nothing to replace.
    const auto run = f.render (f.ws.path ("pipe.wav"));
    // The render has returned by now, so the final drain sees everything it wrote.
    const auto bytes = reader.finish();
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (isPipe (fifo));

    const auto copy = f.ws.file ("from-pipe.wav");
    // The bytes go into a regular file so that holdsA() can read them as a WAV.
    ASSERT_TRUE (copy.replaceWithData (bytes.getData(), bytes.getSize()));
    EXPECT_TRUE (f.holdsA (copy));
}

TEST (CliRenderOutput, DashWritesTheWavToStandardOutputAlone)
{
    const OutputFixture f;
    for (const bool align : { false, true })
    {
        SCOPED_TRACE (align ? "with --align" : "without --align");
        // With --align A is delayed internally, yet the output must still equal A in its own
        // place, since the render makes up for that delay.
        const auto run = align ? f.ws.corvane ({ "render", f.ws.path ("a.wav"), f.ws.path ("b.wav"), "-o", "-", "--align", "--tilt", "-100" })
                               : f.render ("-");
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto copy = f.ws.file ("from-stdout.wav");
        copy.deleteFile();
        // The raw bytes are used because the text form of standard output would not keep the WAV
        // intact.
        ASSERT_TRUE (copy.replaceWithData (run.outBytes.getData(), run.outBytes.getSize()));
        EXPECT_TRUE (f.holdsA (copy));

        // Align's report goes to standard error, out of the WAV's way.
        if (align)
        {
            // The confidence word is left open; the delay is fixed by the fixture's 12 samples.
            EXPECT_EQ (run.err.rfind ("Delayed A by 0.25 ms (confidence ", 0), 0u) << run.err;
        }
        else
        {
            EXPECT_EQ (run.err, "");
        }
    }
    EXPECT_FALSE (f.ws.file ("-").exists());
}

TEST (CliRenderOutput, StandardOutputNeverGoesIntoAnInput)
{
    const OutputFixture f;
    const auto& ws = f.ws;
    // A batch's settings as the tool writes them, appended to an existing file: allowed,
    // since the file is not an input of the command.
    ws.file ("kit.jsonl").replaceWithText ("");
    const auto measured = ws.corvaneAppendingTo (ws.file ("kit.jsonl"), { "align", ws.path ("a.wav"), ws.path ("b.wav"), "--json" });
    ASSERT_EQ (measured.exitCode, 0) << measured.err;
    // One measured pair must give one line. The file then serves as the settings in the cases
    // below, so it has to be filled before they run.
    ASSERT_EQ (juce::StringArray::fromLines (ws.file ("kit.jsonl").loadFileAsString().trimEnd()).size(), 1);
    // Another name for a.wav, which only device and inode tell apart.
    ASSERT_EQ (::link (ws.file ("a.wav").getFullPathName().toRawUTF8(), ws.file ("hard-link-to-a.wav").getFullPathName().toRawUTF8()), 0);

    const auto a = ws.path ("a.wav"), b = ws.path ("b.wav");
    // standardOutput is a name inside the workspace, while input is the path as it stands in the
    // arguments. For the hard link the two differ: the message names a.wav, not the name that the
    // output was sent to.
    const struct
    {
        const char* name;
        const char* standardOutput;
        std::vector<std::string> args;
        std::string input; // the input named in the refusal
    } cases[] = {
        { "the WAV into B", "b.wav", { "render", a, b, "-o", "-" }, b },
        { "the WAV into A under another name", "hard-link-to-a.wav", { "render", a, b, "-o", "-" }, a },
        { "the WAV into the settings", "kit.jsonl", { "render", a, b, "--settings", ws.path ("kit.jsonl"), "-o", "-" }, ws.path ("kit.jsonl") },
        { "the message of a render into A", "a.wav", { "render", a, b, "-o", ws.path ("out.wav") }, a },
        { "the message of a render into the settings", "kit.jsonl", { "render", a, b, "--settings", ws.path ("kit.jsonl"), "-o", ws.path ("out.wav") }, ws.path ("kit.jsonl") },
        { "align's result into B", "b.wav", { "align", a, b, "--json" }, b },
        { "align's result into a later B", "b.wav", { "align", a, a, b }, b },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ws.file ("out.wav").deleteFile(); // left by a case that went through
        // Taken afresh for each case and after out.wav is deleted, because that deletion would
        // otherwise count as a change.
        const auto before = ws.snapshot();
        // Appending matters here: opening the file with truncation would empty the input before
        // the program could refuse.
        const auto run = ws.corvaneAppendingTo (ws.file (c.standardOutput), c.args);
        EXPECT_EQ (run.exitCode, 2);
        // The whole text is compared, so the refusal must be the only thing on standard error.
        EXPECT_EQ (run.err, "corvane: refusing to write into the input " + c.input + " through standard output\n");
        EXPECT_TRUE (ws.snapshot() == before) << "a file changed";
    }

    // corvane-lv2-render prints where it wrote, and refuses before it loads the bundle.
    if (juce::File (CORVANE_LV2_RENDER).existsAsFile())
    {
        const auto before = ws.snapshot();
        const auto run = ws.corvaneLv2RenderAppendingTo (ws.file ("a.wav"), { "--bundle", CORVANE_LV2_BUNDLE, a, b, "-o", ws.path ("out.wav") });
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_EQ (run.err, "corvane-lv2-render: refusing to write into the input " + a + " through standard output\n");
        EXPECT_TRUE (ws.snapshot() == before) << "corvane-lv2-render changed a file";
    }
}
} // namespace
