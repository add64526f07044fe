/*
 * Chooses the plug-in format from the environment, creates an instance of the built bundle and
 * finds its parameters by name; the lookup reads the environment again, so the variable must not
 * change while an instance is in use.
 */
#include "tests/hosted/HostedFormat.h"

#include "tools/probe/Vst3Host.h"

namespace corvane::host
{
Format hostedFormat()
{
    // The match is exact: unset, or "lv2" in lower case, gives VST3.
    return juce::SystemStats::getEnvironmentVariable ("CORVANE_HOSTED_FORMAT", {}) == "LV2" ? Format::lv2 : Format::vst3;
}

std::unique_ptr<juce::AudioPluginInstance> loadBuiltCorvane (Format format, juce::String& error)
{
    if (format == Format::vst3)
        return loadFirstVst3 (juce::File (CORVANE_VST3_BUNDLE), error);

    // The bundle is read from its path alone: nothing installed in ~/.lv2 takes part.
    juce::LV2PluginFormat lv2;
    juce::OwnedArray<juce::PluginDescription> found;
    lv2.findAllTypesForFile (found, CORVANE_LV2_BUNDLE);
    // On an empty list getFirst() gives null, which is dereferenced below.
    if (found.isEmpty())
    {
        error = "no LV2 plug-in found in " CORVANE_LV2_BUNDLE;
        return nullptr;
    }
    auto instance = lv2.createInstanceFromDescription (*found.getFirst(), 44100.0, 512, error);
    if (instance == nullptr && error.isEmpty())
        error = "the plug-in could not be instantiated";
    return instance;
}

juce::AudioProcessorParameter* findCorvaneParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    // Under VST3 the bypass parameter is the plug-in's own, so skipping it there would leave
    // "Bypass" unfindable.
    const auto* hostBypass = hostedFormat() == Format::lv2 ? plugin.getBypassParameter() : nullptr;
    for (auto* p : plugin.getParameters())
        if (p != hostBypass && p->getName (128) == name)
            return p;
    return nullptr;
}
} // namespace corvane::host
