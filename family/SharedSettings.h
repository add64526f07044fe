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

/** The options with their folder pinned to where the file lives on this system. On Linux
    folderName becomes the absolute folder $XDG_CONFIG_HOME/<folderName> (default
    ~/.config), so the framework's own getDefaultFile() and a juce::PropertiesFile built
    straight from the options find the same file; elsewhere the options are unchanged.
    Options already pinned are returned as they are. Every builder above hands out
    pinned options. */
juce::PropertiesFile::Options withSettingsLocation (juce::PropertiesFile::Options options);

/** Where the settings file of the options lives. */
juce::File settingsFileFor (const juce::PropertiesFile::Options& options);

/** A fresh file object on the settings file of the options; it reads the file once.
    Callers touch one key, save at once and let it go. */
juce::PropertiesFile openSettings (const juce::PropertiesFile::Options& options);

/** Re-opens the settings file, sets one key and saves it, as one step against every other
    writer of the file in this process and in others, so that no writer drops a key
    another one stored meanwhile. False when the file could not be saved, or when
    another writer held it for longer than three seconds. */
bool writeSetting (const juce::PropertiesFile::Options& options, const juce::String& key, const juce::var& value);

/** The per-user theme: the shared "darkMode", else the legacy file's, else light. */
bool readDarkModeSetting();
bool writeDarkModeSetting (bool dark);

bool readHelpSetting();
bool writeHelpSetting (bool on);

/** The shared "scale"; 1.0 when absent or not a finite number. */
double readScaleSetting();
bool writeScaleSetting (double scale);

bool readTruePeakSetting();
bool writeTruePeakSetting (bool on);
} // namespace family
