#include "family/ThemeState.h"

#include "family/SharedSettings.h"

namespace
{
const juce::Identifier& darkModeId()
{
    static const juce::Identifier id ("darkMode");
    return id;
}
} // namespace

ThemeState::ThemeState (juce::ValueTree& stateTree, bool fallback)
    : tree (stateTree)
    , fallbackDark (fallback)
    , dark (fallback)
{
    follow (tree);
    tree.addListener (this);
}

ThemeState::~ThemeState() { tree.removeListener (this); }

void ThemeState::choose (bool newDark)
{
    fallbackDark.store (newDark);
    const juce::ScopedLock writing (lock);
    tree.setProperty (darkModeId(), newDark, nullptr);
    dark.store (newDark);
}

void ThemeState::follow (const juce::ValueTree& state)
{
    const auto& id = darkModeId();
    dark.store (state.isValid() && state.hasProperty (id) ? static_cast<bool> (state.getProperty (id)) : fallbackDark.load());
}

// Both run on the thread that changes the tree: the message thread for the theme button,
// the host's thread when a restored state replaces the tree.
void ThemeState::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property)
{
    if (property == darkModeId() && changed == tree)
        follow (changed);
}

void ThemeState::valueTreeRedirected (juce::ValueTree& redirected) { follow (redirected); }

juce::PropertiesFile::Options ThemeState::options (const juce::String& folderName, const juce::String& applicationName)
{
    return family::settingsOptions (folderName, applicationName);
}
