#include "family/ThemeState.h"

#include "family/SharedSettings.h"

ThemeState::ThemeState (const juce::ValueTree& stateTree, bool fallback) noexcept
    : tree (&stateTree)
    , fallbackDark (fallback)
{
}

bool ThemeState::isDark() const
{
    static const juce::Identifier darkMode ("darkMode");

    if (tree->isValid() && tree->hasProperty (darkMode))
        return static_cast<bool> (tree->getProperty (darkMode));

    return fallbackDark;
}

juce::PropertiesFile::Options ThemeState::options (const juce::String& folderName, const juce::String& applicationName)
{
    juce::PropertiesFile::Options o;
    o.applicationName = applicationName;
    o.folderName = folderName;
    o.filenameSuffix = ".settings";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return family::withSettingsLocation (o);
}
