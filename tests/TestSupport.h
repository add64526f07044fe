#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace corvane::test
{
/** Dispatches messages until the condition holds or the time runs out; true when it held. */
bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs);

/** Dispatches messages for the given time. */
void pumpMessagesFor (int milliseconds);

/** The temporary folder this test run uses as $XDG_CONFIG_HOME (and $HOME). */
juce::File configFolder();

/** Removes every settings file of the run, so a test starts without any. */
void clearSettings();

/** Processes the buffer in place through a prepared processor. */
void process (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer);
} // namespace corvane::test
