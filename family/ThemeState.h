#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

/** The light/dark setting of one processor instance: the project's "darkMode" property
    when the state tree has one, else the per-user setting read at construction.

    The editor's, the strip's and the meters' timers poll isDark() on the message thread
    while a host may replace or save the state tree on a thread of its own (LV2 hosts do),
    so the theme in force lives in an atomic: it follows the tree's "darkMode" whenever the
    property changes or the tree is replaced, and nothing that reads it touches the tree. */
class ThemeState final : private juce::ValueTree::Listener
{
public:
    /** Follows stateTree, which must outlive this object. */
    ThemeState (juce::ValueTree& stateTree, bool fallback);
    ~ThemeState() override;

    /** The theme in force; any thread, never blocks. */
    bool isDark() const noexcept { return dark.load (std::memory_order_relaxed); }

    /** The theme button's choice: stored as the project's "darkMode", so that it is saved
        with the project, and kept as the per-user fallback. Message thread. */
    void choose (bool newDark);

    /** Held while the state tree is written here, and by whoever replaces or copies the
        tree on another thread, so that the two never meet. */
    juce::CriticalSection& treeLock() noexcept { return lock; }

    /** The settings-file options with the two names (family::settingsOptions). */
    static juce::PropertiesFile::Options options (const juce::String& folderName, const juce::String& applicationName);

private:
    void follow (const juce::ValueTree& state);
    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& redirected) override;

    juce::ValueTree& tree;
    std::atomic<bool> fallbackDark;
    std::atomic<bool> dark;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThemeState)
};
