#include "tests/TestSupport.h"
#include "tools/common/MessagePump.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvane::test
{
namespace
{
    juce::File& runFolder()
    {
        static juce::File folder;
        return folder;
    }
} // namespace

void pumpMessagesFor (int milliseconds)
{
    pumpMessagesUntil ([]
                       { return false; },
                       milliseconds);
}

juce::File configFolder() { return runFolder().getChildFile ("config"); }

void clearSettings()
{
    configFolder().deleteRecursively();
    configFolder().createDirectory();
}

void process (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}
} // namespace corvane::test

int main (int argc, char** argv)
{
    // Tests never touch the real user's settings: HOME and XDG_CONFIG_HOME point into a
    // temporary folder for the whole run, set before JUCE reads them.
    char pattern[] = "/tmp/corvane-tests-XXXXXX";
    const char* dir = mkdtemp (pattern);
    if (dir == nullptr)
        return 2;

    setenv ("HOME", dir, 1);
    setenv ("XDG_CONFIG_HOME", (std::string (dir) + "/config").c_str(), 1);
    corvane::test::runFolder() = juce::File (dir);

    // Text is laid out with the same typefaces on every machine: Debian's Inter and
    // DejaVu packages only, whatever else is installed.
    // Without DISPLAY, JUCE falls back to ":0.0", which may be the private server of a test
    // running beside this one; it disappears when that test ends and takes this process with it.
    // A display that does not exist keeps windowless tests windowless.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == '\0')
        setenv ("DISPLAY", ":9999", 1);
    setenv ("JUCE_FONT_PATH", "/usr/share/fonts/opentype/inter;/usr/share/fonts/truetype/dejavu", 1);
    corvane::test::configFolder().createDirectory();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    juce::File (dir).deleteRecursively();
    return result;
}
