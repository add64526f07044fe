#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace corvane::host
{
/** The plug-in format the hosted tests load: LV2 when CORVANE_HOSTED_FORMAT is "LV2" in
    the environment, otherwise VST3. */
enum class Format
{
    vst3,
    lv2
};

Format hostedFormat();

/** Creates an instance of the built Corvane bundle of that format, as a DAW does; null,
    with the reason in error, when it cannot be created. Message thread only. */
std::unique_ptr<juce::AudioPluginInstance> loadBuiltCorvane (Format format, juce::String& error);

/** The plug-in's own parameter of that name, or null. An LV2 host adds a parameter of its
    own for the lv2:enabled port, also named "Bypass"; it is not the plug-in's. */
juce::AudioProcessorParameter* findCorvaneParameter (juce::AudioPluginInstance& plugin, const juce::String& name);
} // namespace corvane::host
