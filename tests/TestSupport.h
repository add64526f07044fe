#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "tools/common/MessagePump.h"

namespace corvane::test
{
using corvane::pumpMessagesUntil;

/** Dispatches messages for the given time. */
void pumpMessagesFor (int milliseconds);

/** The temporary folder this test run uses as $XDG_CONFIG_HOME (and $HOME). */
juce::File configFolder();

/** Removes every settings file of the run, so a test starts without any. */
void clearSettings();

/** Processes the buffer in place through a prepared processor. */
void process (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer);
} // namespace corvane::test
