// How 'corvane' refuses: exit status, the one line it prints, and that it leaves every
// file as it was.

#include "tests/cli/CliSupport.h"
#include "tests/helpers/TestSoundFiles.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace
{
namespace sig = corvane::signals;
using corvane::cli::Workspace;

/** Arguments with "@name" standing for the workspace file name. */
std::vector<std::string> expand (const Workspace& ws, const std::vector<std::string>& args)
{
    // An '@' counts only as the first character: "@sub/../a.wav" becomes a workspace path with its
    // detour kept, while "/dev/zero" and "--start=-1" pass through unchanged.
    std::vector<std::string> out;
    for (const auto& a : args)
        out.push_back (a.rfind ('@', 0) == 0 ? ws.path (a.substr (1)) : a);
    return out;
}

// Appends the low byte first: 16 with size 2 gives 0x10 0x00. The size may be at most 4, since
// shifting a 32-bit value by 32 or more is undefined.
void appendLittleEndian (std::string& bytes, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char> ((value >> (8 * i)) & 0xff);
}

/** A 16-bit WAV of four frames of silence whose header claims this rate (the header's 32
    bits, so any value fits). */
std::string wavClaimingRate (std::uint16_t channels, std::uint32_t rate)
{
    // Holds what follows the RIFF size field, because that field counts exactly these bytes. It
    // can be filled in once the body is complete.
    std::string body = "WAVEfmt ";
    // The length of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 bytes. Adding a field
    // means changing this number.
    appendLittleEndian (body, 16, 4);
    appendLittleEndian (body, 1, 2); // integer samples
    appendLittleEndian (body, channels, 2);
    appendLittleEndian (body, rate, 4);
    // For 2147483647 Hz in stereo the product is 8589934588, which wraps to 4294967292. Unsigned
    // arithmetic makes that wrap well defined.
    appendLittleEndian (body, rate * 2u * channels, 4); // bytes per second, wrapping as a writer's would
    // Bytes per frame, two for each channel.
    appendLittleEndian (body, 2u * channels, 2);
    appendLittleEndian (body, 16, 2);
    body += "data";
    // Four frames of two bytes per channel: 16 bytes in stereo and 8 in mono. The zeros appended
    // next must have the same length, or the file would be damaged in a way the rate cases do not
    // intend.
    appendLittleEndian (body, 8u * channels, 4);
    body.append (8u * channels, '\0');

    std::string wav = "RIFF";
    // In stereo the body has 52 bytes, and the 8 bytes of "RIFF" and this size bring the file to
    // 60.
    appendLittleEndian (wav, static_cast<std::uint32_t> (body.size()), 4);
    return wav + body;
}

/** Mono a.wav and b.wav of one source at 48 kHz, b44.wav at 44.1 kHz, a silent quiet.wav,
    a stereo ab.wav, its settings in ab.jsonl, a text file named notes.wav, a link to b.wav,
    files at rates Corvane does not run at, and damaged files (deep.jsonl among them). */
void writeInputs (const Workspace& ws)
{
    auto source = sig::drumHits (48000.0, 1.0, 4.0, 3);
    sig::normalise (source, 0.5f);
    corvane::cli::writeWav (ws.file ("a.wav"), { source }, 48000.0);
    corvane::cli::writeWav (ws.file ("b.wav"), { sig::fractionalDelay (source, 10.0) }, 48000.0);
    corvane::cli::writeWav (ws.file ("b44.wav"), { source }, 44100.0);
    corvane::cli::writeWav (ws.file ("quiet.wav"), { sig::Signal (source.size()) }, 48000.0);
    corvane::cli::writeWav (ws.file ("ab.wav"), { source, source }, 48000.0);
    corvane::cli::writeWav (ws.file ("short.wav"), { sig::Signal (source.begin(), source.begin() + 2400) }, 48000.0);
    // 6 ms of noise: far shorter than Align's search range, so its loop would match itself.
    const auto tiny = sig::whiteNoise (288, 0.2f, 5);
    corvane::cli::writeWav (ws.file ("tiny.wav"), { tiny, tiny }, 48000.0);
    ws.file ("deep.jsonl").replaceWithText (juce::String::repeatedString ("[", 100000) + "\n");
    ws.file ("ab.jsonl").replaceWithText ("{\"file\": \"" + ws.file ("ab.wav").getFullPathName() + "\", \"sentence\": \"Already aligned (confidence high)\", \"ok\": true, \"offset_ms\": 0.0, \"flip\": false, \"clarity\": 30.0, \"sample_rate\": 48000, \"error\": null}\n");

    // Rates just outside the range, and a 60-byte stereo file claiming 2147483647 Hz, which
    // would make the latency 21 million samples.
    corvane::cli::writeWav (ws.file ("slow.wav"), { source }, 7999.0);
    corvane::cli::writeWav (ws.file ("fast.wav"), { source }, 768001.0);
    for (const auto& [name, channels] : { std::pair ("hugerate.wav", 2), std::pair ("hugerate-mono.wav", 1) })
    {
        const auto wav = wavClaimingRate ((std::uint16_t) channels, 2147483647u);
        ASSERT_TRUE (ws.file (name).replaceWithData (wav.data(), wav.size()));
    }
    ws.file ("notes.wav").replaceWithText ("Take 3: snare top and bottom.\n");
    // An audio format libsndfile reads but the tools do not take.
    ASSERT_TRUE (corvane::testfiles::writeSoundFile (ws.path ("sun.wav"), { source }, 48000, SF_FORMAT_AU | SF_FORMAT_PCM_16));

    // More channels than Corvane takes, within what libsndfile reads and beyond: a channel
    // count is reported as the header states it, never as a negative number read unsigned.
    for (const auto& [name, channels] : { std::pair ("three.wav", 3), std::pair ("many.wav", 1000), std::pair ("wide.wav", 65535) })
    {
        const auto wav = wavClaimingRate ((std::uint16_t) channels, 48000u);
        ASSERT_TRUE (ws.file (name).replaceWithData (wav.data(), wav.size()));
    }

    // single.jsonl: a string in single quotes, which the JSON parser takes, holding a
    // million ']', then a million '[': counted as brackets, they cancel out.
    // latin1.jsonl: a line of align's with a file name in Latin-1, cut after the first
    // byte of what reads as a four-byte UTF-8 sequence.
    const std::string latin1 ("{\"file\": \"caf\xe9.wav\", \"ok\": false}\n{\"file\": \"\xf1");
    ASSERT_TRUE (ws.file ("latin1.jsonl").replaceWithData (latin1.data(), latin1.size()));
    // rate.jsonl: a result whose rate lies past an integer's range, which the JSON parser
    // reads as a negative one.
    ws.file ("rate.jsonl").replaceWithText ("{\"file\": \"" + ws.file ("ab.wav").getFullPathName() + "\", \"ok\": true, \"offset_ms\": -0.73, \"flip\": true, \"sample_rate\": 480004444444444444444444444444444444444444444444444444444444444444444444444}\n");
    ws.file ("single.jsonl").replaceWithText ("{\"file\": '" + juce::String::repeatedString ("]", 1000000) + "', \"ok\": true, \"a\": " + juce::String::repeatedString ("[", 1000000) + "\n");
    ws.file ("sub").createDirectory();
    ASSERT_TRUE (ws.file ("b.wav").createSymbolicLink (ws.file ("link-to-b.wav"), false));
    ASSERT_TRUE (ws.file ("quiet.wav").createSymbolicLink (ws.file ("link-to-quiet.wav"), false));

    // cut.wav: a second of audio cut off 10 ms before its end, as by a full disk.
    corvane::cli::writeWav (ws.file ("whole.wav"), { source }, 48000.0);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (ws.file ("whole.wav").loadFileAsData (bytes));
    ASSERT_TRUE (ws.file ("cut.wav").replaceWithData (bytes.getData(), bytes.getSize() - 480 * 4));

    // huge.wav: the whole file, but its header claims almost 4 GB of float samples.
    ASSERT_TRUE (ws.file ("whole.wav").deleteFile());
    auto* data = static_cast<char*> (bytes.getData());
    size_t chunk = 12;
    while (chunk + 8 <= bytes.getSize() && std::memcmp (data + chunk, "data", 4) != 0)
        chunk += 8 + juce::ByteOrder::littleEndianInt (data + chunk + 4);
    ASSERT_LT (chunk + 8, bytes.getSize());
    const unsigned char claimed[] = { 0xc0, 0xff, 0xff, 0xff }; // 0xffffffc0, little-endian
    std::memcpy (data + chunk + 4, claimed, 4);
    ASSERT_TRUE (ws.file ("huge.wav").replaceWithData (bytes.getData(), bytes.getSize()));

    // bits.wav: 69 bytes whose header gives 50433 channels of samples 2048 bits wide, which
    // a reader takes for samples of 0 bits.
    const std::string bits ("RIFF\x3c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\xc5\0\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0data\x18\0\0\0"
                            "\x80\x9d\xb8\xce\xdd\xe3\xe1\xd6\xc3\xaa\x8e\x71\x54\x3c\x29\x1f\x1d\x24\x33\x49\x65\x81\x9f\xb9",
                            69);
    ASSERT_TRUE (ws.file ("bits.wav").replaceWithData (bits.data(), bits.size()));

    // channels.wav: a.wav with 50433 channels in its header, which a reader of signed
    // numbers takes for a negative count.
    juce::MemoryBlock a;
    ASSERT_TRUE (ws.file ("a.wav").loadFileAsData (a));
    auto* wav = static_cast<unsigned char*> (a.getData());
    size_t fmt = 12;
    while (fmt + 12 <= a.getSize() && std::memcmp (wav + fmt, "fmt ", 4) != 0)
        fmt += 8 + juce::ByteOrder::littleEndianInt (wav + fmt + 4);
    ASSERT_LT (fmt + 12, a.getSize());
    wav[fmt + 10] = 0x01;
    wav[fmt + 11] = 0xc5;
    ASSERT_TRUE (ws.file ("channels.wav").replaceWithData (a.getData(), a.getSize()));

    // frames.aiff: 38 bytes whose header claims 0xff5e0010 frames, a negative count to a
    // reader of signed numbers.
    const std::string frames ("FORM\0\0\0\x6e"
                              "AIFFCOMM\0\0\0\x12\0\x02\xff\x5e\0\x10\0\x10\x40\x0e\xbb\x80\0\0\0\0\xd2\xd9",
                              38);
    ASSERT_TRUE (ws.file ("frames.aiff").replaceWithData (frames.data(), frames.size()));

    // before.aiff: 52 bytes of a stereo AIFF claiming 43 frames, whose data offset
    // 0xffffff35 reads as -203 and puts the sound data before the start of the file.
    const std::string before ("FORM\0\0\0\x2c"
                              "AIFFCOMM\0\0\0\x12\0\x02\0\0\0\x2b\0\x10\x40\x0e\xbb\x80\0\0\0\0\0\0"
                              "SSND\0\0\0\xac\xff\xff\xff\x35\0\0",
                              52);
    ASSERT_TRUE (ws.file ("before.aiff").replaceWithData (before.data(), before.size()));
}

// One command line that must fail, with the status and the message it must fail with.
struct Refusal
{
    // Appears in failure output only, to tell which case went wrong.
    const char* name;
    // May use the "@name" form; expand turns it into workspace paths just before the run.
    std::vector<std::string> args;
    // 2 for a command or file that cannot be used, 1 when the files were fine but Align could not
    // measure them. It also decides how message is compared.
    int exitCode;
    std::string message; // part of the "corvane: ..." line, or Align's whole sentence
};

TEST (CliErrors, RefusalsExitWithOneLineAndTouchNoFile)
{
    const std::string bSilent = "Mic B is silent. Check the side chain, or the right channel of a stereo track.";
    const Refusal cases[] = {
        { "no command", {}, 2, "missing command" },
        { "unknown command", { "mix", "@a.wav" }, 2, "unknown command 'mix'" },
        { "missing file", { "align", "@a.wav", "@gone.wav" }, 2, "gone.wav does not exist" },
        { "align without files", { "align" }, 2, "align: expected A.wav [B.wav]" },
        { "render without OUT", { "render", "@a.wav" }, 2, "render: expected A.wav [B.wav] -o OUT.wav" },
        // The older form, whose last path was the output: B must not be taken for it.
        { "render with a stereo file and B, no -o", { "render", "@ab.wav", "@b.wav" }, 2, "render: expected A.wav [B.wav] -o OUT.wav" },
        { "render with OUT as a bare path", { "render", "@a.wav", "@b.wav", "@out.wav" }, 2, "render: expected A.wav [B.wav] -o OUT.wav" },
        { "-o without a name", { "render", "@a.wav", "@b.wav", "-o" }, 2, "render: -o needs a file name" },
        { "-o twice", { "render", "@a.wav", "@b.wav", "-o", "@out.wav", "-o", "@out2.wav" }, 2, "render: -o is given twice" },
        { "OUT exists", { "render", "@a.wav", "@b.wav", "-o", "@quiet.wav" }, 2, "quiet.wav exists; add --force to replace it" },
        { "OUT is a link to an existing file", { "render", "@ab.wav", "-o", "@link-to-quiet.wav" }, 2, "link-to-quiet.wav exists; add --force" },
        { "mismatched rates", { "align", "@a.wav", "@b44.wav" }, 2, "a.wav is at 48000 Hz but " },
        { "not an audio file", { "render", "@notes.wav", "@b.wav", "-o", "@out.wav" }, 2, "notes.wav is not a WAV, AIFF, FLAC, Ogg Vorbis, Wave64, RF64 or CAF file" },
        { "a format the tools do not take", { "align", "@a.wav", "@sun.wav" }, 2, "sun.wav is a file of the format AU (Sun/NeXT); Corvane reads WAV, AIFF, FLAC, Ogg Vorbis, Wave64, RF64 or CAF files" },
        { "three channels", { "align", "@three.wav" }, 2, "three.wav has 3 channels; Corvane takes mono or stereo files" },
        { "a thousand channels", { "render", "@many.wav", "-o", "@out.wav" }, 2, "many.wav has 1000 channels; Corvane takes mono or stereo files" },
        { "65535 channels", { "align", "@a.wav", "@wide.wav" }, 2, "wide.wav cannot be read: too many channels specified" },
        { "a folder as input", { "align", "@sub", "@b.wav" }, 2, "sub is a folder" },
        { "too short to align", { "align", "@short.wav", "@short.wav" }, 2, "short.wav is too short to align" },
        { "too short to align, rendered", { "render", "@tiny.wav", "-o", "@out.wav", "--align" }, 2, "tiny.wav is too short to align; Align needs at least 0.1 s" },
        { "a rate of 2147483647 Hz, rendered with --align", { "render", "@hugerate.wav", "-o", "@out.wav", "--align" }, 2, "hugerate.wav is at 2147483647 Hz; Corvane takes sample rates from 8000 to 768000 Hz" },
        { "a rate of 2147483647 Hz, rendered", { "render", "@hugerate.wav", "-o", "@out.wav" }, 2, "hugerate.wav is at 2147483647 Hz; Corvane takes sample rates from 8000 to 768000 Hz" },
        { "a rate of 2147483647 Hz, aligned", { "align", "@hugerate.wav" }, 2, "hugerate.wav is at 2147483647 Hz; Corvane takes sample rates from 8000 to 768000 Hz" },
        { "a rate just below 8 kHz", { "align", "@a.wav", "@slow.wav" }, 2, "slow.wav is at 7999 Hz; Corvane takes sample rates from 8000 to 768000 Hz" },
        { "a rate just above 768 kHz", { "render", "@fast.wav", "@fast.wav", "-o", "@out.wav" }, 2, "fast.wav is at 768001 Hz; Corvane takes sample rates from 8000 to 768000 Hz" },
        { "a header libsndfile cannot make sense of", { "align", "@bits.wav", "@b.wav" }, 2, "bits.wav cannot be read: error in WAV file. No 'data' chunk marker" },
        { "a header claiming 50433 channels", { "align", "@channels.wav", "@b.wav" }, 2, "channels.wav cannot be read: too many channels specified" },
        { "a header claiming 4284350480 frames", { "align", "@frames.aiff", "@b.wav" }, 2, "frames.aiff cannot be read: unspecified internal error" },
        { "a header putting the data before the file", { "align", "@before.aiff", "@b.wav" }, 2, "before.aiff holds no samples" },
        { "OUT is A, spelt differently", { "render", "@a.wav", "@b.wav", "-o", "@sub/../a.wav", "--force" }, 2, "refusing to overwrite the input " },
        { "OUT is B through a link", { "render", "@a.wav", "@b.wav", "-o", "@link-to-b.wav", "--force" }, 2, "refusing to overwrite the input " },
        { "OUT is the stereo input", { "render", "@ab.wav", "-o", "@ab.wav", "--align", "--force" }, 2, "refusing to overwrite the input " },
        { "settings nested 100000 deep", { "render", "@ab.wav", "--settings", "@deep.jsonl", "-o", "@out.wav" }, 2, "deep.jsonl is not a line of 'corvane align --json'" },
        { "settings not in UTF-8", { "render", "@ab.wav", "--settings", "@latin1.jsonl", "-o", "@out.wav" }, 2, "latin1.jsonl is not text in UTF-8" },
        { "settings of a result at a rate past an integer's range", { "render", "@ab.wav", "--settings", "@rate.jsonl", "-o", "@out.wav" }, 2, "rate.jsonl is not a line of 'corvane align --json': a result needs \"offset_ms\", \"flip\" and \"sample_rate\"" },
        { "settings nested a million deep after a single-quoted string", { "render", "@ab.wav", "--settings", "@single.jsonl", "-o", "@out.wav" }, 2, "single.jsonl is not a line of 'corvane align --json'" },
        { "settings without end", { "render", "@ab.wav", "--settings", "/dev/zero", "-o", "@out.wav" }, 2, "/dev/zero is too large to be the output of 'corvane align --json'" },
        { "OUT is the settings file", { "render", "@ab.wav", "--settings", "@ab.jsonl", "-o", "@ab.jsonl", "--force" }, 2, "refusing to overwrite the input " },
        { "OUT is a folder", { "render", "@a.wav", "@b.wav", "-o", "@sub", "--force" }, 2, "sub is a folder" },
        { "OUT's folder is missing", { "render", "@a.wav", "@b.wav", "-o", "@nowhere/out.wav" }, 2, "cannot write " },
        { "render mono A alone", { "render", "@a.wav", "-o", "@out.wav" }, 2, "a.wav is mono and there is no B.wav; give B.wav, or a stereo file with A left and B right" },
        { "align on mono A alone", { "align", "@a.wav" }, 2, "a.wav is mono and there is no B.wav; give B.wav, or a stereo file with A left and B right" },
        { "not a number", { "render", "@a.wav", "@b.wav", "-o", "@out.wav", "--tilt", "loud" }, 2, "render: --tilt needs a number, not 'loud'" },
        { "missing value", { "render", "@a.wav", "@b.wav", "-o", "@out.wav", "--in-gain" }, 2, "render: --in-gain needs a number" },
        { "out of range", { "render", "@a.wav", "@b.wav", "-o", "@out.wav", "--delay-ms", "12" }, 2, "--delay-ms must lie between -10 and 10, not 12" },
        { "out of a wider range", { "render", "@a.wav", "@b.wav", "-o", "@out.wav", "--delay-ms", "-20.5", "--range", "20" }, 2, "--delay-ms must lie between -20 and 20, not -20.5" },
        { "--range below the plug-in's", { "align", "@a.wav", "@b.wav", "--range", "9.9" }, 2, "align: --range needs a number of ms from 10 to 100, not '9.9'" },
        { "--range too wide", { "render", "@a.wav", "@b.wav", "-o", "@out.wav", "--range=100.5" }, 2, "render: --range needs a number of ms from 10 to 100, not '100.5'" },
        { "--range not a number", { "align", "@a.wav", "@b.wav", "--range", "wide" }, 2, "align: --range needs a number of ms from 10 to 100, not 'wide'" },
        { "beyond a float's range", { "render", "@a.wav", "@b.wav", "-o", "@out.wav", "--tilt", "1e300" }, 2, "--tilt must lie between -100 and 100, not 1e+300" },
        { "beyond a float's range, below", { "render", "@a.wav", "@b.wav", "-o", "@out.wav", "--out-gain=-3.5e38" }, 2, "--out-gain must lie between -24 and 12, not -3.5e+38" },
        { "unknown law", { "render", "@a.wav", "@b.wav", "-o", "@out.wav", "--law", "log" }, 2, "render: --law is linear or equal-power" },
        { "unknown option", { "render", "@a.wav", "@b.wav", "-o", "@out.wav", "--wet" }, 2, "render: unknown option --wet" },
        { "align and a fixed offset", { "render", "@a.wav", "@b.wav", "-o", "@out.wav", "--align", "--delay-ms", "1" }, 2, "render: --align measures" },
        { "--start without --align", { "render", "@a.wav", "@b.wav", "-o", "@out.wav", "--start", "1" }, 2, "render: --start chooses what --align listens to; add --align" },
        { "--start not a number", { "align", "@a.wav", "@b.wav", "--start", "end" }, 2, "align: --start needs a number of seconds, not 'end'" },
        { "--start before the file", { "align", "@a.wav", "@b.wav", "--start=-1" }, 2, "align: --start counts seconds from the beginning of the file: 0 or more, not '-1'" },
        { "--start past the end", { "align", "@a.wav", "@b.wav", "--start", "1.5" }, 2, "--start 1.5 s is past the end of " },
        { "--scan with --start", { "align", "@a.wav", "@b.wav", "--scan", "--start", "0" }, 2, "align: --scan measures every window; leave out --start" },
        { "--scan with a value", { "align", "@a.wav", "@b.wav", "--scan=yes" }, 2, "align: --scan takes no value" },
        { "--start past the end, rendered", { "render", "@a.wav", "@b.wav", "-o", "@out.wav", "--align", "--start", "1" }, 2, "--start 1 s is past the end of " },
        { "unknown align option", { "align", "@a.wav", "@b.wav", "--fast" }, 2, "align: unknown option --fast" },
        { "align on a silent B", { "align", "@a.wav", "@quiet.wav" }, 1, bSilent },
        { "render --align on a silent B", { "render", "@a.wav", "@quiet.wav", "-o", "@out.wav", "--align" }, 1, bSilent },
        { "align on a silent A and a silent B", { "align", "@quiet.wav", "@quiet.wav" }, 1, "Signal too quiet. Play the source while aligning." },
    };

    const Workspace ws;
    writeInputs (ws);
    const auto before = ws.snapshot();

    for (const auto& c : cases)
    {
        const auto run = ws.corvane (expand (ws, c.args));
        EXPECT_EQ (run.exitCode, c.exitCode) << c.name << ": " << run.err;
        if (c.exitCode == 1)
            EXPECT_EQ (run.err, c.message + "\n") << c.name;
        else
            EXPECT_TRUE (run.err.rfind ("corvane: ", 0) == 0 && run.err.find (c.message) != std::string::npos
                         && std::count (run.err.begin(), run.err.end(), '\n') == 1)
                << c.name << ": " << run.err;
        // The tool speaks of files; tracks and side chains are the plug-in's words, but for
        // the one sentence both share about a silent B.
        if (c.message != bSilent)
        {
            EXPECT_EQ (run.err.find ("side chain"), std::string::npos) << c.name << ": " << run.err;
            EXPECT_EQ (run.err.find ("track"), std::string::npos) << c.name << ": " << run.err;
        }
        EXPECT_EQ (run.out, "") << c.name;
        EXPECT_TRUE (ws.snapshot() == before) << c.name << " changed a file";
    }
}

// Holds the LV2 renderer to the same limits and the same wording as the main program, using files
// just outside the range and one far beyond it.
TEST (CliErrors, Lv2RenderRefusesRatesCorvaneDoesNotRunAt)
{
    // The sanitizer builds build no corvane-lv2-render (tests/cli/CMakeLists.txt).
    if (!juce::File (CORVANE_LV2_RENDER).existsAsFile())
        GTEST_SKIP() << "corvane-lv2-render is not built here";

    const Workspace ws;
    writeInputs (ws);
    const auto before = ws.snapshot();
    const std::pair<const char*, const char*> cases[] = {
        { "hugerate-mono.wav", "hugerate-mono.wav is at 2147483647 Hz; Corvane takes sample rates from 8000 to 768000 Hz" },
        { "slow.wav", "slow.wav is at 7999 Hz; Corvane takes sample rates from 8000 to 768000 Hz" },
        { "fast.wav", "fast.wav is at 768001 Hz; Corvane takes sample rates from 8000 to 768000 Hz" },
    };

    for (const auto& [name, message] : cases)
    {
        // The same file serves as A and B, so the two rates agree and the range is what gets
        // refused. Paths are built directly here, without the "@name" form.
        const auto run = ws.corvaneLv2Render ({ "--bundle", CORVANE_LV2_BUNDLE, ws.path (name), ws.path (name), "-o", ws.path ("out.wav") });
        EXPECT_EQ (run.exitCode, 2) << name << ": " << run.err;
        // The same shape as the refusals above, one line and a prefix, but the prefix is this
        // program's own name.
        EXPECT_TRUE (run.err.rfind ("corvane-lv2-render: ", 0) == 0 && run.err.find (message) != std::string::npos
                     && std::count (run.err.begin(), run.err.end(), '\n') == 1)
            << name << ": " << run.err;
        EXPECT_EQ (run.out, "") << name;
        EXPECT_TRUE (ws.snapshot() == before) << name << " changed a file";
    }
}

// Help can be asked for as a command, as an option and after a command. Each form must print the
// matching usage on standard output and succeed.
TEST (CliErrors, HelpForTheProgramAndEachCommand)
{
    const Workspace ws;
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        { { "--help" }, "usage: corvane <command>" },
        { { "help" }, "usage: corvane <command>" },
        { { "align", "--help" }, "usage: corvane align A.wav [B.wav] [--start SECONDS]" },
        { { "help", "align" }, "usage: corvane align A.wav [B.wav] [--start SECONDS]" },
        { { "render", "-h" }, "usage: corvane render A.wav [B.wav] -o OUT.wav [options]" },
        { { "render", "@a.wav", "--help" }, "usage: corvane render A.wav [B.wav] -o OUT.wav [options]" },
    };

    // No inputs are written for this test, so "@a.wav" names a file that does not exist: with
    // --help present, render must answer before it looks for its inputs.
    for (const auto& [args, start] : cases)
    {
        const auto run = ws.corvane (expand (ws, args));
        EXPECT_EQ (run.exitCode, 0) << start;
        // Checks just how the text begins, so the rest of the help can change freely.
        EXPECT_EQ (run.out.rfind (start, 0), 0u) << run.out;
        EXPECT_EQ (run.err, "");
    }
}
} // namespace
