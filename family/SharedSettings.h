#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace family
{
/** Options of the settings file shared by all of the maker's plug-ins ("Fenmore"/"Plugins"). */
juce::PropertiesFile::Options sharedSettingsOptions();

/** Options of the older per-product file, read only for "darkMode" ("Torvi"/"Torvi"). */
juce::PropertiesFile::Options legacySettingsOptions();

juce::PropertiesFile::Options helpSettingsOptions();
juce::PropertiesFile::Options meterSettingsOptions();

/** The one place that decides where a settings file lives. On Linux that is
    $XDG_CONFIG_HOME/<folderName>/<applicationName><suffix> (default ~/.config);
    elsewhere the framework's default location for the options. */
juce::File settingsFileFor (const juce::PropertiesFile::Options& options);

/** A fresh file object on the settings file of the options; it reads the file once.
    Callers touch one key, save at once and let it go. */
juce::PropertiesFile openSettings (const juce::PropertiesFile::Options& options);

/** The per-user theme: the shared "darkMode", else the legacy file's, else light. */
bool readDarkModeSetting();
bool writeDarkModeSetting (bool dark);

bool readHelpSetting();
bool writeHelpSetting (bool on);

double readScaleSetting();
bool writeScaleSetting (double scale);

bool readTruePeakSetting();
bool writeTruePeakSetting (bool on);
} // namespace family
