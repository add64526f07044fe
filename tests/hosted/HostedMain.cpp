#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    // The loaded plug-in reads and writes its settings under HOME; a test run never touches
    // the real user's, so both point into a temporary folder before JUCE starts.
    char pattern[] = "/tmp/corvane-hosted-XXXXXX";
    const char* dir = mkdtemp (pattern);
    if (dir == nullptr)
        return 2;

    setenv ("HOME", dir, 1);
    setenv ("XDG_CONFIG_HOME", (std::string (dir) + "/config").c_str(), 1);

    int result = 0;
    {
        // This thread becomes the message thread, as a DAW's main thread is.
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    juce::File (dir).deleteRecursively();
    return result;
}
