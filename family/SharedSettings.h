#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace family
{
/** The options of a settings file with the two names, pinned to where the file lives on
    this system (withSettingsLocation): ("Fenmore", "Plugins") is the shared settings file,
    ("Torvi", "Torvi") the legacy one. */
juce::PropertiesFile::Options settingsOptions (const juce::String& folderName, const juce::String& applicationName);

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

/** The file whose lock every writer of the settings file holds while it re-opens, sets
    and saves it, in this process and in others: in /var/tmp (else /tmp), named after the
    settings file's path as every earlier build named it. */
juce::File settingsLockFileFor (const juce::PropertiesFile::Options& options);

/** The largest settings file that is read. Anything at the path that is larger, or that
    is not a regular file (a folder, a pipe, a device), is unreadable: it gives the
    defaults and is never written, deleted or replaced. */
constexpr juce::int64 maxSettingsFileBytes = 64 * 1024;

/** A fresh framework file object on the settings file of the options; the framework reads
    the file once more. A path that is unreadable, or text the framework's parser would
    never finish or that names a document type, is opened as if empty, on no file at all,
    so that nothing is saved through this object either. */
juce::PropertiesFile openSettings (const juce::PropertiesFile::Options& options);

/** Re-opens the settings file, sets one key and saves it, as one step against every other
    writer of the file in this process and in others, so that no writer drops a key
    another one stored meanwhile. Through a symbolic link it saves the file the link points
    to. False when the file could not be saved, when it is unreadable, or when the lock
    could not be had within three seconds; the value is then kept in this process as if it
    had been stored, until the file changes. */
bool writeSetting (const juce::PropertiesFile::Options& options, const juce::String& key, const juce::var& value);

// The readers below look at the file with one stat and read it again only when it changed
// (or changed so recently that a further change could carry the same time stamps), so
// that they are cheap enough for timers. Any thread.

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
