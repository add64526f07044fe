#include "family/SharedSettings.h"

#include "family/ThemeState.h"

namespace family
{
namespace
{
    bool readBool (const juce::PropertiesFile::Options& options, juce::StringRef key, bool fallback)
    {
        auto file = openSettings (options);
        return file.getBoolValue (key, fallback);
    }

    // Re-opens the file right before the change, so keys that other instances or
    // processes stored meanwhile are kept; the framework writes through a temporary
    // file and a rename, so a reader never sees half a file.
    bool writeValue (const juce::PropertiesFile::Options& options, const juce::String& key, const juce::var& value)
    {
        auto file = openSettings (options);
        file.setValue (key, value);
        return file.saveIfNeeded();
    }
} // namespace

juce::PropertiesFile::Options sharedSettingsOptions() { return ThemeState::options ("Fenmore", "Plugins"); }

juce::PropertiesFile::Options legacySettingsOptions() { return ThemeState::options ("Torvi", "Torvi"); }

// The pop-up help and the meters keep their keys in the shared file.
juce::PropertiesFile::Options helpSettingsOptions() { return sharedSettingsOptions(); }

juce::PropertiesFile::Options meterSettingsOptions() { return sharedSettingsOptions(); }

juce::File settingsFileFor (const juce::PropertiesFile::Options& options)
{
#if JUCE_LINUX || JUCE_BSD
    auto base = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    // The XDG rules ignore a relative path.
    if (base.isEmpty() || !juce::File::isAbsolutePath (base))
        base = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config").getFullPathName();

    auto folder = options.folderName.isNotEmpty() ? options.folderName : options.applicationName;
    return juce::File (base).getChildFile (folder).getChildFile (options.applicationName + options.filenameSuffix);
#else
    return options.getDefaultFile();
#endif
}

juce::PropertiesFile openSettings (const juce::PropertiesFile::Options& options)
{
    return juce::PropertiesFile (settingsFileFor (options), options);
}

bool readDarkModeSetting()
{
    auto legacyDark = readBool (legacySettingsOptions(), "darkMode", false);
    return readBool (sharedSettingsOptions(), "darkMode", legacyDark);
}

bool writeDarkModeSetting (bool dark) { return writeValue (sharedSettingsOptions(), "darkMode", dark); }

bool readHelpSetting() { return readBool (helpSettingsOptions(), "help", true); }

bool writeHelpSetting (bool on) { return writeValue (helpSettingsOptions(), "help", on); }

double readScaleSetting()
{
    auto file = openSettings (sharedSettingsOptions());
    return file.getDoubleValue ("scale", 1.0);
}

bool writeScaleSetting (double scale) { return writeValue (sharedSettingsOptions(), "scale", scale); }

bool readTruePeakSetting() { return readBool (meterSettingsOptions(), "truePeak", false); }

bool writeTruePeakSetting (bool on) { return writeValue (meterSettingsOptions(), "truePeak", on); }
} // namespace family
