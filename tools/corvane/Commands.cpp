#include "tools/corvane/Commands.h"

#include "tools/corvane/AudioFiles.h"
#include "tools/corvane/CommandLine.h"
#include "tools/corvane/ProcessorDriver.h"

#include <cmath>
#include <iostream>
#include <new>

namespace corvane
{
namespace
{
    // Looping a shorter file fills Align's three seconds; one far shorter than the
    // +/-10 ms search range would repeat inside it and match itself.
    constexpr double minimumAlignSeconds = 0.1;

    int fail (const juce::String& message)
    {
        std::cerr << "corvane: " << message << std::endl;
        return exitUsage;
    }

    juce::File resolve (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

    juce::Result checkChannels (const Recording& r, const juce::String& name)
    {
        const int channels = r.audio.getNumChannels();
        if (channels > 2)
            return juce::Result::fail (name + " has " + juce::String (channels) + " channels; Corvane takes mono or stereo files");
        if (r.audio.getNumSamples() == 0)
            return juce::Result::fail (name + " holds no samples");
        return juce::Result::ok();
    }

    /** Copies r into a buffer of the given length, padded with silence. */
    juce::AudioBuffer<float> padded (const Recording& r, int length)
    {
        juce::AudioBuffer<float> out (r.audio.getNumChannels(), length);
        out.clear();
        for (int c = 0; c < r.audio.getNumChannels(); ++c)
            out.copyFrom (c, 0, r.audio, c, 0, r.audio.getNumSamples());
        return out;
    }

    /** Reads A and, when given, B into a pair of one length and one rate. */
    juce::Result loadPair (const Invocation& inv, MicPair& pair)
    {
        Recording a, b;
        if (auto r = readRecording (resolve (inv.pathA), inv.pathA, a); r.failed())
            return r;
        if (auto r = checkChannels (a, inv.pathA); r.failed())
            return r;

        const bool hasB = inv.pathB.isNotEmpty();
        if (hasB)
        {
            if (auto r = readRecording (resolve (inv.pathB), inv.pathB, b); r.failed())
                return r;
            if (auto r = checkChannels (b, inv.pathB); r.failed())
                return r;
            if (!juce::approximatelyEqual (a.sampleRate, b.sampleRate))
                return juce::Result::fail (inv.pathA + " is at " + juce::String::formatted ("%g", a.sampleRate) + " Hz but " + inv.pathB + " at " + juce::String::formatted ("%g", b.sampleRate) + " Hz; resample one of them first");
        }

        const int length = juce::jmax (a.audio.getNumSamples(), b.audio.getNumSamples());
        pair.track = padded (a, length);
        pair.sideChain = padded (b, length);
        pair.sampleRate = a.sampleRate;
        pair.lengthOfA = a.audio.getNumSamples();
        return juce::Result::ok();
    }

    /** Without B.wav the file must hold both microphones. */
    juce::Result checkSecondSource (const Invocation& inv, const MicPair& pair)
    {
        if (pair.sideChain.getNumChannels() == 0 && pair.track.getNumChannels() == 1)
            return juce::Result::fail (inv.pathA + " is mono and there is no B.wav; give B.wav, or a stereo file with A left and B right");
        return juce::Result::ok();
    }

    /** Where Align's three seconds begin, in samples of the pair. */
    juce::Result startSample (const Invocation& inv, const MicPair& pair, int& start)
    {
        const double seconds = inv.startSeconds.value_or (0.0);
        const double lengthSeconds = pair.lengthOfA / pair.sampleRate;
        if (seconds >= lengthSeconds)
            return juce::Result::fail ("--start " + juce::String::formatted ("%g", seconds) + " s is past the end of " + inv.pathA + ", which lasts " + juce::String (lengthSeconds, 2) + " s");
        start = static_cast<int> (std::floor (seconds * pair.sampleRate));
        return juce::Result::ok();
    }

    juce::String offsetLine (const AlignOutcome& outcome)
    {
        // The parameter sits on a 0.01 ms grid; keep a rounding residue from printing "-0.00".
        const float offset = std::abs (outcome.offsetMs) < 0.005f ? 0.0f : outcome.offsetMs;
        return "offset " + juce::String (offset, 2) + " ms, flip " + (outcome.flip ? "on" : "off") + ", clarity " + juce::String (outcome.clarity, 1);
    }

    /** Runs Align and reports it: on success the sentence and the measurement go to
        report; otherwise the sentence, and the clarity when there was a match to judge,
        go to standard error. */
    bool alignAndReport (ProcessorDriver& driver, int start, std::ostream& report)
    {
        const auto outcome = driver.align (start);
        if (!outcome.ok)
        {
            std::cerr << outcome.sentence << "\n";
            if (outcome.clarity > 0.0)
                std::cerr << "clarity " << juce::String (outcome.clarity, 1) << "\n";
            std::cerr.flush();
            return false;
        }
        report << outcome.sentence << "\n"
               << offsetLine (outcome) << std::endl;
        return true;
    }

    int runAlign (const Invocation& inv)
    {
        MicPair pair;
        if (auto r = loadPair (inv, pair); r.failed())
            return fail (r.getErrorMessage());
        if (auto r = checkSecondSource (inv, pair); r.failed())
            return fail (r.getErrorMessage());

        if (pair.length() < minimumAlignSeconds * pair.sampleRate)
            return fail (inv.pathA + " is too short to align; Align needs at least " + juce::String (minimumAlignSeconds) + " s");
        int start = 0;
        if (auto r = startSample (inv, pair, start); r.failed())
            return fail (r.getErrorMessage());

        ProcessorDriver driver (pair);
        if (driver.status().failed())
            return fail (driver.status().getErrorMessage());
        return alignAndReport (driver, start, std::cout) ? exitSuccess : exitNoResult;
    }

    bool toStandardOutput (const Invocation& inv) { return inv.pathOut == "-"; }

    /** Refuses early, before any work, what writing would refuse at the end. */
    juce::Result checkOutput (const Invocation& inv, const juce::File& out)
    {
        if (toStandardOutput (inv))
            return checkStandardOutput();
        for (const auto& input : { inv.pathA, inv.pathB })
            if (input.isNotEmpty() && isSameExistingFile (out, resolve (input)))
                return juce::Result::fail ("refusing to overwrite the input " + input + " with " + inv.pathOut);
        return checkOutputFile (out, inv.pathOut, inv.force);
    }

    int runRender (const Invocation& inv)
    {
        const auto out = resolve (inv.pathOut);
        if (auto r = checkOutput (inv, out); r.failed())
            return fail (r.getErrorMessage());

        MicPair pair;
        if (auto r = loadPair (inv, pair); r.failed())
            return fail (r.getErrorMessage());
        if (auto r = checkSecondSource (inv, pair); r.failed())
            return fail (r.getErrorMessage());
        int start = 0;
        if (inv.alignFirst)
            if (auto r = startSample (inv, pair, start); r.failed())
                return fail (r.getErrorMessage());

        ProcessorDriver driver (pair);
        if (driver.status().failed())
            return fail (driver.status().getErrorMessage());
        // Settings first, so a bad value is reported before Align runs; Align's result
        // then sets the offset and polarity, which the settings leave alone.
        if (auto r = driver.apply (inv.settings); r.failed())
            return fail (r.getErrorMessage());
        // With the WAV on standard output, everything else goes to standard error.
        auto& messages = toStandardOutput (inv) ? std::cerr : std::cout;
        if (inv.alignFirst && !alignAndReport (driver, start, messages))
            return exitNoResult;

        const auto blend = driver.render();
        juce::MemoryBlock wav;
        if (auto r = encodeMonoFloatWav (blend.data(), static_cast<int> (blend.size()), pair.sampleRate, wav); r.failed())
            return fail (r.getErrorMessage());

        if (toStandardOutput (inv))
        {
            const auto written = writeStandardOutput (wav);
            return written.failed() ? fail (written.getErrorMessage()) : exitSuccess;
        }

        if (auto r = writeOutputFile (out, inv.pathOut, wav, inv.force); r.failed())
            return fail (r.getErrorMessage());
        messages << "Wrote " << inv.pathOut << std::endl;
        return exitSuccess;
    }

    int runParsed (const juce::StringArray& args)
    {
        const auto parsed = parseCommandLine (args);
        if (parsed.error.isNotEmpty())
            return fail (parsed.error);

        const auto& inv = parsed.invocation;
        switch (inv.command)
        {
            case Command::align:
                return runAlign (inv);
            case Command::render:
                return runRender (inv);
            case Command::help:
                break;
        }

        std::cout << helpText (inv.helpTopic);
        return exitSuccess;
    }
} // namespace

int runCommandLine (const juce::StringArray& args)
{
    // Files are read whole: one too large for this machine is refused, never an abort.
    try
    {
        return runParsed (args);
    }
    catch (const std::bad_alloc&)
    {
        return fail ("not enough memory for these files");
    }
}
} // namespace corvane
