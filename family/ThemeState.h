#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The light/dark setting of one processor instance: the project's "darkMode" property
    when the state tree has one, else the per-user setting read at construction. */
class ThemeState final
{
public:
    ThemeState (const juce::ValueTree& stateTree, bool fallback) noexcept;

    bool isDark() const;

    /** Keeps the per-user fallback in step after this instance changed the theme. */
    void setFallbackDark (bool dark) noexcept { fallbackDark = dark; }

    /** The settings-file options with the two names, already pinned to the file's place
        on this system (family::withSettingsLocation). */
    static juce::PropertiesFile::Options options (const juce::String& folderName, const juce::String& applicationName);

private:
    const juce::ValueTree* tree;
    bool fallbackDark;

    JUCE_LEAK_DETECTOR (ThemeState)
};
