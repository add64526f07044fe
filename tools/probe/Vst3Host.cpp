/*
 * Turns a bundle path into plug-in descriptions, and a description into a live instance the caller
 * owns. The step that loads the first plug-in chains the other two and stops at the first failure.
 * Failure shows as an empty list or a null pointer, the latter with a reason in error.
 */
#include "tools/probe/Vst3Host.h"

namespace corvane::host
{
std::vector<juce::PluginDescription> findVst3Types (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;

    if (format.fileMightContainThisPluginType (bundle.getFullPathName()))
        format.findAllTypesForFile (found, bundle.getFullPathName());

    // The OwnedArray deletes its descriptions when this function returns, so they are copied out
    // by value.
    std::vector<juce::PluginDescription> types;
    for (const auto* description : found)
        types.push_back (*description);
    return types;
}

std::unique_ptr<juce::AudioPluginInstance> createVst3Instance (const juce::PluginDescription& description,
                                                               juce::String& error)
{
    // VST3 instances are created synchronously on the message thread; the rate and block
    // size given here are placeholders until prepareToPlay.
    juce::VST3PluginFormat format;
    auto instance = format.createInstanceFromDescription (description, 44100.0, 512, error);

    // JUCE's own reason is kept when there is one; this text only ensures that a null result never
    // comes without a message.
    if (instance == nullptr && error.isEmpty())
        error = "the plug-in could not be instantiated";

    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> loadFirstVst3 (const juce::File& bundle, juce::String& error)
{
    if (!bundle.exists())
    {
        error = "no such file: " + bundle.getFullPathName();
        return nullptr;
    }

    const auto types = findVst3Types (bundle);
    if (types.empty())
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    return createVst3Instance (types.front(), error);
}
} // namespace corvane::host
