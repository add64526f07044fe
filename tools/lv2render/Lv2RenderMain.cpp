// corvane-lv2-render: renders a pair of microphone files through the Corvane LV2 plug-in,
// loaded with lilv and driven the way a DAW drives it, block by block, exactly as
// 'corvane render' drives the processor: so the two outputs can be compared.

#include "tools/lv2render/MonoFiles.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::lv2render
{
namespace
{
    // A refusal carries one of these statuses as an exception up to main(), which returns it to
    // the shell. Running out of memory and unexpected exceptions also end with exitUsage, so a
    // script that tests for 1 sees only plug-in trouble.
    constexpr int exitSuccess = 0;
    constexpr int exitFailure = 1; // the plug-in cannot be found, loaded or run
    constexpr int exitUsage = 2;   // bad usage, or files that cannot be read or written

    constexpr const char* pluginUri = "urn:velmora-audio:corvane";
    // Arguments::set() puts this in front of a parameter's short name, so "tilt" becomes
    // "urn:velmora-audio:corvane:tilt". That full URI is the key both for the range lookup in
    // checkRanges() and for the message that sets the value.
    constexpr const char* parameterPrefix = "urn:velmora-audio:corvane:";
    // The size of each audio buffer and also the largest count given to PluginRunner::run(). The
    // plug-in is told of it as its maximum block length, so a longer run would break that promise
    // and pass the buffers' end.
    constexpr std::uint32_t blockSize = 512; // as 'corvane render'
    // The least size of an atom port's buffer, in bytes; a port may ask for more. It is also the
    // sequence size the options announce.
    constexpr std::size_t atomCapacity = 64 * 1024;

    // The ranges and defaults here are only text. The limits enforced are those checkRanges()
    // reads from the plug-in's description, and an option left out sends no message at all, so the
    // plug-in's own default holds. A change in the plug-in has to be copied here by hand.
    constexpr const char* usageText =
        "usage: corvane-lv2-render [--bundle DIR] A.wav B.wav -o OUT.wav [options]\n"
        "\n"
        "Renders mono A.wav (main input) and mono B.wav (side chain) through the Corvane\n"
        "LV2 plug-in as a DAW would, and writes the mono result as a 32-bit float WAV\n"
        "(a 24-bit FLAC when OUT ends in .flac), as long as A.wav and lined up with it,\n"
        "exactly as 'corvane render' does. A.wav and B.wav may be WAV, AIFF, FLAC, Ogg\n"
        "Vorbis, Wave64, RF64 or CAF files. The files are read and OUT.wav is written a\n"
        "block at a time, never held whole. A WAV OUT keeps a broadcast WAV A.wav's bext\n"
        "chunk and time reference (RF64 past 4 GiB); a FLAC OUT drops it.\n"
        "\n"
        "options:\n"
        "  --bundle DIR     load the plug-in from this bundle; otherwise from LV2_PATH\n"
        "  -o OUT.wav       where the blend goes\n"
        "  --force          replace OUT.wav if it exists\n"
        "  --tilt P         blend from -100 (only A) to 100 (only B); default 0\n"
        "  --law L          linear (default) or equal-power\n"
        "  --delay-ms D     B offset from -10 to 10 ms; default 0\n"
        "  --flip           invert B's polarity\n"
        "  --in-gain DB     input gain, -24 to 24 dB; default 0\n"
        "  --out-gain DB    output gain, -24 to 12 dB; default 0\n"
        "\n"
        "Exit status: 0 when OUT.wav was written; 1 when the plug-in cannot be found,\n"
        "loaded or run; 2 for bad usage or unreadable or unwritable files.\n";

    /** Ends the program with one line on standard error and this exit status. */
    class Refusal final : public std::runtime_error
    {
    public:
        Refusal (int exitStatus, const std::string& message)
            : std::runtime_error (message)
            , status (exitStatus)
        {
        }

        const int status;
    };

    [[noreturn]] void refuseUsage (const std::string& message) { throw Refusal (exitUsage, message); }
    [[noreturn]] void refuseRun (const std::string& message) { throw Refusal (exitFailure, message); }

    // %g keeps six significant digits and drops trailing zeros: 48000 gives "48000", -0.5 gives
    // "-0.5", 1e10 gives "1e+10". It serves messages only; comparisons use the unrounded values.
    std::string formatNumber (double value)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%g", value);
        return text;
    }

    /** One plug-in parameter the command line sets, by its LV2 URI. The value is kept as
        given, so one beyond a float's range is refused as out of range like any other. */
    struct Setting
    {
        // The option's name as typed, without any "=value", for the message when the value is out
        // of range.
        std::string option;
        std::string parameterUri;
        double value = 0.0;
    };

    struct Arguments
    {
        // After --help the parser returns at once, so when this is true the paths may be empty and
        // must not be used.
        bool help = false, force = false;
        std::string bundle, pathA, pathB, pathOut;
        std::vector<Setting> settings;

        /** A later value of the same option replaces an earlier one, as in 'corvane render'. */
        void set (const std::string& option, const char* parameter, double value)
        {
            // Settings are matched by URI, so there is at most one for each parameter: "--tilt 10
            // --tilt -20" leaves a single setting of -20, in the place the first one took.
            const auto uri = parameterPrefix + std::string (parameter);
            const auto same = std::find_if (settings.begin(), settings.end(), [&] (const Setting& s)
                                            { return s.parameterUri == uri; });
            if (same != settings.end())
                same->value = value;
            else
                settings.push_back ({ option, uri, value });
        }
    };

    // Gives a number only when the whole text is one: "3" and "-1.5e1" pass, while "3dB", an empty
    // text, "nan" and "1e999" (which strtod turns into infinity) give nothing. Ranges are not
    // looked at here, since they are known only once the plug-in is loaded.
    std::optional<double> parseNumber (const std::string& text)
    {
        if (text.empty())
            return std::nullopt;
        char* end = nullptr;
        const double value = std::strtod (text.c_str(), &end);
        // strtod stops at the first character it cannot use, so an end short of the text's end
        // means something is left over, as the "dB" in "3dB"; text with no number at all leaves
        // end at the start.
        if (end != text.c_str() + text.size() || !std::isfinite (value))
            return std::nullopt;
        return value;
    }

    // Reads the arguments from left to right and throws a Refusal at the first bad one. Options
    // and paths may be mixed in any order; of the two paths, the first is A and the second B.
    Arguments parseArguments (int argc, char** argv)
    {
        Arguments args;
        std::vector<std::string> paths;

        for (int i = 1; i < argc; ++i)
        {
            const std::string arg (argv[i]);
            // Returns before the check for two inputs and an output, so --help works alone. A bad
            // argument before it is still refused first, and a --help that follows an option
            // wanting a value is taken as that value.
            if (arg == "--help" || arg == "-h")
            {
                args.help = true;
                return args;
            }
            // An empty argument and a lone "-" count as paths. Anything longer that starts with a
            // dash is an option, so a file called "-a.wav" has to be given as "./-a.wav".
            if (arg.size() < 2 || arg[0] != '-')
            {
                paths.push_back (arg);
                continue;
            }

            // "--name=value" or "--name value", whatever the value looks like ("--tilt -100").
            const auto equals = arg.find ('=');
            // Only the first "=" splits, so "--bundle=a=b" names the folder "a=b". Without one,
            // equals is npos and substr gives the whole argument.
            const auto name = arg.substr (0, equals);
            const auto inlineValue = equals == std::string::npos ? std::nullopt : std::optional<std::string> (arg.substr (equals + 1));
            // Taking a value from the next argument moves the loop's index past it, so each option
            // must call this no more than once; a second call would swallow the argument after.
            const auto value = [&]() -> std::optional<std::string>
            {
                if (inlineValue.has_value())
                    return inlineValue;
                if (i + 1 < argc)
                    return std::string (argv[++i]);
                return std::nullopt;
            };

            if (name == "--flip" || name == "--force")
            {
                // A flag leaves the next argument alone: in "--flip A.wav" the file is still a
                // path. Only the form with "=" can be a mistake, and it is refused rather than
                // ignored.
                if (inlineValue.has_value())
                    refuseUsage (name + " takes no value");
                if (name == "--flip")
                    args.set (name, "flipB", 1.0);
                else
                    args.force = true;
                continue;
            }

            if (name == "-o" || name == "--bundle")
            {
                // A reference into args, so both options share the checks below and the assignment
                // lands in the right field.
                auto& target = name == "-o" ? args.pathOut : args.bundle;
                const auto path = value();
                if (!path.has_value() || path->empty())
                    refuseUsage (name + (name == "-o" ? " needs a file name" : " needs a folder"));
                // An empty string stands for "not given yet", which holds because an empty path
                // was refused just above. Unlike the numeric options, a repeated path is an error
                // and does not replace the first.
                if (!target.empty())
                    refuseUsage (name + " is given twice");
                target = *path;
                continue;
            }

            if (name == "--law")
            {
                // A missing value becomes an empty text, which is neither law, so both mistakes
                // end in the same refusal.
                const auto law = value().value_or ("");
                if (law != "linear" && law != "equal-power")
                    refuseUsage ("--law is linear or equal-power, not '" + law + "'");
                args.set (name, "law", law == "equal-power" ? 1.0 : 0.0);
                continue;
            }

            // Maps each option to the plug-in's name for the parameter, which can differ:
            // --out-gain sets "trim". A new numeric option needs a line here and one in the usage
            // text; its range comes from the plug-in.
            const std::pair<const char*, const char*> numeric[] = {
                { "--tilt", "tilt" },
                { "--delay-ms", "delayB" },
                { "--in-gain", "inGain" },
                { "--out-gain", "trim" },
            };
            const auto match = std::find_if (std::begin (numeric), std::end (numeric), [&] (const auto& n)
                                             { return name == n.first; });
            // Checked before value() is called, so an unknown option is reported by its own name
            // and takes no argument with it.
            if (match == std::end (numeric))
                refuseUsage ("unknown option " + name);

            const auto text = value();
            // Two failures end alike here: no value at all, and a value that is no number. Only
            // the second can be quoted in the message.
            const auto number = text.has_value() ? parseNumber (*text) : std::nullopt;
            if (!number.has_value())
                refuseUsage (name + " needs a number" + (text.has_value() ? ", not '" + *text + "'" : std::string()));
            args.set (name, match->second, *number);
        }

        if (paths.size() != 2 || args.pathOut.empty())
            refuseUsage ("expected A.wav B.wav -o OUT.wav");
        args.pathA = paths[0];
        args.pathB = paths[1];
        return args;
    }

    //==============================================================================
    struct WorldDeleter
    {
        void operator() (LilvWorld* world) const noexcept { lilv_world_free (world); }
    };

    struct NodeDeleter
    {
        // For nodes the caller owns, such as those from lilv_new_uri, lilv_port_get and
        // lilv_world_get. A node from lilv_nodes_get belongs to its collection and must not be put
        // in a Node.
        void operator() (LilvNode* node) const noexcept { lilv_node_free (node); }
    };

    struct NodesDeleter
    {
        void operator() (LilvNodes* nodes) const noexcept { lilv_nodes_free (nodes); }
    };

    struct InstanceDeleter
    {
        void operator() (LilvInstance* instance) const noexcept { lilv_instance_free (instance); }
    };

    using World = std::unique_ptr<LilvWorld, WorldDeleter>;
    using Node = std::unique_ptr<LilvNode, NodeDeleter>;
    using Nodes = std::unique_ptr<LilvNodes, NodesDeleter>;
    using Instance = std::unique_ptr<LilvInstance, InstanceDeleter>;

    /** Hands out one number per URI, as urid:map and urid:unmap. */
    class UridMap final
    {
    public:
        UridMap() = default;
        // The two features below hold a pointer to this object, so a copy's features would still
        // call into the original.
        UridMap (const UridMap&) = delete;
        UridMap& operator= (const UridMap&) = delete;

        // Numbers count up from 1 in the order URIs are first asked for, because LV2 keeps 0 for
        // "no URID". A first URI gets 1, a second 2, and asking for the first again gives 1.
        LV2_URID map (const char* uri)
        {
            if (const auto found = ids.find (uri); found != ids.end())
                return found->second;
            uris.emplace_back (uri);
            // Taken after the string was added, so the number is its position plus one; unmap()
            // relies on this when it subtracts one.
            const auto id = static_cast<LV2_URID> (uris.size());
            ids.emplace (uris.back(), id);
            return id;
        }

        const char* unmap (LV2_URID id) const noexcept
        {
            return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
        }

        // LV2 wants plain C function pointers. A lambda without captures converts to one, and the
        // object comes back through the handle.
        LV2_URID_Map mapFeature{ this, [] (LV2_URID_Map_Handle self, const char* uri)
                                 { return static_cast<UridMap*> (self)->map (uri); } };
        LV2_URID_Unmap unmapFeature{ this, [] (LV2_URID_Unmap_Handle self, LV2_URID id)
                                     { return static_cast<const UridMap*> (self)->unmap (id); } };

    private:
        std::deque<std::string> uris; // a deque never moves its strings, so unmap's pointers stay valid
        std::unordered_map<std::string, LV2_URID> ids;
    };

    /** An atom port's buffer, aligned for atoms. */
    class AtomBuffer final
    {
    public:
        // Rounds up to whole 64-bit words, whose alignment is the 8 bytes atoms need: 65536 bytes
        // give 8192 words, 65537 give 8193. The storage is not resized afterwards, so a pointer
        // connected to a port stays good while the buffer lives.
        explicit AtomBuffer (std::size_t bytes)
            : words ((bytes + sizeof (std::uint64_t) - 1) / sizeof (std::uint64_t))
        {
        }

        LV2_Atom* atom() noexcept { return reinterpret_cast<LV2_Atom*> (words.data()); }
        // In bytes, with the atom's own header counted in.
        std::uint32_t capacity() const noexcept { return static_cast<std::uint32_t> (words.size() * sizeof (std::uint64_t)); }

    private:
        std::vector<std::uint64_t> words;
    };

    /** The URIs this host compares the plug-in's description with. */
    struct Vocabulary
    {
        // The nodes belong to the world they are made in, so a Vocabulary must be gone before that
        // world is freed.
        explicit Vocabulary (LilvWorld* world)
            : audioPort (lilv_new_uri (world, LV2_CORE__AudioPort))
            , controlPort (lilv_new_uri (world, LV2_CORE__ControlPort))
            , atomPort (lilv_new_uri (world, LV2_ATOM__AtomPort))
            , inputPort (lilv_new_uri (world, LV2_CORE__InputPort))
            , sideChain (lilv_new_uri (world, LV2_CORE_PREFIX "isSideChain"))
            , designation (lilv_new_uri (world, LV2_CORE__designation))
            , latency (lilv_new_uri (world, LV2_CORE__latency))
            , freeWheeling (lilv_new_uri (world, LV2_CORE__freeWheeling))
            , enabled (lilv_new_uri (world, LV2_CORE__enabled))
            , minimumSize (lilv_new_uri (world, LV2_RESIZE_PORT__minimumSize))
            , minimum (lilv_new_uri (world, LV2_CORE__minimum))
            , maximum (lilv_new_uri (world, LV2_CORE__maximum))
        {
        }

        const Node audioPort, controlPort, atomPort, inputPort, sideChain;
        const Node designation, latency, freeWheeling, enabled, minimumSize, minimum, maximum;
    };

    /** The plug-in found in a world of LV2 descriptions. */
    struct LoadedWorld
    {
        // The plugin pointer below belongs to this world and dies with it. lilv_world_new may give
        // null, which loadPlugin() checks before anything else.
        World world{ lilv_world_new() };
        const LilvPlugin* plugin = nullptr;
    };

    void loadPlugin (LoadedWorld& loaded, const std::string& bundle)
    {
        auto* world = loaded.world.get();
        if (world == nullptr)
            refuseRun ("lilv cannot start");

        std::string where = "the LV2 folders (LV2_PATH, or lilv's own default)";
        if (bundle.empty())
        {
            lilv_world_load_all (world);
        }
        else
        {
            // The error_code overloads report a bad path instead of throwing, so it ends in the
            // refusal below with status 1; an exception would reach main() as an unexpected error
            // with status 2.
            std::error_code error;
            const auto folder = std::filesystem::absolute (bundle, error);
            // Checked here so that lilv has no reason to print errors of its own.
            if (error || !std::filesystem::is_regular_file (folder / "manifest.ttl", error))
                refuseRun ("no LV2 bundle at " + bundle + " (a folder with a manifest.ttl)");
            // A bundle's URI is its folder's, with the final slash.
            const Node uri (lilv_new_file_uri (world, nullptr, (folder.string() + "/").c_str()));
            lilv_world_load_bundle (world, uri.get());
            where = bundle;
        }

        // The lookup is by URI in both cases, so a valid bundle that holds only other plug-ins is
        // refused as well.
        const Node uri (lilv_new_uri (world, pluginUri));
        loaded.plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri.get());
        if (loaded.plugin == nullptr)
            refuseRun (std::string ("no plug-in ") + pluginUri + " in " + where);
        // Also reads the plug-in's own description, which the parameters' ranges are in.
        if (!lilv_plugin_verify (loaded.plugin))
            refuseRun (std::string ("the description of ") + pluginUri + " in " + where + " is not valid");
    }

    /** Refuses a setting outside its parameter's range, as 'corvane render' does. */
    void checkRanges (LilvWorld* world, const Vocabulary& terms, const std::vector<Setting>& settings)
    {
        // Needs the description that loadPlugin() had lilv read. A missing range is the plug-in's
        // fault and ends with status 1; a value outside it is the user's and ends with status 2.
        for (const auto& s : settings)
        {
            const Node parameter (lilv_new_uri (world, s.parameterUri.c_str()));
            const Node low (lilv_world_get (world, parameter.get(), terms.minimum.get(), nullptr));
            const Node high (lilv_world_get (world, parameter.get(), terms.maximum.get(), nullptr));
            if (low == nullptr || high == nullptr)
                refuseRun ("the plug-in does not describe the range of " + s.parameterUri);
            // The limits themselves are allowed: with a maximum of 100, 100 passes and 100.5 is
            // refused. The value is compared as a double, so a huge one such as 1e300 stops here,
            // before queueSettings() narrows it to a float.
            const auto lowest = lilv_node_as_float (low.get());
            const auto highest = lilv_node_as_float (high.get());
            if (s.value < lowest || s.value > highest)
                refuseUsage (s.option + " must lie between " + formatNumber (lowest) + " and " + formatNumber (highest) + ", not " + formatNumber (s.value));
        }
    }

    //==============================================================================
    /** One instance of the plug-in with every port connected, run in blocks. */
    class PluginRunner final
    {
    public:
        PluginRunner (LilvWorld* world, const LilvPlugin* pluginToRun, double sampleRate)
            : plugin (pluginToRun)
            , terms (world)
            , controls (lilv_plugin_get_num_ports (plugin), 0.0f)
        {
            // The order matters: the feature check and the instantiation both use the lists built
            // here, and ports can be connected only once there is an instance.
            setUpFeatures (sampleRate);
            checkRequiredFeatures();

            instance.reset (lilv_plugin_instantiate (plugin, sampleRate, features.data()));
            if (instance == nullptr)
                refuseRun (std::string ("cannot instantiate ") + pluginUri);

            // Refuses a plug-in without an atom input, which is what lets clearInput() use that
            // buffer unchecked.
            connectPorts();
            clearInput();
        }

        ~PluginRunner()
        {
            // LV2 pairs deactivate with activate, so an instance that never ran a block is only
            // freed. The instance member frees it after this body, while the buffers still exist.
            if (active)
                lilv_instance_deactivate (instance.get());
        }

        PluginRunner (const PluginRunner&) = delete;
        PluginRunner& operator= (const PluginRunner&) = delete;

        // Room for blockSize samples. The caller fills both inputs before each run().
        float* inputA() noexcept { return audioA.data(); }
        float* inputB() noexcept { return audioB.data(); }
        const float* output() const noexcept { return audioOut.data(); }

        /** The plug-in's latency as its port reported it after the last block; 0 without such a port. */
        int latency() const noexcept { return latencyPort.has_value() ? static_cast<int> (std::lround (controls[*latencyPort])) : 0; }

        /** patch:Set messages for the settings, delivered at the start of the next block. */
        void queueSettings (const std::vector<Setting>& settings)
        {
            // Overwrites the whole input buffer, so a second call before the next run() replaces
            // the first one's messages. The command line gives at most six settings, at 72 bytes a
            // message: with the 16-byte sequence header that is 448 bytes, far below the buffer's
            // 64 KiB.
            LV2_Atom_Forge forge;
            lv2_atom_forge_init (&forge, &urids.mapFeature);
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<std::uint8_t*> (atomIn->atom()), atomIn->capacity());

            LV2_Atom_Forge_Frame sequence;
            lv2_atom_forge_sequence_head (&forge, &sequence, 0);
            for (const auto& s : settings)
            {
                // Frame 0 is the block's first sample, so all the settings arrive together.
                lv2_atom_forge_frame_time (&forge, 0);
                LV2_Atom_Forge_Frame object;
                lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
                lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, urids.map (s.parameterUri.c_str()));
                lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
                lv2_atom_forge_float (&forge, static_cast<float> (s.value));
                lv2_atom_forge_pop (&forge, &object);
            }
            // Frames close in the reverse order of opening. The forge adds what it writes to the
            // size of each frame still open, so the sequence has to stay open until the last
            // message is in.
            lv2_atom_forge_pop (&forge, &sequence);
        }

        /** Runs one block of numSamples from the input buffers into the output buffer. */
        void run (std::uint32_t numSamples)
        {
            // Activated by the first block, when all ports are already connected.
            if (!active)
            {
                lilv_instance_activate (instance.get());
                active = true;
            }

            // The plug-in writes into as much of the output as the host says is free.
            atomOut->atom()->type = chunkType;
            // An atom's size leaves out its 8-byte header, so a 65536-byte buffer offers 65528.
            // Set again for every block, because the plug-in replaces it with the size of what it
            // wrote.
            atomOut->atom()->size = atomOut->capacity() - static_cast<std::uint32_t> (sizeof (LV2_Atom));

            lilv_instance_run (instance.get(), numSamples);
            // Without this the same settings would be delivered again with the next block.
            clearInput();
        }

    private:
        // Builds three lists that point into each other and into members: options at the values,
        // featureList at options, features at featureList. Each must be complete before its
        // address is taken, and none may grow later.
        void setUpFeatures (double sampleRate)
        {
            const auto option = [this] (const char* key, std::uint32_t size, const char* type, const void* value)
            {
                return LV2_Options_Option{ LV2_OPTIONS_INSTANCE, 0, urids.map (key), size, urids.map (type), value };
            };
            rate = static_cast<float> (sampleRate);
            // The values are passed by address, so they have to be members that outlive this call.
            // The last entry, with a zero key and no value, ends the array.
            options = {
                option (LV2_BUF_SIZE__maxBlockLength, sizeof (blockLength), LV2_ATOM__Int, &blockLength),
                option (LV2_BUF_SIZE__nominalBlockLength, sizeof (blockLength), LV2_ATOM__Int, &blockLength),
                option (LV2_BUF_SIZE__sequenceSize, sizeof (sequenceSize), LV2_ATOM__Int, &sequenceSize),
                option (LV2_PARAMETERS__sampleRate, sizeof (rate), LV2_ATOM__Float, &rate),
                LV2_Options_Option{ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
            };

            // The bounded block length carries no data; it is a promise that no block is longer
            // than the maximum in the options. A fixed length could not be promised, as the last
            // block of a file may be shorter.
            featureList = {
                LV2_Feature{ LV2_URID__map, &urids.mapFeature },
                LV2_Feature{ LV2_URID__unmap, &urids.unmapFeature },
                LV2_Feature{ LV2_OPTIONS__options, options.data() },
                LV2_Feature{ LV2_BUF_SIZE__boundedBlockLength, nullptr },
            };
            for (auto& f : featureList)
                features.push_back (&f);
            // The array has no count; a null pointer marks its end.
            features.push_back (nullptr);
        }

        /** Refuses, as a DAW does, a plug-in that needs a feature this host does not offer. */
        void checkRequiredFeatures() const
        {
            // Done before instantiation, so the message can name the feature that is lacking
            // instead of saying only that the plug-in cannot be instantiated.
            const Nodes required (lilv_plugin_get_required_features (plugin));
            LILV_FOREACH (nodes, i, required.get())
            {
                const std::string uri (lilv_node_as_uri (lilv_nodes_get (required.get(), i)));
                const auto offered = std::any_of (featureList.begin(), featureList.end(), [&] (const LV2_Feature& f)
                                                  { return uri == f.URI; });
                if (!offered)
                    refuseRun (std::string (pluginUri) + " needs the LV2 feature " + uri + ", which this host does not offer");
            }
        }

        // Goes through the ports by index and gives each its memory, so the order of the audio
        // ports decides their roles. A plug-in with a stereo main input, a mono side chain and a
        // stereo output gets, in turn, audioA, silence, audioB, audioOut and spareOut.
        void connectPorts()
        {
            std::optional<std::uint32_t> mainInput, sideChainInput;

            for (std::uint32_t index = 0; index < controls.size(); ++index)
            {
                const auto* port = lilv_plugin_get_port_by_index (plugin, index);
                const bool isInput = lilv_port_is_a (plugin, port, terms.inputPort.get());
                const Node designation (lilv_port_get (plugin, port, terms.designation.get()));
                const auto designated = [&] (const Node& what)
                { return designation != nullptr && lilv_node_equals (designation.get(), what.get()); };

                if (lilv_port_is_a (plugin, port, terms.audioPort.get()))
                {
                    // A mono track: the main input's first channel is A and any other is
                    // silent; the output's first channel is read, any other is the same blend.
                    if (!isInput)
                        connectAudio (index, outputConnected.has_value() ? spareOut : audioOut, outputConnected.has_value() ? spareOutput : outputConnected);
                    else if (lilv_port_has_property (plugin, port, terms.sideChain.get()))
                        connectAudio (index, audioB, sideChainInput);
                    else
                        connectAudio (index, mainInput.has_value() ? silence : audioA, mainInput.has_value() ? silentInput : mainInput);
                }
                else if (lilv_port_is_a (plugin, port, terms.atomPort.get()))
                {
                    // A port may state the least size it needs: 8192 still gives 65536 bytes,
                    // 100000 gives 100000. Without a statement the node is null and the default
                    // capacity holds.
                    const Node minimumSize (lilv_port_get (plugin, port, terms.minimumSize.get()));
                    const auto bytes = std::max (atomCapacity, minimumSize != nullptr ? static_cast<std::size_t> (lilv_node_as_int (minimumSize.get())) : std::size_t (0));
                    auto& buffer = isInput ? atomIn : atomOut;
                    // queueSettings() and run() serve one buffer in each direction, so a second
                    // atom port would have nobody to fill or reset it.
                    if (buffer.has_value())
                        refuseRun (std::string (pluginUri) + " has more than one atom " + (isInput ? "input" : "output"));
                    buffer.emplace (bytes);
                    lilv_instance_connect_port (instance.get(), index, buffer->atom());
                }
                else if (lilv_port_is_a (plugin, port, terms.controlPort.get()))
                {
                    // Rendering files is offline work, with the plug-in switched on.
                    if (isInput && (designated (terms.freeWheeling) || designated (terms.enabled)))
                    {
                        controls[index] = 1.0f;
                    }
                    else if (isInput)
                    {
                        // Other control inputs stay at their default for the whole run, or at 0
                        // when the port states none. lilv hands over a new node, which owned
                        // frees.
                        LilvNode* fallback = nullptr;
                        lilv_port_get_range (plugin, port, &fallback, nullptr, nullptr);
                        const Node owned (fallback);
                        controls[index] = owned != nullptr ? lilv_node_as_float (owned.get()) : 0.0f;
                    }
                    else if (designated (terms.latency))
                    {
                        latencyPort = index;
                    }
                    // The plug-in keeps this address and reads or writes it in each run, so
                    // controls has its full size from the constructor on and must not be resized.
                    lilv_instance_connect_port (instance.get(), index, &controls[index]);
                }
                else
                {
                    refuseRun ("port " + std::to_string (index) + " of " + pluginUri + " is of a kind this host does not support");
                }
            }

            // The other methods use the atom buffers and the audio pointers without checks; this
            // refusal is what makes that valid.
            if (!mainInput.has_value() || !sideChainInput.has_value() || !outputConnected.has_value() || !atomIn.has_value() || !atomOut.has_value())
                refuseRun (std::string (pluginUri) + " does not have the ports this host expects: main input, side chain, output, atom input and output");
        }

        // The slot records the port and marks the role as taken. A filled slot is refused, so no
        // buffer is shared by two ports: a third main input channel finds silentInput set and ends
        // here.
        void connectAudio (std::uint32_t index, std::vector<float>& buffer, std::optional<std::uint32_t>& slot)
        {
            if (slot.has_value())
                refuseRun (std::string (pluginUri) + " has more audio ports than a stereo main input, a mono side chain and a stereo output");
            slot = index;
            buffer.assign (blockSize, 0.0f);
            lilv_instance_connect_port (instance.get(), index, buffer.data());
        }

        /** An empty sequence: no messages in the next block. */
        void clearInput() noexcept
        {
            // The size counts only the 8-byte sequence body, so no events follow it. Unit 0 means
            // that event times are in frames.
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atomIn->atom());
            sequence->atom.type = sequenceType;
            sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
            sequence->body.unit = 0;
            sequence->body.pad = 0;
        }

        const LilvPlugin* plugin;
        const Vocabulary terms;
        UridMap urids;
        // These initialisers call urids.map(), so they must stay declared after urids. As its
        // first two URIs, the sequence gets 1 and the chunk 2.
        const LV2_URID sequenceType = urids.map (LV2_ATOM__Sequence);
        const LV2_URID chunkType = urids.map (LV2_ATOM__Chunk);

        // Exactly 32 bits, because the options pass these by address as atom:Int.
        const std::int32_t blockLength = static_cast<std::int32_t> (blockSize);
        const std::int32_t sequenceSize = static_cast<std::int32_t> (atomCapacity);
        float rate = 0.0f;
        std::vector<LV2_Options_Option> options;
        std::vector<LV2_Feature> featureList;
        std::vector<const LV2_Feature*> features;

        // silence is zeroed when connected and left alone; spareOut takes a second output channel
        // that nobody reads.
        std::vector<float> audioA, audioB, audioOut, silence, spareOut;
        std::optional<std::uint32_t> outputConnected, silentInput, spareOutput;
        std::optional<AtomBuffer> atomIn, atomOut;
        std::vector<float> controls; // one value per port index, used by the control ports only
        std::optional<std::uint32_t> latencyPort;

        Instance instance; // last, so it goes before the buffers and features it uses
        bool active = false;
    };

    /** The blend of A and B, A's length, lined up with A, read and written a block at a
        time: the run of 'corvane render'. */
    std::string render (PluginRunner& runner, MonoInput& a, MonoInput& b, const std::vector<Setting>& settings, const BlockWriter& write)
    {
        // Silence first, whole blocks of at least 0.1 s: the settings arrive with its first
        // block and glide in while the plug-in's delay lines hold nothing but zeros.
        runner.queueSettings (settings);
        // At 48 kHz this is 4800 samples, which the loop rounds up to ten blocks, or 5120 samples.
        // Their output is dropped. They also let the plug-in write its latency port, which is read
        // right after them.
        const auto preRoll = static_cast<std::uint32_t> (std::ceil (0.1 * a.sampleRate()));
        for (std::uint32_t done = 0; done < preRoll; done += blockSize)
        {
            std::fill_n (runner.inputA(), blockSize, 0.0f);
            std::fill_n (runner.inputB(), blockSize, 0.0f);
            runner.run (blockSize);
        }

        // The blend comes out `latency` samples late: skip that much of the output and
        // feed as much silence after the end.
        const std::int64_t latency = std::max (0, runner.latency());
        const auto length = a.length();
        const auto total = length + latency;

        // With 1000 samples and a latency of 100, the total is 1100, run as 512, 512 and 76. The
        // first block gives 412 samples from offset 100 on, the others 512 and 76: 1000 in all.
        for (std::int64_t position = 0; position < total; position += blockSize)
        {
            const auto n = static_cast<std::uint32_t> (std::min<std::int64_t> (blockSize, total - position));
            // Both files are asked for the same stretch, and positions go past A's end by the
            // latency. An error message ends the render at once; an empty string means success.
            for (auto [input, into] : { std::pair (&a, runner.inputA()), std::pair (&b, runner.inputB()) })
                if (auto error = input->read (position, n, into); !error.empty())
                    return error;
            runner.run (n);

            // This block's samples of the blend are one run: from the latency on, up to A's end.
            const auto first = std::max<std::int64_t> (0, latency - position);
            const auto end = std::min<std::int64_t> (n, length + latency - position);
            // A latency longer than a block leaves whole blocks with nothing to write: at 600, the
            // first block has first = 600 and end = 512 and is skipped, and the second starts at
            // 88.
            if (end > first)
                if (auto error = write (runner.output() + first, static_cast<std::uint32_t> (end - first)); !error.empty())
                    return error;
        }
        return {};
    }

    void openInput (MonoInput& input, const std::string& path)
    {
        if (const auto error = input.open (path); !error.empty())
            refuseUsage (error);
    }

    // Checks the arguments, the inputs and the output before it loads the plug-in, and the ranges
    // as soon as the plug-in's description is there, so a mistake in any of them ends the program
    // before a sample is rendered.
    int run (int argc, char** argv)
    {
        const auto args = parseArguments (argc, argv);
        if (args.help)
        {
            std::cout << usageText;
            return exitSuccess;
        }

        nameProgramInWarnings ("corvane-lv2-render");
        MonoInput a, b;
        openInput (a, args.pathA);
        openInput (b, args.pathB);
        // The plug-in runs at one rate and nothing here resamples, so the rates must be exactly
        // equal.
        if (a.sampleRate() != b.sampleRate())
            refuseUsage (args.pathA + " is at " + formatNumber (a.sampleRate()) + " Hz but " + args.pathB + " at " + formatNumber (b.sampleRate()) + " Hz; resample one of them first");

        // Refused before the render, as 'corvane render' refuses it.
        if (const auto error = checkOutput (args.pathOut, { args.pathA, args.pathB }, args.force); !error.empty())
            refuseUsage (error);
        if (const auto error = checkOutputRate (args.pathOut, a.sampleRate()); !error.empty())
            refuseUsage (error);

        // Declared before the runner and so destroyed after it: the runner's nodes and its
        // instance come from this world.
        LoadedWorld loaded;
        loadPlugin (loaded, args.bundle);
        checkRanges (loaded.world.get(), Vocabulary (loaded.world.get()), args.settings);

        // Files are read as the blend is made and it is written as it comes, never whole:
        // recordings run for hours.
        PluginRunner runner (loaded.world.get(), loaded.plugin, a.sampleRate());
        // writeMonoFile() is given the render as a function and supplies the writer that render()
        // hands its blocks to. The runner is used for one render only, since its instance keeps
        // its state from block to block.
        const auto blend = [&] (const BlockWriter& write)
        { return render (runner, a, b, args.settings, write); };
        if (const auto error = writeMonoFile (args.pathOut, a, args.force, blend); !error.empty())
            refuseUsage (error);
        std::cout << "Wrote " << args.pathOut << std::endl;
        return exitSuccess;
    }
} // namespace
} // namespace corvane::lv2render

int main (int argc, char** argv)
{
    try
    {
        return corvane::lv2render::run (argc, argv);
    }
    catch (const corvane::lv2render::Refusal& refusal)
    {
        // Refusal derives from std::runtime_error, so its handler has to stand before the one for
        // std::exception, which would lose the status. The same goes for std::bad_alloc.
        std::cerr << "corvane-lv2-render: " << refusal.what() << std::endl;
        return refusal.status;
    }
    // Memory that runs out (a machine with very little) is one line, never an abort.
    catch (const std::bad_alloc&)
    {
        std::cerr << "corvane-lv2-render: not enough memory for these files" << std::endl;
        return corvane::lv2render::exitUsage;
    }
    // Nothing else is expected to escape; should something, it is one line, not an abort.
    catch (const std::exception& e)
    {
        const std::string what (e.what());
        // Cut at the first line break to keep the report to one line; without a break, find gives
        // npos and the whole text is printed.
        std::cerr << "corvane-lv2-render: stopped by an unexpected error: " << what.substr (0, what.find ('\n')) << std::endl;
        return corvane::lv2render::exitUsage;
    }
}
