#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace corvane::host
{
/** The plug-ins a bundle declares, as JUCE's VST3 hosting reads them (empty when the
    file is no loadable .vst3 bundle). */
std::vector<juce::PluginDescription> findVst3Types (const juce::File& bundle);

/** Creates one instance of a plug-in the way a DAW does; null, with the reason in
    error, when it cannot be created. Message thread only. */
std::unique_ptr<juce::AudioPluginInstance> createVst3Instance (const juce::PluginDescription& description,
                                                               juce::String& error);

/** Loads the first plug-in of a bundle; null, with the reason in error, when the bundle
    declares none or the instance cannot be created. */
std::unique_ptr<juce::AudioPluginInstance> loadFirstVst3 (const juce::File& bundle, juce::String& error);
} // namespace corvane::host
