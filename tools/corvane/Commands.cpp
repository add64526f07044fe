#include "tools/corvane/Commands.h"

#include "tools/corvane/AlignRecord.h"
#include "tools/corvane/AudioFiles.h"
#include "tools/corvane/CommandLine.h"
#include "tools/corvane/InputFiles.h"
#include "tools/corvane/ProcessorDriver.h"
#include "tools/corvane/ReportPicture.h"
#include "tools/corvane/SoundFiles.h"
#include "tools/corvane/WindowAnalysis.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <vector>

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

    /** Where Align's three seconds begin, in samples of the pair; refuses a pair too short
        to align. */
    juce::Result startSample (const Invocation& inv, const MicSource& source, juce::int64& start)
    {
        if (source.length() < minimumAlignSeconds * source.sampleRate())
            return juce::Result::fail (inv.pathA + " is too short to align; Align needs at least " + juce::String (minimumAlignSeconds) + " s");
        const double seconds = inv.startSeconds.value_or (0.0);
        const double lengthSeconds = static_cast<double> (source.lengthOfA()) / source.sampleRate();
        if (seconds >= lengthSeconds)
            return juce::Result::fail ("--start " + juce::String::formatted ("%g", seconds) + " s is past the end of " + inv.pathA + ", which lasts " + juce::String (lengthSeconds, 2) + " s");
        start = static_cast<juce::int64> (std::floor (seconds * source.sampleRate()));
        return juce::Result::ok();
    }

    AlignRecord recordOf (const AlignOutcome& outcome, const juce::String& file, double sampleRate, const AlignRange& range)
    {
        AlignRecord record;
        record.file = file;
        record.rangeMs = range.correctionMs;
        record.ok = outcome.ok;
        record.sentence = outcome.sentence;
        record.offsetMs = outcome.offsetMs;
        record.flip = outcome.flip;
        record.clarity = outcome.clarity;
        record.rivalRatio = outcome.rivalRatio;
        record.rivalMs = outcome.rivalMs;
        record.coherence = outcome.coherence;
        record.measuredOffsetMs = outcome.measuredOffsetMs;
        record.decidedBy = outcome.decidedBy;
        record.margins = outcome.margins;
        record.bandPhase = outcome.bandPhase;
        record.sampleRate = sampleRate;
        return record;
    }

    /** Every window Align listened to for one B, in order, and the one reported. */
    struct WindowSearch
    {
        std::vector<AlignRecord> windows;
        size_t best = 0;                          ///< the accepted window of highest clarity; without one, the clearest refusal
        juce::Result report = juce::Result::ok(); ///< how writing its picture went, when one was asked for

        const AlignRecord& chosen() const { return windows[best]; }
    };

    /** A search that could not run: one record holding the error. */
    WindowSearch failedSearch (const juce::String& file, const juce::String& error, const AlignRange& range)
    {
        AlignRecord record;
        record.file = file;
        record.rangeMs = range.correctionMs;
        record.error = error;
        return { { record }, 0 };
    }

    /** Runs Align on the window --start pins, or else on every window of the pair, and
        leaves the chosen window's result applied. */
    WindowSearch searchWindows (const Invocation& inv, ProcessorDriver& driver, MicSource& source, const juce::String& file, juce::int64 pinnedStart)
    {
        const auto starts = inv.startSeconds.has_value() ? std::vector<juce::int64>{ pinnedStart } : alignWindowStarts (source.length(), source.sampleRate());
        std::vector<TorviAudioProcessor::AlignResult> results;
        if (auto r = analyseWindows (source, starts, inv.range, results); r.failed())
            return failedSearch (file, r.getErrorMessage(), inv.range);
        if (!inv.bandPhase)
            for (auto& result : results)
                if (result.ok && !result.bandPhase.empty())
                {
                    result.bandPhase = {};
                    result.message = AlignAnalysis::describe (result.offsetMs, result.flip, result.high);
                }

        // Each window's result is applied in turn, as Align applies a result to what the
        // one before left.
        WindowSearch search;
        for (size_t i = 0; i < starts.size(); ++i)
        {
            auto record = recordOf (driver.applyAnalysis (results[i]), file, source.sampleRate(), inv.range);
            record.startSeconds = static_cast<double> (starts[i]) / source.sampleRate();
            record.startDecimals = alignWindowStartDecimals (source.sampleRate());
            record.windowChosen = starts.size() > 1;
            search.windows.push_back (record);
        }

        // A result beats a refusal; then the clearer wins, the earlier on a tie.
        const auto better = [] (const AlignRecord& x, const AlignRecord& y)
        { return x.ok != y.ok ? x.ok : x.clarity > y.clarity; };
        for (size_t i = 1; i < search.windows.size(); ++i)
            if (better (search.windows[i], search.windows[search.best]))
                search.best = i;

        // Each window applied its own result; the processor keeps the chosen one's.
        if (const auto& chosen = search.chosen(); chosen.ok)
            driver.applyAlignResult (chosen.offsetMs, chosen.flip, chosen.bandPhase);
        return search;
    }

    /** The warning line when the results of the windows differ by more than a sample,
        naming the lowest and the highest offset, each at the first window that measured
        it, in the order they came; empty otherwise. */
    juce::String offsetMovesWarning (const WindowSearch& search)
    {
        std::vector<const AlignRecord*> accepted;
        for (const auto& window : search.windows)
            if (window.ok)
                accepted.push_back (&window);
        if (accepted.size() < 2)
            return {};

        const auto byOffset = [] (const auto* x, const auto* y)
        { return x->offsetMs < y->offsetMs; };
        const auto low = std::min_element (accepted.begin(), accepted.end(), byOffset);
        const auto high = std::max_element (accepted.begin(), accepted.end(), byOffset);
        const double oneSampleMs = 1000.0 / search.chosen().sampleRate;
        if (static_cast<double> ((*high)->offsetMs - (*low)->offsetMs) <= oneSampleMs)
            return {};
        return low < high ? offsetMovesLine (**low, **high) : offsetMovesLine (**high, **low);
    }

    /** What align prints for the chosen window: its lines, then the warning when the
        offset moves. */
    juce::String reportLines (const WindowSearch& search)
    {
        auto lines = resultLines (search.chosen());
        if (const auto warning = offsetMovesWarning (search); warning.isNotEmpty())
            lines << warning << "\n";
        return lines;
    }

    /** Measures one B (an empty path: A is stereo) against A; a failure to read or pair
        them is the search's one record, with its error. */
    WindowSearch measure (const Invocation& inv, const juce::String& pathB)
    {
        const auto file = pathB.isNotEmpty() ? pathB : inv.pathA;

        // Read as the windows are analysed, never whole: stems run for many minutes.
        std::unique_ptr<FileSource> source;
        auto result = FileSource::open (inv.pathA, pathB, source);
        juce::int64 start = 0;
        if (result.wasOk())
            result = startSample (inv, *source, start);
        if (result.failed())
            return failedSearch (file, result.getErrorMessage(), inv.range);

        const auto shape = source->shape();
        ProcessorDriver driver (shape);
        if (driver.status().failed())
            return failedSearch (file, driver.status().getErrorMessage(), inv.range);
        auto search = searchWindows (inv, driver, *source, file, start);
        if (inv.reportPath.isNotEmpty() && search.chosen().measured())
            search.report = writeReport (*source, search.chosen(), inv.scan ? search.windows : std::vector<AlignRecord>{}, inv.range, reportFileFor (inv.reportPath, pathB, inv.pathsB.size() > 1));
        return search;
    }

    /** Prints these lines, each after the file name when there are several B. */
    void printLines (const juce::String& lines, const juce::String& file, const Invocation& inv)
    {
        for (const auto& line : juce::StringArray::fromLines (lines.trimEnd()))
            std::cout << (inv.pathsB.size() > 1 ? file + ": " : juce::String()) << line << "\n";
        std::cout.flush();
    }

    /** Prints one B's search. A single B in text keeps its report together, refusals on
        standard error; several are each line after the file name, all on standard
        output. --scan prints every window, all on standard output. */
    void printSearch (const WindowSearch& search, const Invocation& inv)
    {
        const auto& record = search.chosen();
        if (!record.measured())
            std::cerr << "corvane: " << record.error << std::endl;

        if (inv.json)
        {
            if (inv.scan && record.measured())
            {
                for (size_t i = 0; i < search.windows.size(); ++i)
                {
                    auto window = search.windows[i];
                    window.chosen = i == search.best;
                    std::cout << toJsonLine (window) << "\n";
                }
            }
            else
            {
                std::cout << toJsonLine (record) << "\n";
            }
            std::cout.flush();
            return;
        }
        if (!record.measured())
            return;
        if (inv.scan)
        {
            juce::StringArray lines;
            for (const auto& window : search.windows)
                lines.add (scanLine (window));
            printLines (lines.joinIntoString ("\n"), record.file, inv);
            return;
        }
        if (inv.pathsB.size() <= 1)
        {
            (record.ok ? std::cout : std::cerr) << reportLines (search) << std::flush;
            return;
        }
        printLines (reportLines (search), record.file, inv);
    }

    /** Every file the command reads: nothing is written into them, by -o or through
        standard output. */
    std::vector<InputFile> inputsOf (const Invocation& inv)
    {
        juce::StringArray paths{ inv.pathA, inv.pathB, inv.settingsPath };
        paths.addArray (inv.pathsB);
        std::vector<InputFile> inputs;
        for (const auto& path : paths)
            if (path.isNotEmpty())
                inputs.push_back ({ resolve (path), path });
        return inputs;
    }

    int runAlign (const Invocation& inv)
    {
        if (auto r = checkStandardOutputIsNoInput (inputsOf (inv)); r.failed())
            return fail (r.getErrorMessage());

        std::unique_ptr<juce::AudioFormatReader> a;
        if (auto r = openMicFile (inv.pathA, a); r.failed())
            return fail (r.getErrorMessage());
        if (inv.reportPath.isNotEmpty())
            for (const auto& pathB : inv.pathsB.isEmpty() ? juce::StringArray ({ juce::String() }) : inv.pathsB)
                if (auto r = checkOutputIsNoInput (reportFileFor (inv.reportPath, pathB, inv.pathsB.size() > 1), inv.reportPath, inputsOf (inv)); r.failed())
                    return fail (r.getErrorMessage());

        // Every B is measured even when one before it fails; the worst outcome decides.
        int status = exitSuccess;
        const auto each = inv.pathsB.isEmpty() ? juce::StringArray ({ juce::String() }) : inv.pathsB;
        for (const auto& pathB : each)
        {
            const auto search = measure (inv, pathB);
            printSearch (search, inv);
            const auto& record = search.chosen();
            status = juce::jmax (status, !record.measured() ? int (exitUsage) : record.ok ? int (exitSuccess)
                                                                                          : int (exitNoResult));
            if (search.report.failed())
            {
                std::cerr << "corvane: " << search.report.getErrorMessage() << std::endl;
                status = exitUsage;
            }
        }
        return status;
    }

    /** The offset and polarity that a file of 'corvane align --json' lines holds for
        this render: its one line, or the line naming B (A without B). */
    juce::Result readSettings (const Invocation& inv, double sampleRate, BlendSettings& settings, BandPhase& correction)
    {
        const auto file = resolve (inv.settingsPath);
        if (!file.existsAsFile())
            return juce::Result::fail (inv.settingsPath + " does not exist or is not a file");

        // A line per B: a file far larger is no such output, and a device without end must
        // not be read until memory runs out.
        constexpr ssize_t maxSettingsBytes = 16 * 1024 * 1024;
        juce::FileInputStream in (file);
        juce::MemoryBlock bytes;
        if (in.failedToOpen())
            return juce::Result::fail ("cannot read " + inv.settingsPath);
        if (in.readIntoMemoryBlock (bytes, maxSettingsBytes + 1) > static_cast<size_t> (maxSettingsBytes))
            return juce::Result::fail (inv.settingsPath + " is too large to be the output of 'corvane align --json'");

        juce::StringArray lines;
        if (auto r = splitJsonLines (bytes, lines); r.failed())
            return juce::Result::fail (inv.settingsPath + " is " + r.getErrorMessage());
        const auto& measured = inv.pathB.isNotEmpty() ? inv.pathB : inv.pathA;

        // B's lines: one, or those of every window of a search, one of them marked chosen.
        std::vector<AlignRecord> forB;
        for (const auto& line : lines)
        {
            AlignRecord record;
            if (auto r = fromJsonLine (line, record); r.failed())
                return juce::Result::fail (inv.settingsPath + " is " + r.getErrorMessage());
            const bool names = record.file == measured || isSameExistingFile (resolve (record.file), resolve (measured));
            if (lines.size() == 1 || names)
                forB.push_back (record);
        }
        if (forB.empty())
            return juce::Result::fail (inv.settingsPath + " holds no line for " + measured);
        auto chosen = forB.cbegin();
        if (forB.size() > 1)
        {
            const auto marked = std::count_if (forB.cbegin(), forB.cend(), [] (const AlignRecord& r)
                                               { return r.chosen == true; });
            if (marked != 1)
                return juce::Result::fail (inv.settingsPath + " holds " + juce::String (forB.size()) + " lines for " + measured + " and marks " + (marked == 0 ? juce::String ("none") : juce::String (marked)) + " of them \"chosen\": keep the line of the window to render with");
            chosen = std::find_if (forB.cbegin(), forB.cend(), [] (const AlignRecord& r)
                                   { return r.chosen == true; });
        }
        if (!chosen->ok)
            return juce::Result::fail (inv.settingsPath + " holds no result for " + chosen->file + ": " + (chosen->measured() ? chosen->sentence : chosen->error));
        if (!juce::approximatelyEqual (chosen->sampleRate, sampleRate))
            return juce::Result::fail (inv.settingsPath + " was measured at " + juce::String::formatted ("%g", chosen->sampleRate) + " Hz but " + inv.pathA + " is at " + juce::String::formatted ("%g", sampleRate) + " Hz");
        if (std::abs (chosen->offsetMs) > inv.range.correctionMs)
            return juce::Result::fail (inv.settingsPath + " gives B an offset of " + juce::String (chosen->offsetMs, 2) + " ms, beyond the +/-" + juce::String::formatted ("%g", inv.range.correctionMs) + " ms range; render with --range " + juce::String (static_cast<int> (std::ceil (std::abs (chosen->offsetMs)))));

        settings.delayMs = chosen->offsetMs;
        settings.flip = chosen->flip;
        if (inv.bandPhase)
            correction = chosen->bandPhase;
        return juce::Result::ok();
    }

    bool toStandardOutput (const Invocation& inv) { return inv.pathOut == "-"; }

    /** Refuses early, before any work, what writing would refuse at the end. */
    juce::Result checkOutput (const Invocation& inv, const juce::File& out)
    {
        // Messages go to standard output too, so it is checked whatever -o says.
        const auto inputs = inputsOf (inv);
        if (auto r = checkStandardOutputIsNoInput (inputs); r.failed())
            return r;
        if (toStandardOutput (inv))
            return checkStandardOutput();
        if (auto r = checkOutputIsNoInput (out, inv.pathOut, inputs); r.failed())
            return r;
        return checkOutputFile (out, inv.pathOut, inv.force);
    }

    /** The warning line when A and B both carry a bext time reference and they lie
        further apart than the offset range in force; empty otherwise. */
    juce::String timeReferenceWarning (const Invocation& inv, const FileSource& source, double rangeMs)
    {
        const auto a = source.broadcastInfoOfA(), b = source.broadcastInfoOfB();
        if (!a.has_value() || !b.has_value())
            return {};
        const auto apartMs = (static_cast<double> (b->timeReference()) - static_cast<double> (a->timeReference())) * 1000.0 / source.sampleRate();
        if (std::abs (apartMs) <= rangeMs)
            return {};
        return "warning: " + inv.pathA + " and " + inv.pathB + " were not started together: their time references lie " + juce::String (std::abs (apartMs), 1) + " ms apart, beyond Corvane's +/-" + juce::String::formatted ("%g", rangeMs) + " ms; Align measures the offset from the audio, not from them";
    }

    int runRender (const Invocation& inv)
    {
        const auto out = resolve (inv.pathOut);
        if (auto r = checkOutput (inv, out); r.failed())
            return fail (r.getErrorMessage());

        // Read as the blend is made, never whole: recordings run for hours.
        std::unique_ptr<FileSource> source;
        if (auto r = FileSource::open (inv.pathA, inv.pathB, source); r.failed())
            return fail (r.getErrorMessage());
        const auto format = outputFormatOf (inv);
        if (format == OutputFormat::flac)
            if (auto r = checkFlacSampleRate (source->sampleRate()); r.failed())
                return fail (r.getErrorMessage());
        auto settings = inv.settings;
        BandPhase correction;
        if (inv.settingsPath.isNotEmpty())
            if (auto r = readSettings (inv, source->sampleRate(), settings, correction); r.failed())
                return fail (r.getErrorMessage());
        juce::int64 start = 0;
        if (inv.alignFirst)
            if (auto r = startSample (inv, *source, start); r.failed())
                return fail (r.getErrorMessage());

        const auto shape = source->shape();
        ProcessorDriver driver (shape);
        if (driver.status().failed())
            return fail (driver.status().getErrorMessage());
        // Settings first, so a bad value is reported before Align runs; Align's result
        // then sets the offset and polarity, which the settings leave alone.
        if (auto r = driver.apply (settings, inv.range.correctionMs); r.failed())
            return fail (r.getErrorMessage());
        // The settings' band phase goes with their offset and polarity, as Align sets them.
        if (!correction.empty())
            driver.applyAlignResult (static_cast<float> (*settings.delayMs), *settings.flip, correction);
        if (const auto warning = timeReferenceWarning (inv, *source, inv.range.correctionMs); warning.isNotEmpty())
            std::cerr << "corvane: " << warning << std::endl;
        // With the WAV on standard output, everything else goes to standard error.
        auto& messages = toStandardOutput (inv) ? std::cerr : std::cout;
        if (inv.alignFirst)
        {
            const auto search = searchWindows (inv, driver, *source, {}, start);
            if (!search.chosen().measured())
                return fail (search.chosen().error);
            (search.chosen().ok ? messages : std::cerr) << reportLines (search) << std::flush;
            if (!search.chosen().ok)
                return exitNoResult;
        }

        // A WAV keeps A's bext chunk: the blend starts where A does, so its time reference
        // still holds. FLAC has no place for it.
        const auto contents = [&] (const juce::File& into)
        {
            std::unique_ptr<MonoFileWriter> writer;
            const auto kind = format == OutputFormat::flac ? MonoFileFormat::flac24 : MonoFileFormat::floatWav;
            if (auto r = MonoFileWriter::create (into, kind, source->sampleRate(), source->lengthOfA(), source->broadcastInfoOfA(), writer); r.failed())
                return r;
            const auto read = [&] (juce::int64 position, int n, juce::AudioBuffer<float>& inputs)
            { return source->readBuses (position, n, inputs, driver.delayOfB()); };
            const auto write = [&] (const float* samples, int n)
            { return writer->write (samples, n); };
            if (auto r = driver.render (read, write); r.failed())
                return r;
            return writer->finish();
        };

        if (toStandardOutput (inv))
        {
            const auto written = writeStandardOutput (contents);
            return written.failed() ? fail (written.getErrorMessage()) : exitSuccess;
        }

        if (auto r = writeOutputFile (out, inv.pathOut, contents, inv.force); r.failed())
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
    // Memory that runs out (a machine with very little) is one line, never an abort.
    try
    {
        return runParsed (args);
    }
    catch (const std::bad_alloc&)
    {
        return fail ("not enough memory for these files");
    }
    // Nothing else is expected to escape; should something, it is one line, not an abort.
    catch (const std::exception& e)
    {
        return fail (juce::String ("stopped by an unexpected error: ") + juce::String::fromUTF8 (e.what()).upToFirstOccurrenceOf ("\n", false, false));
    }
}
} // namespace corvane
