// The built Corvane.vst3's editor in real windows, opened through JUCE's VST3 hosting the
// way a DAW opens it. Runs on a private X display (run-with-xvfb.sh).

#include "tests/TestSupport.h"
#include "tools/probe/Vst3Host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
using namespace corvane::test;

std::unique_ptr<juce::AudioPluginInstance> loadCorvane()
{
    juce::String error;
    auto plugin = corvane::host::loadFirstVst3 (juce::File (CORVANE_VST3_BUNDLE), error);
    EXPECT_NE (plugin, nullptr) << error;
    if (plugin != nullptr)
        plugin->prepareToPlay (48000.0, 512);
    return plugin;
}

/** The host's editor for the plug-in, in a window of its own on the desktop. */
std::unique_ptr<juce::AudioProcessorEditor> openWindow (juce::AudioPluginInstance& plugin)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    if (editor == nullptr)
        return nullptr;

    editor->addToDesktop (juce::ComponentPeer::windowIsResizable | juce::ComponentPeer::windowAppearsOnTaskbar);
    editor->setVisible (true);
    pumpMessagesFor (150);
    return editor;
}

double storedScale()
{
    auto file = configFolder().getChildFile ("Fenmore").getChildFile ("Plugins.settings");
    auto xml = juce::parseXML (file);
    if (xml == nullptr)
        return -1.0;
    for (auto* value : xml->getChildIterator())
        if (value->getStringAttribute ("name") == "scale")
            return value->getDoubleAttribute ("val", -1.0);
    return -1.0;
}

long residentKilobytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf (_SC_PAGESIZE) / 1024);
}
} // namespace

TEST (HostedEditor, OpensResizesAndReopensAtTheRememberedSize)
{
    ASSERT_TRUE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
    clearSettings();
    auto plugin = loadCorvane();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());

    {
        auto editor = openWindow (*plugin);
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor.get()), nullptr);
        EXPECT_TRUE (editor->isOnDesktop());
        EXPECT_TRUE (editor->isShowing());
        EXPECT_EQ (editor->getWidth(), 828);
        EXPECT_EQ (editor->getHeight(), 498);

        // The host resizes the window to one and a half times the design size.
        editor->setSize (1242, 747);
        pumpMessagesFor (200);
        EXPECT_EQ (editor->getWidth(), 1242);
        EXPECT_EQ (editor->getHeight(), 747);
    }
    pumpMessagesFor (100);
    EXPECT_DOUBLE_EQ (storedScale(), 1.5);

    auto again = openWindow (*plugin);
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getWidth(), 1242);
    EXPECT_EQ (again->getHeight(), 747);
    again.reset();
    pumpMessagesFor (50);
}

TEST (HostedEditor, OpensAndClosesFiftyTimesWithoutGrowing)
{
    clearSettings();
    auto plugin = loadCorvane();
    ASSERT_NE (plugin, nullptr);
    const auto windows = juce::Desktop::getInstance().getNumComponents();

    long afterWarmUp = 0;
    for (int i = 0; i < 50; ++i)
    {
        auto editor = openWindow (*plugin);
        ASSERT_NE (editor, nullptr) << "opening " << i;
        ASSERT_TRUE (editor->isShowing());
        editor.reset();
        pumpMessagesFor (20);
        ASSERT_EQ (plugin->getActiveEditor(), nullptr);
        if (i == 9)
            afterWarmUp = residentKilobytes();
    }

    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windows);
    // Forty more editors of several megabytes each (a window backing store alone is 1.6 MB)
    // would show here if any stayed alive.
    EXPECT_LT (residentKilobytes() - afterWarmUp, 16 * 1024);
}
