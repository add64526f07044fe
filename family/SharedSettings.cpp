#include "family/SharedSettings.h"

#include "family/ThemeState.h"

#include <cmath>

namespace family
{
namespace
{
    // How long a writer waits for others. The framework's lock polls every 10 ms and is
    // not fair, so a burst of writes from other processes can hold it for a while; a
    // process hanging while it holds the lock must not freeze this one's message thread.
    constexpr int writerTimeoutMs = 3000;

    bool readBool (const juce::PropertiesFile::Options& options, juce::StringRef key, bool fallback)
    {
        auto file = openSettings (options);
        return file.getBoolValue (key, fallback);
    }

    /** Holds the machine-wide lock of one settings file for its lifetime, when it could be
        had in time. */
    class SettingsFileLock final
    {
    public:
        explicit SettingsFileLock (const juce::File& file)
            : lock ("fenmore-settings-" + juce::String::toHexString (file.getFullPathName().hashCode64()))
            , held (lock.enter (writerTimeoutMs))
        {
        }

        ~SettingsFileLock()
        {
            if (held)
                lock.exit();
        }

        bool isHeld() const noexcept { return held; }

    private:
        juce::InterProcessLock lock;
        const bool held;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFileLock)
    };
} // namespace

juce::PropertiesFile::Options sharedSettingsOptions() { return ThemeState::options ("Fenmore", "Plugins"); }

juce::PropertiesFile::Options legacySettingsOptions() { return ThemeState::options ("Torvi", "Torvi"); }

// The pop-up help and the meters keep their keys in the shared file.
juce::PropertiesFile::Options helpSettingsOptions() { return sharedSettingsOptions(); }

juce::PropertiesFile::Options meterSettingsOptions() { return sharedSettingsOptions(); }

juce::PropertiesFile::Options withSettingsLocation (juce::PropertiesFile::Options options)
{
#if JUCE_LINUX || JUCE_BSD
    // The framework puts the file in ~/<folderName>; an absolute folderName replaces that
    // base, which is how the XDG location reaches every way of opening the file.
    if (juce::File::isAbsolutePath (options.folderName))
        return options;

    auto base = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    // The XDG rules ignore a relative path.
    if (base.isEmpty() || !juce::File::isAbsolutePath (base))
        base = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config").getFullPathName();

    const auto folder = options.folderName.isNotEmpty() ? options.folderName : options.applicationName;
    options.folderName = juce::File (base).getChildFile (folder).getFullPathName();
#endif
    return options;
}

juce::File settingsFileFor (const juce::PropertiesFile::Options& options) { return withSettingsLocation (options).getDefaultFile(); }

juce::PropertiesFile openSettings (const juce::PropertiesFile::Options& options)
{
    return juce::PropertiesFile (withSettingsLocation (options));
}

bool writeSetting (const juce::PropertiesFile::Options& options, const juce::String& key, const juce::var& value)
{
    const auto located = withSettingsLocation (options);

    // The inter-process lock is a file lock, which POSIX grants per process: threads of
    // this process are kept apart first.
    static juce::CriticalSection writersInThisProcess;
    const juce::ScopedLock inProcess (writersInThisProcess);
    const SettingsFileLock acrossProcesses (located.getDefaultFile());
    if (!acrossProcesses.isHeld())
        return false;

    // Re-opened under the lock, so keys stored by others up to now are kept; the
    // framework saves through a temporary file and a rename, so a reader never sees
    // half a file.
    auto file = openSettings (located);
    file.setValue (key, value);
    return file.saveIfNeeded();
}

bool readDarkModeSetting()
{
    auto legacyDark = readBool (legacySettingsOptions(), "darkMode", false);
    return readBool (sharedSettingsOptions(), "darkMode", legacyDark);
}

bool writeDarkModeSetting (bool dark) { return writeSetting (sharedSettingsOptions(), "darkMode", dark); }

bool readHelpSetting() { return readBool (helpSettingsOptions(), "help", true); }

bool writeHelpSetting (bool on) { return writeSetting (helpSettingsOptions(), "help", on); }

double readScaleSetting()
{
    constexpr double fallback = 1.0;
    auto file = openSettings (sharedSettingsOptions());
    // The file is shared and may be edited by hand: "nan" or "inf" must not get past the
    // caller's clamp.
    const auto scale = file.getDoubleValue ("scale", fallback);
    return std::isfinite (scale) ? scale : fallback;
}

bool writeScaleSetting (double scale) { return writeSetting (sharedSettingsOptions(), "scale", scale); }

bool readTruePeakSetting() { return readBool (meterSettingsOptions(), "truePeak", false); }

bool writeTruePeakSetting (bool on) { return writeSetting (meterSettingsOptions(), "truePeak", on); }
} // namespace family
