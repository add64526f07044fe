// corvane_settings_writer PREFIX COUNT: stores the keys PREFIX0 ... PREFIX<COUNT-1> in the
// shared settings file, one write each, as one plug-in instance in its own process would.
// The settings tests run several of these at once.
// corvane_settings_writer --set KEY VALUE: stores one key, as another plug-in of the
// family would when its user clicks.

#include "family/SharedSettings.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 3 && !(argc == 4 && juce::String (argv[1]) == "--set"))
    {
        std::cerr << "usage: corvane_settings_writer PREFIX COUNT | --set KEY VALUE\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    if (argc == 4)
    {
        if (family::writeSetting (family::sharedSettingsOptions(), juce::String::fromUTF8 (argv[2]), juce::String::fromUTF8 (argv[3])))
            return 0;
        std::cerr << "corvane_settings_writer: the write failed\n";
        return 1;
    }

    const auto prefix = juce::String::fromUTF8 (argv[1]);
    const int count = juce::String (argv[2]).getIntValue();

    // Back to back, but with a breath between writes: far faster than anyone clicks, and
    // not the endless flood under which a polling file lock lets one writer starve the
    // others.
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
