#include "tools/corvane/Commands.h"

#include "tools/corvane/AlignRecord.h"
#include "tools/corvane/AudioFiles.h"
#include "tools/corvane/CommandLine.h"
#include "tools/corvane/ProcessorDriver.h"

#include <cmath>
#include <iostream>
#include <new>
#include <optional>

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

    juce::Result loadRecording (const juce::String& path, Recording& into)
    {
        if (auto r = readRecording (resolve (path), path, into); r.failed())
            return r;
        return checkChannels (into, path);
    }

    /** Pairs A with B (an empty path: none) at one length and one rate. */
    juce::Result pairUp (const Recording& a, const juce::String& pathA, const juce::String& pathB, MicPair& pair)
    {
        Recording b;
        if (pathB.isNotEmpty())
        {
            if (auto r = loadRecording (pathB, b); r.failed())
                return r;
            if (!juce::approximatelyEqual (a.sampleRate, b.sampleRate))
                return juce::Result::fail (pathA + " is at " + juce::String::formatted ("%g", a.sampleRate) + " Hz but " + pathB + " at " + juce::String::formatted ("%g", b.sampleRate) + " Hz; resample one of them first");
        }
        // Without B.wav the file must hold both microphones.
        else if (a.audio.getNumChannels() == 1)
        {
            return juce::Result::fail (pathA + " is mono and there is no B.wav; give B.wav, or a stereo file with A left and B right");
        }

        const int length = juce::jmax (a.audio.getNumSamples(), b.audio.getNumSamples());
        pair.track = padded (a, length);
        pair.sideChain = padded (b, length);
        pair.sampleRate = a.sampleRate;
        pair.lengthOfA = a.audio.getNumSamples();
        return juce::Result::ok();
    }

    /** Reads A and, when given, B into a pair of one length and one rate. */
    juce::Result loadPair (const Invocation& inv, MicPair& pair)
    {
        Recording a;
        if (auto r = loadRecording (inv.pathA, a); r.failed())
            return r;
        return pairUp (a, inv.pathA, inv.pathB, pair);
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

    AlignRecord recordOf (const AlignOutcome& outcome, const juce::String& file, double sampleRate)
    {
        AlignRecord record;
        record.file = file;
        record.ok = outcome.ok;
        record.sentence = outcome.sentence;
        record.offsetMs = outcome.offsetMs;
        record.flip = outcome.flip;
        record.clarity = outcome.clarity;
        record.rivalRatio = outcome.rivalRatio;
        record.rivalMs = outcome.rivalMs;
        record.sampleRate = sampleRate;
        return record;
    }

    /** Runs Align and reports it: on success the sentence and the measurement go to
        report; otherwise the sentence, and the clarity when there was a match to judge,
        go to standard error. */
    bool alignAndReport (ProcessorDriver& driver, int start, const MicPair& pair, std::ostream& report)
    {
        const auto record = recordOf (driver.align (start), {}, pair.sampleRate);
        (record.ok ? report : std::cerr) << resultLines (record) << std::flush;
        return record.ok;
    }

    /** Measures one B (an empty path: A is stereo) against A; a failure to read or pair
        them is the record's error. */
    AlignRecord measure (const Invocation& inv, const Recording& a, const juce::String& pathB)
    {
        AlignRecord record;
        record.file = pathB.isNotEmpty() ? pathB : inv.pathA;

        MicPair pair;
        auto result = pairUp (a, inv.pathA, pathB, pair);
        if (result.wasOk() && pair.length() < minimumAlignSeconds * pair.sampleRate)
            result = juce::Result::fail (inv.pathA + " is too short to align; Align needs at least " + juce::String (minimumAlignSeconds) + " s");
        int start = 0;
        if (result.wasOk())
            result = startSample (inv, pair, start);
        if (result.failed())
        {
            record.error = result.getErrorMessage();
            return record;
        }

        ProcessorDriver driver (pair);
        if (driver.status().failed())
        {
            record.error = driver.status().getErrorMessage();
            return record;
        }
        return recordOf (driver.align (start), record.file, pair.sampleRate);
    }

    /** Prints one record. A single B in text keeps the two-line report, refusals on
        standard error; several are each line after the file name, all on standard output. */
    void printRecord (const AlignRecord& record, const Invocation& inv)
    {
        if (!record.measured())
            std::cerr << "corvane: " << record.error << std::endl;

        if (inv.json)
        {
            std::cout << toJsonLine (record) << std::endl;
            return;
        }
        if (!record.measured())
            return;
        if (inv.pathsB.size() <= 1)
        {
            (record.ok ? std::cout : std::cerr) << resultLines (record) << std::flush;
            return;
        }
        for (const auto& line : juce::StringArray::fromLines (resultLines (record).trimEnd()))
            std::cout << record.file << ": " << line << "\n";
        std::cout.flush();
    }

    int runAlign (const Invocation& inv)
    {
        Recording a;
        if (auto r = loadRecording (inv.pathA, a); r.failed())
            return fail (r.getErrorMessage());

        // Every B is measured even when one before it fails; the worst outcome decides.
        int status = exitSuccess;
        const auto each = inv.pathsB.isEmpty() ? juce::StringArray ({ juce::String() }) : inv.pathsB;
        for (const auto& pathB : each)
        {
            const auto record = measure (inv, a, pathB);
            printRecord (record, inv);
            status = juce::jmax (status, !record.measured() ? int (exitUsage) : record.ok ? int (exitSuccess)
                                                                                          : int (exitNoResult));
        }
        return status;
    }

    /** The offset and polarity that a file of 'corvane align --json' lines holds for
        this render: its one line, or the line naming B (A without B). */
    juce::Result readSettings (const Invocation& inv, const MicPair& pair, BlendSettings& settings)
    {
        const auto file = resolve (inv.settingsPath);
        if (!file.existsAsFile())
            return juce::Result::fail (inv.settingsPath + " does not exist or is not a file");

        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        lines.removeEmptyStrings();
        const auto& measured = inv.pathB.isNotEmpty() ? inv.pathB : inv.pathA;

        std::optional<AlignRecord> chosen;
        for (const auto& line : lines)
        {
            AlignRecord record;
            if (auto r = fromJsonLine (line, record); r.failed())
                return juce::Result::fail (inv.settingsPath + " is " + r.getErrorMessage());
            const bool names = record.file == measured || isSameExistingFile (resolve (record.file), resolve (measured));
            if (lines.size() == 1 || names)
                chosen = record;
        }

        if (!chosen.has_value())
            return juce::Result::fail (inv.settingsPath + " holds no line for " + measured);
        if (!chosen->ok)
            return juce::Result::fail (inv.settingsPath + " holds no result for " + chosen->file + ": " + (chosen->measured() ? chosen->sentence : chosen->error));
        if (!juce::approximatelyEqual (chosen->sampleRate, pair.sampleRate))
            return juce::Result::fail (inv.settingsPath + " was measured at " + juce::String::formatted ("%g", chosen->sampleRate) + " Hz but " + inv.pathA + " is at " + juce::String::formatted ("%g", pair.sampleRate) + " Hz");

        settings.delayMs = chosen->offsetMs;
        settings.flip = chosen->flip;
        return juce::Result::ok();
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
        auto settings = inv.settings;
        if (inv.settingsPath.isNotEmpty())
            if (auto r = readSettings (inv, pair, settings); r.failed())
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
        if (auto r = driver.apply (settings); r.failed())
            return fail (r.getErrorMessage());
        // With the WAV on standard output, everything else goes to standard error.
        auto& messages = toStandardOutput (inv) ? std::cerr : std::cout;
        if (inv.alignFirst && !alignAndReport (driver, start, pair, messages))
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
            case Command::version:
                std::cout << "corvane " << JucePlugin_VersionString << std::endl;
                return exitSuccess;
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
