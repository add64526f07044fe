// corvane_settings_writer PREFIX COUNT: stores the keys PREFIX0 ... PREFIX<COUNT-1> in the
// shared settings file, one write each, as one plug-in instance in its own process would.
// The settings tests run several of these at once.

#include "family/SharedSettings.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::cerr << "usage: corvane_settings_writer PREFIX COUNT\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto prefix = juce::String::fromUTF8 (argv[1]);
    const int count = juce::String (argv[2]).getIntValue();

    // Back to back, but with a breath between writes: far faster than anyone clicks, and
    // not the endless flood under which the framework's polling file lock lets one writer
    // starve the others.
    int failed = 0;
    for (int i = 0; i < count; ++i)
    {
        if (!family::writeSetting (family::sharedSettingsOptions(), prefix + juce::String (i), i))
            ++failed;
        juce::Thread::sleep (2);
    }

    if (failed > 0)
        std::cerr << "corvane_settings_writer: " << failed << " of " << count << " writes failed\n";
    return failed > 0 ? 1 : 0;
}
