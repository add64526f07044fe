#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace family
{
class IoStage;

/** What the shared I/O strip, level meters and editor shell need from a processor,
    without knowing its class. */
class IoHost
{
public:
    virtual ~IoHost() = default;

    virtual juce::AudioProcessorValueTreeState& ioState() = 0;
    virtual IoStage& ioStage() = 0;
    virtual const char* ioOutputId() const = 0;
    virtual bool ioHasMatch() const = 0;
    virtual bool ioDark() const = 0;
};
} // namespace family
