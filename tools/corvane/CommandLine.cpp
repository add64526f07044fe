#include "tools/corvane/CommandLine.h"

#include <cmath>
#include <cstdlib>

namespace corvane
{
namespace
{
    bool isHelpFlag (const juce::String& arg) { return arg == "--help" || arg == "-h"; }

    ParseResult helpAbout (Command topic)
    {
        ParseResult result;
        result.invocation.helpTopic = topic;
        return result;
    }

    bool parseNumber (const juce::String& text, float& value)
    {
        const auto utf8 = text.trim().toStdString();
        if (utf8.empty())
            return false;
        char* end = nullptr;
        const double parsed = std::strtod (utf8.c_str(), &end);
        if (end != utf8.c_str() + utf8.size() || !std::isfinite (parsed))
            return false;
        value = static_cast<float> (parsed);
        return true;
    }

    /** Splits "--name=value" into name and value; a plain "--name" keeps value empty. */
    std::pair<juce::String, std::optional<juce::String>> splitOption (const juce::String& arg)
    {
        if (arg.containsChar ('='))
            return { arg.upToFirstOccurrenceOf ("=", false, false), arg.fromFirstOccurrenceOf ("=", false, false) };
        return { arg, std::nullopt };
    }

    /** Walks the arguments of one subcommand, handing out option values in turn. */
    class ArgumentCursor final
    {
    public:
        ArgumentCursor (const juce::StringArray& argsToRead, int start)
            : args (argsToRead)
            , next (start)
        {
        }

        bool done() const { return next >= args.size(); }
        juce::String take() { return args[next++]; }

        /** The value of an option: after '=' or the next argument, whatever it looks
            like (so "--tilt -100" works). */
        std::optional<juce::String> valueFor (const std::optional<juce::String>& inline_)
        {
            if (inline_.has_value())
                return inline_;
            if (done())
                return std::nullopt;
            return take();
        }

    private:
        const juce::StringArray& args;
        int next;
    };

    juce::String parseRenderOption (const juce::String& arg, ArgumentCursor& cursor, Invocation& inv)
    {
        const auto [name, inlineValue] = splitOption (arg);
        auto& s = inv.settings;

        if (name == "--align" || name == "--flip")
        {
            if (inlineValue.has_value())
                return name + " takes no value";
            if (name == "--align")
                inv.alignFirst = true;
            else
                s.flip = true;
            return {};
        }

        const std::pair<const char*, std::optional<float>*> numeric[] = {
            { "--tilt", &s.tilt },
            { "--delay-ms", &s.delayMs },
            { "--in-gain", &s.inGainDb },
            { "--out-gain", &s.outGainDb },
        };

        for (const auto& [option, target] : numeric)
        {
            if (name != option)
                continue;
            const auto value = cursor.valueFor (inlineValue);
            float number = 0.0f;
            if (!value.has_value() || !parseNumber (*value, number))
                return name + " needs a number" + (value.has_value() ? ", not '" + *value + "'" : juce::String());
            *target = number;
            return {};
        }

        if (name == "--law")
        {
            const auto value = cursor.valueFor (inlineValue);
            const auto text = value.value_or (juce::String());
            if (text == "linear" || text == "equal-power")
            {
                s.equalPower = (text == "equal-power");
                return {};
            }
            return "--law is linear or equal-power" + (value.has_value() ? ", not '" + *value + "'" : juce::String());
        }

        return "unknown option " + name;
    }

    ParseResult parseAlign (const juce::StringArray& args)
    {
        ParseResult result;
        auto& inv = result.invocation;
        inv.command = Command::align;
        juce::StringArray paths;

        for (int i = 1; i < args.size(); ++i)
        {
            if (isHelpFlag (args[i]))
                return helpAbout (Command::align);
            if (args[i].startsWith ("--"))
                return { inv, "align: unknown option " + args[i] };
            paths.add (args[i]);
        }

        if (paths.size() < 1 || paths.size() > 2)
            return { inv, "align: expected A.wav [B.wav]" };

        inv.pathA = paths[0];
        inv.pathB = paths[1];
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
            if (!arg.startsWith ("--"))
            {
                paths.add (arg);
                continue;
            }
            if (const auto error = parseRenderOption (arg, cursor, inv); error.isNotEmpty())
                return { inv, "render: " + error };
        }

        if (paths.size() < 2 || paths.size() > 3)
            return { inv, "render: expected A.wav [B.wav] OUT.wav" };

        if (inv.alignFirst && (inv.settings.delayMs.has_value() || inv.settings.flip.has_value()))
            return { inv, "render: --align measures the offset and the polarity itself; leave out --delay-ms and --flip" };

        inv.pathA = paths[0];
        inv.pathB = paths.size() == 3 ? paths[1] : juce::String();
        inv.pathOut = paths[paths.size() - 1];
        return result;
    }
} // namespace

ParseResult parseCommandLine (const juce::StringArray& args)
{
    if (args.isEmpty())
        return { {}, "missing command; try 'corvane --help'" };

    const auto& command = args[0];
    if (isHelpFlag (command) || command == "help")
    {
        const auto topic = args[1] == "align" ? Command::align : args[1] == "render" ? Command::render
                                                                                     : Command::help;
        return helpAbout (topic);
    }
    if (command == "align")
        return parseAlign (args);
    if (command == "render")
        return parseRender (args);

    return { {}, "unknown command '" + command + "'; try 'corvane --help'" };
}

juce::String helpText (Command topic)
{
    if (topic == Command::align)
        return "usage: corvane align A.wav [B.wav]\n"
               "\n"
               "Measures how far microphone B is ahead of or behind microphone A and whether\n"
               "its polarity is inverted, with Corvane's Align analysis: the first 3 seconds\n"
               "of both files are analysed (shorter files are looped). Without B.wav, A.wav\n"
               "must be stereo: left is A, right is B.\n"
               "\n"
               "Prints Align's sentence, then the measured B offset and polarity flip:\n"
               "  Delayed A by 0.73 ms, flipped B polarity (confidence high)\n"
               "  offset -0.73 ms, flip on\n"
               "A negative offset delays A, a positive one delays B.\n"
               "\n"
               "Exit status: 0 with a result; 1 when Align finds none (its sentence goes to\n"
               "standard error); 2 for bad usage or unreadable files.\n";

    if (topic == Command::render)
        return "usage: corvane render A.wav [B.wav] OUT.wav [options]\n"
               "\n"
               "Blends microphones A and B through Corvane and writes the mono result as a\n"
               "32-bit float WAV at the input's sample rate, exactly as long as A.wav and\n"
               "lined up with it (Corvane's latency is compensated). Without B.wav, A.wav must\n"
               "be stereo: left is A, right is B. With B.wav, a stereo A.wav counts as the\n"
               "average of its channels and a stereo B.wav as its first channel, as in the\n"
               "plug-in. A shorter B.wav is padded with silence.\n"
               "OUT.wav is never one of the inputs.\n"
               "\n"
               "options:\n"
               "  --align          measure offset and polarity first (as 'corvane align')\n"
               "                   and render with them\n"
               "  --tilt P         blend from -100 (only A) to 100 (only B); default 0\n"
               "  --law L          linear (default) or equal-power\n"
               "  --delay-ms D     B offset from -10 to 10 ms: positive delays B,\n"
               "                   negative delays A; default 0\n"
               "  --flip           invert B's polarity\n"
               "  --in-gain DB     input gain, -24 to 24 dB; default 0\n"
               "  --out-gain DB    output gain, -24 to 12 dB; default 0\n"
               "\n"
               "Exit status: 0 when OUT.wav was written; 1 when --align finds no result;\n"
               "2 for bad usage or unreadable or unwritable files.\n";

    return "usage: corvane <command> [arguments]\n"
           "\n"
           "Runs Corvane, the two-microphone blend, on audio files.\n"
           "\n"
           "commands:\n"
           "  align A.wav [B.wav]                 measure B's offset and polarity against A\n"
           "  render A.wav [B.wav] OUT.wav [...]  write the blend of A and B\n"
           "\n"
           "Without B.wav, A.wav must be stereo: left is A, right is B.\n"
           "'corvane <command> --help' describes a command.\n";
}
} // namespace corvane
