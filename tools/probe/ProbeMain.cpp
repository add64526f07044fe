// corvane-probe: loads a .vst3 bundle through JUCE's VST3 hosting and prints what a DAW
// sees of it: identity, buses, parameters and the latency it reports at common rates.

#include "tools/common/MessagePump.h"
#include "tools/probe/Vst3Host.h"

#include <iostream>

namespace
{
constexpr int exitLoadFailed = 1;
constexpr int exitUsage = 2;

void printLine (const juce::String& line) { std::cout << line << '\n'; }

juce::String yesNo (bool value) { return value ? "yes" : "no"; }

juce::String quoted (const juce::String& text) { return "\"" + text + "\""; }

// A disabled set has no channels, so it gets a word of its own instead of a "0 ch" entry; a stereo
// set reads "Stereo (2 ch)".
juce::String describeSet (const juce::AudioChannelSet& set)
{
    if (set.isDisabled())
        return "disabled";
    return set.getDescription() + " (" + juce::String (set.size()) + " ch)";
}

void printIdentity (const juce::PluginDescription& d)
{
    printLine ("Name:        " + d.name);
    printLine ("Vendor:      " + d.manufacturerName);
    printLine ("Version:     " + d.version);
    printLine ("Category:    " + d.category);
    printLine ("Format:      " + d.pluginFormatName);
    // toHexString drops leading zeros, so the id is padded back to the eight digits of a 32-bit
    // value: 0x1a2b prints as 0x00001a2b.
    printLine ("Unique id:   0x" + juce::String::toHexString (d.uniqueId).paddedLeft ('0', 8) + "  (" + d.createIdentifierString() + ")");
    printLine ("Instrument:  " + yesNo (d.isInstrument));
}

void printBuses (juce::AudioPluginInstance& plugin)
{
    printLine ("Buses:");
    // Bus indices restart at 0 for each direction, so a bus is identified by direction and index
    // together. Inputs are listed first.
    for (const auto isInput : { true, false })
    {
        for (int i = 0; i < plugin.getBusCount (isInput); ++i)
        {
            const auto* bus = plugin.getBus (isInput, i);
            // These are the layout and state the plug-in declares as its defaults, not what is
            // active now. The space after "input" keeps the columns level with "output".
            printLine (juce::String ("  ") + (isInput ? "input " : "output") + " " + juce::String (i) + "  "
                       + quoted (bus->getName()).paddedRight (' ', 14)
                       + "default " + describeSet (bus->getDefaultLayout()).paddedRight (' ', 16)
                       + (bus->isEnabledByDefault() ? "enabled" : "disabled") + " by default");
        }
    }
    printLine ("MIDI:        in " + yesNo (plugin.acceptsMidi()) + ", out " + yesNo (plugin.producesMidi()));
}

void printParameters (juce::AudioPluginInstance& plugin)
{
    const auto& parameters = plugin.getParameters();
    printLine ("Parameters:  " + juce::String (parameters.size()));

    // Starts at the length of the heading "name", so the table still lines up when there are no
    // parameters or only shorter names. With a longest name of 9 characters the column becomes 11
    // wide.
    int nameWidth = 4;
    for (const auto* p : parameters)
        nameWidth = juce::jmax (nameWidth, p->getName (128).length());

    printLine ("  #  " + juce::String ("name").paddedRight (' ', nameWidth + 2) + "unit  "
               + juce::String ("range").paddedRight (' ', 26) + "default");

    for (const auto* p : parameters)
    {
        // Parameter values are normalised, so 0 and 1 are the two ends of the range. Asking the
        // parameter for their text shows them as the plug-in formats them.
        const auto range = p->getText (0.0f, 64) + " .. " + p->getText (1.0f, 64);
        printLine ("  " + juce::String (p->getParameterIndex()) + "  "
                   + p->getName (128).paddedRight (' ', nameWidth + 2)
                   + p->getLabel().paddedRight (' ', 6)
                   + range.paddedRight (' ', 26)
                   + p->getText (p->getDefaultValue(), 64));
    }

    if (const auto* bypass = plugin.getBypassParameter())
        printLine ("Host bypass: #" + juce::String (bypass->getParameterIndex()) + " " + bypass->getName (128));
    else
        printLine ("Host bypass: none");
}

void printLatency (juce::AudioPluginInstance& plugin)
{
    printLine ("Latency after prepareToPlay:");
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        // Latency is counted in samples and can depend on the rate: a fixed 2 ms is 96 samples at
        // 48000 Hz but 192 at 96000 Hz. Each pass therefore prepares afresh, reads the value while
        // prepared, and releases before the next rate.
        plugin.prepareToPlay (rate, 512);
        // A plug-in may announce its new latency through a message to the host.
        corvane::dispatchPendingMessages();
        printLine ("  " + juce::String (juce::roundToInt (rate)) + " Hz: " + juce::String (plugin.getLatencySamples()) + " samples");
        plugin.releaseResources();
    }
}

int probe (const juce::File& bundle)
{
    const auto types = corvane::host::findVst3Types (bundle);
    if (types.empty())
    {
        std::cerr << "corvane-probe: no VST3 plug-in could be loaded from " << bundle.getFullPathName() << '\n';
        return exitLoadFailed;
    }

    printLine ("Bundle:      " + bundle.getFullPathName());

    // A bundle may declare several plug-ins. Each instance is destroyed at the end of its pass,
    // before the next is created. The first one that fails ends the run, with the reports of those
    // before it already printed.
    for (const auto& description : types)
    {
        juce::String error;
        auto plugin = corvane::host::createVst3Instance (description, error);
        if (plugin == nullptr)
        {
            std::cerr << "corvane-probe: " << description.name << " could not be created: " << error << '\n';
            return exitLoadFailed;
        }

        printLine ({});
        printIdentity (description);
        printBuses (*plugin);
        printParameters (*plugin);
        printLatency (*plugin);
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Anything that starts with a dash counts as a usage error, so --help also prints this text
    // and exits with 2.
    if (argc != 2 || juce::String (argv[1]).startsWith ("-"))
    {
        std::cerr << "usage: corvane-probe PATH/PLUGIN.vst3\n"
                     "Loads the bundle as a VST3 host does and prints its identity, buses,\n"
                     "parameters and reported latency.\n";
        return exitUsage;
    }

    // Must be constructed before any plug-in is loaded and outlive them all; probe destroys its
    // instances before it returns, so they are gone when JUCE shuts down.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // juce::File needs an absolute path. getChildFile resolves a relative argument against the
    // working directory and takes an absolute one as it is.
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    return probe (bundle);
}
