/*
 * Turns the argument list into an Invocation or an error message, and holds the help texts.
 * parseCommandLine looks at the first argument and hands over to parseAlign or parseRender, which
 * walk the rest with an ArgumentCursor, collecting bare arguments as paths and options into the
 * Invocation. The helpers for single options return an error text, empty for success, and the
 * subcommand parser puts its own name in front. Conflicts between options are checked only after
 * the walk, so their order on the command line does not matter. No file is touched here: paths are
 * stored as text.
 */
#include "tools/corvane/CommandLine.h"

#include <cmath>
#include <cstdlib>

namespace corvane
{
namespace
{
    bool isHelpFlag (const juce::String& arg) { return arg == "--help" || arg == "-h"; }

    // Builds a fresh result, so whatever was gathered before the help flag is dropped.
    ParseResult helpAbout (Command topic)
    {
        ParseResult result;
        result.invocation.helpTopic = topic;
        return result;
    }

    // Accepts the text only when all of it, apart from surrounding blanks, is one finite number:
    // "1.5" and " -3 " pass, while "1.5x", "nan" and the empty text fail. On failure value keeps
    // what it held.
    bool parseNumber (const juce::String& text, double& value)
    {
        const auto utf8 = text.trim().toStdString();
        if (utf8.empty())
            return false;
        char* end = nullptr;
        const double parsed = std::strtod (utf8.c_str(), &end);
        // The end pointer must land on the end of the text, which rejects trailing characters and
        // also text with no number at all, where it stays at the start. isfinite catches "inf" and
        // overflow such as "1e999", which strtod turns into infinity.
        if (end != utf8.c_str() + utf8.size() || !std::isfinite (parsed))
            return false;
        value = parsed;
        return true;
    }

    /** An option, as opposed to a path; a lone "-" is a path (standard output for -o). */
    bool isOption (const juce::String& arg) { return arg.startsWithChar ('-') && arg.length() > 1; }

    // The tail of an error message, such as ", not 'abc'". With no value at all it is empty, so
    // the message simply ends after saying what is needed.
    juce::String quoted (const std::optional<juce::String>& value) { return value.has_value() ? ", not '" + *value + "'" : juce::String(); }

    /** Splits "--name=value" into name and value; a plain "--name" keeps value empty. */
    std::pair<juce::String, std::optional<juce::String>> splitOption (const juce::String& arg)
    {
        // Splits at the first '=' only, so "--settings=a=b.json" gives the value "a=b.json".
        // "--tilt=" gives a value that is present but empty, which is different from none.
        if (arg.containsChar ('='))
            return { arg.upToFirstOccurrenceOf ("=", false, false), arg.fromFirstOccurrenceOf ("=", false, false) };
        return { arg, std::nullopt };
    }

    /** Walks the arguments of one subcommand, handing out option values in turn. */
    class ArgumentCursor final
    {
    public:
        // Keeps a reference to the list and not a copy, so the list must outlive the cursor. Both
        // subcommands start at 1, just past their own name.
        ArgumentCursor (const juce::StringArray& argsToRead, int start)
            : args (argsToRead)
            , next (start)
        {
        }

        bool done() const { return next >= args.size(); }
        // Moves on past the argument it returns; both parsing loops and valueFor ask done() first.
        juce::String take() { return args[next++]; }

        /** The value of an option: after '=' or the next argument, whatever it looks
            like (so "--tilt -100" works). */
        std::optional<juce::String> valueFor (const std::optional<juce::String>& inline_)
        {
            // A value after '=' is used even when it is empty, so "--tilt=" fails as a missing
            // number and does not swallow the argument after it.
            if (inline_.has_value())
                return inline_;
            if (done())
                return std::nullopt;
            // Consuming the argument keeps the parsing loop from seeing it again as a path or an
            // option. It also means that in "--tilt -h" the "-h" is a value, and a bad number, not
            // a request for help.
            return take();
        }

    private:
        const juce::StringArray& args;
        int next;
    };

    /** --start SECONDS, shared by align and render --align. */
    juce::String parseStart (const std::optional<juce::String>& value, Invocation& inv)
    {
        double seconds = 0.0;
        // The message carries no command name, because parseAlign and parseRender each add theirs.
        // The Invocation is changed only once the value has passed both tests.
        if (!value.has_value() || !parseNumber (*value, seconds))
            return "--start needs a number of seconds" + quoted (value);
        // Kept apart from the test above so that a proper number such as -2 gets told why it is
        // refused. Zero is valid and differs from leaving --start out, which keeps startSeconds
        // empty.
        if (seconds < 0.0)
            return "--start counts seconds from the beginning of the file: 0 or more" + quoted (value);
        inv.startSeconds = seconds;
        return {};
    }

    /** --range MS, shared by align and render: from the plug-in's range to maxRangeMs. */
    juce::String parseRange (const std::optional<juce::String>& value, Invocation& inv)
    {
        double ms = 0.0;
        // The lower bound is read from a default AlignRange, so the check and its message follow
        // that default if it changes.
        const double least = AlignRange{}.correctionMs;
        // Both ends are included. With the limits the help text gives, 10 to 100, "10" and "100"
        // pass and "9.9" is refused. parseNumber runs before the comparisons, so they see a finite
        // number.
        if (!value.has_value() || !parseNumber (*value, ms) || ms < least || ms > maxRangeMs)
            return "--range needs a number of ms from " + juce::String::formatted ("%g to %g", least, maxRangeMs) + quoted (value);
        inv.range.correctionMs = ms;
        return {};
    }

    // Handles one option and takes its value from the cursor when it needs one. The names are
    // tried in turn, and each branch returns, so reaching the end means the option is unknown.
    // Apart from -o, an option given twice simply overwrites its earlier value.
    juce::String parseRenderOption (const juce::String& arg, ArgumentCursor& cursor, Invocation& inv)
    {
        const auto [name, inlineValue] = splitOption (arg);
        auto& s = inv.settings;

        if (name == "--align" || name == "--flip" || name == "--force" || name == "--no-band-phase")
        {
            // Refuses "--force=no" and the like, which would otherwise switch on what the user
            // meant to switch off.
            if (inlineValue.has_value())
                return name + " takes no value";
            if (name == "--align")
                inv.alignFirst = true;
            else if (name == "--force")
                inv.force = true;
            else if (name == "--no-band-phase")
                inv.bandPhase = false;
            else
                s.flip = true;
            return {};
        }

        if (name == "-o")
        {
            // A non-empty pathOut doubles as the mark that -o was seen, which works because an
            // empty name is refused below. Refusing the second one means that no output name is
            // silently dropped.
            if (inv.pathOut.isNotEmpty())
                return "-o is given twice";
            const auto value = cursor.valueFor (inlineValue);
            if (!value.has_value() || value->isEmpty())
                return "-o needs a file name, or - for standard output";
            inv.pathOut = *value;
            return {};
        }

        if (name == "--start")
            return parseStart (cursor.valueFor (inlineValue), inv);

        if (name == "--range")
            return parseRange (cursor.valueFor (inlineValue), inv);

        if (name == "--format")
        {
            const auto value = cursor.valueFor (inlineValue);
            // A missing value becomes the empty text, which matches neither format and so ends in
            // the same error as a wrong one. The comparison respects case: "FLAC" is refused.
            const auto text = value.value_or (juce::String());
            if (text != "wav" && text != "flac")
                return "--format is wav or flac" + quoted (value);
            inv.outputFormat = text == "flac" ? OutputFormat::flac : OutputFormat::wav;
            return {};
        }

        if (name == "--settings")
        {
            const auto value = cursor.valueFor (inlineValue);
            // An empty name has to fail here, since parseRender takes an empty settingsPath to
            // mean that the option was not given.
            if (!value.has_value() || value->isEmpty())
                return "--settings needs a file holding the output of 'corvane align --json'";
            inv.settingsPath = *value;
            return {};
        }

        // Pairs each numeric option with the field it fills, so another one needs only a row here.
        // The pointers lead into inv.settings, so the loop below writes straight into the
        // Invocation.
        const std::pair<const char*, std::optional<double>*> numeric[] = {
            { "--tilt", &s.tilt },
            { "--delay-ms", &s.delayMs },
            { "--in-gain", &s.inGainDb },
            { "--out-gain", &s.outGainDb },
        };

        for (const auto& [option, target] : numeric)
        {
            if (name != option)
                continue;
            // The value is taken only after the name has matched; taking it earlier would consume
            // an argument for every row tried. Limits are not checked here: "--tilt 500" is stored
            // as 500.
            const auto value = cursor.valueFor (inlineValue);
            double number = 0.0;
            if (!value.has_value() || !parseNumber (*value, number))
                return name + " needs a number" + quoted (value);
            *target = number;
            return {};
        }

        if (name == "--law")
        {
            const auto value = cursor.valueFor (inlineValue);
            const auto text = value.value_or (juce::String());
            if (text == "linear" || text == "equal-power")
            {
                // Stores false for "linear" instead of leaving the field empty, so an explicit
                // choice can be told from no choice.
                s.equalPower = (text == "equal-power");
                return {};
            }
            return "--law is linear or equal-power" + quoted (value);
        }

        return "unknown option " + name;
    }

    ParseResult parseAlign (const juce::StringArray& args)
    {
        ParseResult result;
        auto& inv = result.invocation;
        inv.command = Command::align;
        juce::StringArray paths;
        ArgumentCursor cursor (args, 1);

        while (!cursor.done())
        {
            const auto arg = cursor.take();
            // Help wins at once, before the paths are counted or conflicts are checked, so "align
            // --help" works without a file. An error in an earlier argument is still reported
            // first.
            if (isHelpFlag (arg))
                return helpAbout (Command::align);
            if (!isOption (arg))
            {
                paths.add (arg);
                continue;
            }
            const auto [name, inlineValue] = splitOption (arg);
            if (name == "--json" || name == "--scan" || name == "--no-band-phase")
            {
                // Checked before either flag is set, so "--json=false" is an error and not a way
                // of turning the output on.
                if (inlineValue.has_value())
                    return { inv, "align: " + name + " takes no value" };
                if (name == "--no-band-phase")
                    inv.bandPhase = false;
                else
                    (name == "--json" ? inv.json : inv.scan) = true;
                continue;
            }
            if (name == "--report")
            {
                const auto value = cursor.valueFor (inlineValue);
                // The length test refuses a bare ".png", which has the right ending but no name
                // before it. The ending may be in any case, so "out.PNG" passes.
                if (!value.has_value() || !value->endsWithIgnoreCase (".png") || value->length() <= 4)
                    return { inv, "align: --report needs a file name ending in .png" + quoted (value) };
                inv.reportPath = *value;
                continue;
            }
            // Comes before a value is taken, so the message names the unknown option and not a
            // missing value.
            if (name != "--start" && name != "--range")
                return { inv, "align: unknown option " + name };
            const auto value = cursor.valueFor (inlineValue);
            if (const auto error = name == "--start" ? parseStart (value, inv) : parseRange (value, inv); error.isNotEmpty())
                return { inv, "align: " + error };
        }

        if (paths.isEmpty())
            return { inv, "align: expected A.wav [B.wav]..." };
        // Tested on whether --start was given and not on its number, so "--start 0" conflicts with
        // --scan as well.
        if (inv.scan && inv.startSeconds.has_value())
            return { inv, "align: --scan measures every window; leave out --start" };

        // The first path is A and the others are the Bs in the order given. With a single path
        // pathsB stays empty, which stands for a stereo A holding both microphones.
        inv.pathA = paths[0];
        paths.remove (0);
        inv.pathsB = paths;
        return result;
    }

    ParseResult parseRender (const juce::StringArray& args)
    {
        ParseResult result;
        auto& inv = result.invocation;
        inv.command = Command::render;
        juce::StringArray paths;
        ArgumentCursor cursor (args, 1);

        while (!cursor.done())
        {
            const auto arg = cursor.take();
            if (isHelpFlag (arg))
                return helpAbout (Command::render);
            if (!isOption (arg))
            {
                paths.add (arg);
                continue;
            }
            // The option's value, if it has one, is consumed from the same cursor inside the call,
            // so the loop continues with the argument after it.
            if (const auto error = parseRenderOption (arg, cursor, inv); error.isNotEmpty())
                return { inv, "render: " + error };
        }

        // The output is never a bare path: an older "render A.wav B.wav OUT.wav", or a
        // forgotten OUT, must not take a recording for the output.
        if (paths.size() < 1 || paths.size() > 2 || inv.pathOut.isEmpty())
            return { inv, "render: expected A.wav [B.wav] -o OUT.wav" };

        // These fields are set only by their options, so has_value tells whether the user gave
        // them: "--delay-ms 0" is refused too, although it equals the default.
        if (inv.alignFirst && (inv.settings.delayMs.has_value() || inv.settings.flip.has_value()))
            return { inv, "render: --align measures the offset and the polarity itself; leave out --delay-ms and --flip" };
        // Offset and polarity may come from one source only: a measurement now, a stored one, or
        // the numbers typed in. This test and the one above leave at most one of the three.
        if (inv.settingsPath.isNotEmpty() && (inv.alignFirst || inv.settings.delayMs.has_value() || inv.settings.flip.has_value()))
            return { inv, "render: --settings gives the offset and the polarity; leave out --align, --delay-ms and --flip" };
        // With --settings alone --start is refused as well, since nothing is listened to then.
        if (!inv.alignFirst && inv.startSeconds.has_value())
            return { inv, "render: --start chooses what --align listens to; add --align" };

        inv.pathA = paths[0];
        // Indexing a StringArray past its end yields an empty string, so pathB is empty when only
        // a stereo A was given.
        inv.pathB = paths[1];
        return result;
    }
} // namespace

// The --format option wins over the file name, so "--format wav -o mix.flac" means WAV data in
// mix.flac. Without it "mix.FLAC" gives FLAC, since case is ignored, and standard output or
// another ending gives WAV.
OutputFormat outputFormatOf (const Invocation& inv)
{
    if (inv.outputFormat.has_value())
        return *inv.outputFormat;
    return inv.pathOut != "-" && inv.pathOut.endsWithIgnoreCase (".flac") ? OutputFormat::flac : OutputFormat::wav;
}

ParseResult parseCommandLine (const juce::StringArray& args)
{
    if (args.isEmpty())
        return { {}, "missing command; try 'corvane --help'" };

    const auto& command = args[0];
    if (isHelpFlag (command) || command == "help")
    {
        // Reading args[1] is fine for a lone "help", because a StringArray gives an empty string
        // past its end and that falls through to the general text. "help align" and "--help align"
        // lead to the same topic, and an unknown topic also gets the general text.
        const auto topic = args[1] == "align" ? Command::align : args[1] == "render" ? Command::render
                                                                                     : Command::help;
        return helpAbout (topic);
    }
    if (command == "--version")
    {
        // Extra arguments are an error here, unlike after "help", where those past the topic are
        // ignored.
        if (args.size() > 1)
            return { {}, "--version takes no arguments" };
        ParseResult result;
        result.invocation.command = Command::version;
        return result;
    }
    if (command == "align")
        return parseAlign (args);
    if (command == "render")
        return parseRender (args);

    // Commands are compared exactly, so "Align" ends here too, and so does a file name given
    // without a command.
    return { {}, "unknown command '" + command + "'; try 'corvane --help'" };
}

juce::String helpText (Command topic)
{
    // The window lengths follow from one figure: 3 s at 192 kHz is 576000 samples, which last 1.5
    // s at 384 kHz and 0.75 s at 768 kHz, and the steps are half of each. The numbers here are
    // plain text, so a change to the range limits that parseRange checks does not reach them by
    // itself.
    if (topic == Command::align)
        return "usage: corvane align A.wav [B.wav] [--start SECONDS] [--range MS] [--no-band-phase] [--report OUT.png]\n"
               "       corvane align A.wav B1.wav B2.wav... [--start SECONDS] [--range MS] [--no-band-phase] [--json] [--report OUT.png]\n"
               "       corvane align A.wav [B.wav]... --scan [--range MS] [--no-band-phase] [--json] [--report OUT.png]\n"
               "\n"
               "Measures how far microphone B is ahead of or behind microphone A and whether\n"
               "its polarity is inverted, with Corvane's Align analysis. Align listens to a\n"
               "window of both files: 3 seconds up to 192 kHz, 576000 samples above (1.5 s at\n"
               "384 kHz, 0.75 s at 768 kHz). Without --start, every window of the files, half\n"
               "a window apart (1.5 s up to 192 kHz, 0.75 s at 384 kHz, 0.375 s at 768 kHz),\n"
               "is analysed and the clearest result is reported; with --start SECONDS only the\n"
               "window from there. A file shorter than a window is continued from its\n"
               "beginning. Without B.wav, A.wav must be stereo: left is A, right is B.\n"
               "The files may be WAV, AIFF, FLAC, Ogg Vorbis, Wave64, RF64 or CAF.\n"
               "\n"
               "Prints Align's sentence, where the window chosen begins (when there was a\n"
               "choice), then the measured B offset, the polarity flip, the clarity of the match\n"
               "(how far the best match stands out; below 2.5 Align finds no clear match) and\n"
               "the coherence of the mics (how much of B is A heard through some path, 0 to 1;\n"
               "below 0.2 they are taken for different sources). Where both mics carry hits,\n"
               "they decide: the moments after the closer mic's attacks, which need a clarity\n"
               "of 4.5 and at least 1.5 independent hits. Confidence is high from\n"
               "clarity 8 with coherence 0.5:\n"
               "  Delayed A by 0.73 ms, flipped B polarity (confidence high)\n"
               "  from 12.0 s\n"
               "  offset -0.73 ms, flip on, clarity 23.4, coherence 0.91\n"
               "A negative offset delays A, a positive one delays B. When the results of the\n"
               "windows differ by more than a sample, a last line names the lowest and the\n"
               "highest offset, each where it was first measured, in the order they came:\n"
               "  the offset moves: from -0.73 ms at 0.0 s to -1.10 ms at 95.0 s\n"
               "When no window gives a result, the clearest refusal is reported.\n"
               "\n"
               "After the offset and the polarity, Align turns B's phase band by band where\n"
               "both mics carry the sound, so that every band of the blend adds up: all-pass\n"
               "sections, each on A's or B's path, fitted on the chosen window. The sentence\n"
               "then says in how many bands, and the line with the numbers names the sections:\n"
               "  Delayed A by 0.66 ms, flipped B polarity, phase matched in 2 bands (confidence high)\n"
               "  offset -0.66 ms, flip on, clarity 12.4, coherence 0.83, band phase B 61.2 Hz Q 0.71, A 180.0 Hz Q 0.50\n"
               "--no-band-phase leaves the correction out: the offset and the flip alone.\n"
               "\n"
               "--scan prints one line for every window instead: where it begins (with as\n"
               "many decimals as the step between windows needs) and what Align said there,\n"
               "the lines of a result joined by \"; \":\n"
               "  0.0 s: Signal too quiet. Play the source while aligning.\n"
               "  1.5 s: Already aligned (confidence high); offset 0.00 ms, flip off, clarity 31.0, coherence 0.95\n"
               "Its exit status is that of the search.\n"
               "\n"
               "With several B files, each is measured against A in turn and every line of\n"
               "its result, found or not, goes to standard output after its file name:\n"
               "  B1.wav: Delayed A by 0.73 ms, flipped B polarity (confidence high)\n"
               "  B1.wav: offset -0.73 ms, flip on, clarity 23.4, coherence 0.91\n"
               "  B2.wav: No clear match found. Try a section with sharper hits.\n"
               "  B2.wav: clarity 4.1, coherence 0.02\n"
               "A B that cannot be read is reported on standard error; the others go on.\n"
               "\n"
               "--range MS accepts an offset of up to MS either way, from 10 (the default,\n"
               "the +/-10 ms the plug-in corrects) to 100; a match is looked for 30 ms\n"
               "further out (+/-40 ms by default, +/-130 ms at 100), and one found beyond\n"
               "the range is refused with how far it lies:\n"
               "  Offset is beyond +/-20 ms, so Corvane can't correct it. (B is 25.0 ms late)\n"
               "'corvane render' takes such an offset with the same --range.\n"
               "\n"
               "A source that repeats itself, such as a held synthesiser or organ note,\n"
               "matches about as well a period away: then Align finds no clear match and\n"
               "names the rival, how far it lies from the best match and how tall it is:\n"
               "  clarity 11.0, coherence 0.93, rival at +4.00 ms, 0.97 of the peak\n"
               "\n"
               "--json prints one JSON object per B instead, one line each, with the keys\n"
               "\"file\", \"sentence\", \"ok\", \"offset_ms\", \"measured_offset_ms\", \"range_ms\",\n"
               "\"flip\", \"clarity\", \"coherence\", \"rival_ms\", \"rival_ratio\", \"sample_rate\",\n"
               "\"start_s\", \"band_phase\" (the sections: \"path\" \"a\" or \"b\", \"hz\" and \"q\"; null for\n"
               "none) and \"error\" (null where there is no value; \"measured_offset_ms\" is\n"
               "the offset found, also beyond the \"range_ms\" in force (--range), where\n"
               "\"ok\" is false and \"offset_ms\" null); with --scan, one per window, each with \"chosen\":\n"
               "true for the window the search chose and false for the others. These lines\n"
               "are what 'corvane render --settings' reads.\n"
               "\n"
               "--report OUT.png draws the chosen window as a picture, 1600 x 1000 pixels: A\n"
               "and B around the window's loudest hit before and after alignment, the\n"
               "correlation over the search with the offset found, the rival and the range\n"
               "marked, the blend's third-octave spectrum as it was and aligned, and with\n"
               "--scan the offset of every window over time. With several B, each has its\n"
               "own picture, named after OUT and B: --report report.png with snare-top.wav\n"
               "writes report-snare-top.png. An existing picture is replaced; an input never.\n"
               "\n"
               "Exit status: 0 when every B has a result; 1 when Align finds none for some B\n"
               "(for a single B without --json, its sentence, and the clarity and coherence when there was\n"
               "a match to judge, go to standard error); 2 for bad usage, unreadable files or a\n"
               "report that cannot be written.\n";

    // The option list mirrors parseRenderOption, and an option added there shows up here only when
    // it is written in by hand. The sample rates quoted are those of lowestSampleRate and
    // highestSampleRate, and the conflicts described are the ones parseRender refuses.
    if (topic == Command::render)
        return "usage: corvane render A.wav [B.wav] -o OUT.wav [options]\n"
               "\n"
               "Blends microphones A and B through Corvane and writes the mono result as a\n"
               "32-bit float WAV (or a 24-bit FLAC: OUT.flac, or --format flac) at the\n"
               "input's sample rate, exactly as long as A.wav and lined up with it (Corvane's\n"
               "latency is compensated). A.wav and B.wav may be WAV, AIFF, FLAC, Ogg Vorbis,\n"
               "Wave64, RF64 or CAF files. Without B.wav, A.wav must\n"
               "be stereo: left is A, right is B. With B.wav, a stereo A.wav counts as the\n"
               "average of its channels and a stereo B.wav as its first channel, as in the\n"
               "plug-in. A shorter B.wav is padded with silence. Sample rates from 8000 to\n"
               "768000 Hz are taken. The files are read and OUT.wav is written a block at a\n"
               "time, never held whole, so a render of any length fits in memory.\n"
               "\n"
               "When A.wav is a broadcast WAV, OUT.wav keeps its bext chunk with the same\n"
               "time reference (OUT.wav starts where A.wav does), as RF64 when OUT.wav passes\n"
               "4 GiB; a FLAC OUT drops it. When A.wav and B.wav both carry time references\n"
               "further apart than the offset range (+/-10 ms, or --range), a warning on standard error\n"
               "says that they were not started together; --align still measures the offset\n"
               "from the audio.\n"
               "\n"
               "OUT.wav is never one of the inputs (the --settings FILE included), and an\n"
               "existing file is replaced only with --force. A symbolic link is written\n"
               "through to the file it names; a pipe or a character device is written into.\n"
               "'-o -' writes the WAV to standard output (then messages go to standard\n"
               "error), once it is complete: it is made in the temporary folder first, as for\n"
               "a pipe or a device; standard output is never one of the inputs either.\n"
               "\n"
               "options:\n"
               "  -o OUT.wav       where the blend goes; - for standard output\n"
               "  --force          replace OUT.wav if it exists\n"
               "  --format F       wav or flac; default: flac when OUT ends in .flac, wav\n"
               "                   otherwise (also for -o -)\n"
               "  --align          measure offset and polarity first (as 'corvane align')\n"
               "                   and render with them\n"
               "  --start SECONDS  with --align: where its window begins; default: the\n"
               "                   clearest window, as 'corvane align' finds it\n"
               "  --range MS       the largest B offset, either way, from 10 (default) to\n"
               "                   100 ms: for --align as in 'corvane align', and for\n"
               "                   --delay-ms and --settings. An offset beyond 10 ms moves\n"
               "                   B by whole samples before Corvane (its start dropped or\n"
               "                   padded with silence; OUT.wav still lines up with A.wav)\n"
               "                   and the rest of it through Corvane's B Offset\n"
               "  --settings FILE  the offset, polarity and band phase measured by 'corvane align --json'\n"
               "                   into FILE: its one line, or among several lines the one\n"
               "                   of B.wav (of A.wav without B.wav); among a scan's lines\n"
               "                   for B.wav, the one marked \"chosen\"\n"
               "  --no-band-phase  with --align or --settings: leave out the band-phase\n"
               "                   correction Align measured, the offset and the flip alone\n"
               "  --tilt P         blend from -100 (only A) to 100 (only B); default 0\n"
               "  --law L          linear (default) or equal-power\n"
               "  --delay-ms D     B offset from -10 to 10 ms (or --range): positive delays B,\n"
               "                   negative delays A; default 0\n"
               "  --flip           invert B's polarity\n"
               "  --in-gain DB     input gain, -24 to 24 dB; default 0\n"
               "  --out-gain DB    output gain, -24 to 12 dB; default 0\n"
               "\n"
               "Exit status: 0 when OUT.wav was written; 1 when --align finds no result;\n"
               "2 for bad usage, unreadable or unwritable files, or a --settings FILE without\n"
               "a result for these files.\n";

    // Reached for every topic other than the two commands, so the function has a text for any
    // value it is given.
    return "usage: corvane <command> [arguments]\n"
           "\n"
           "Runs Corvane, the two-microphone blend, on audio files.\n"
           "\n"
           "commands:\n"
           "  align A.wav [B.wav]...                measure each B's offset and polarity against A\n"
           "  render A.wav [B.wav] -o OUT.wav [...]  write the blend of A and B\n"
           "\n"
           "Without B.wav, A.wav must be stereo: left is A, right is B.\n"
           "'corvane <command> --help' describes a command; 'corvane --version' prints the\n"
           "version.\n";
}
} // namespace corvane
