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
    and saves it: NAME.lock beside the settings file, in the user's own folder, where no
    other user can take it first. */
juce::File settingsLockFileFor (const juce::PropertiesFile::Options& options);

/** Holds the lock of one settings file for its lifetime, when it could be had within the
    time given, against every other holder: other processes, other threads, and other
    plug-ins of the family in this process with their own copy of this code. (The
    framework's own lock reports success when it cannot even open its lock file.) */
class SettingsWriteLock final
{
public:
    SettingsWriteLock (const juce::PropertiesFile::Options& options, int timeoutMs);
    ~SettingsWriteLock();

    bool isHeld() const noexcept { return held; }

private:
    static int openLockFile (const juce::File& lockFile);
    static bool take (int fd, int timeoutMs);

    const int handle;
    const bool held;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWriteLock)
};

/** How many copies of a settings file that could not be read a write keeps (see
    writeSetting). */
constexpr int maxSettingsBackups = 9;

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
    to. A file that cannot be parsed is first kept beside itself, as NAME.bak (or NAME.bak2
    ... when that holds other bytes), then replaced. False when the file could not be
    saved, when it is unreadable, when no backup name was free, or when the lock could not
    be had within three seconds; the value is then kept in this process as if it had been
    stored, until the file changes. */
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
