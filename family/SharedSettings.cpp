#include "family/SharedSettings.h"

#include "family/ThemeState.h"
#include "family/XmlGuard.h"

#include <cmath>
#include <locale>
#include <optional>
#include <sstream>
#include <string>

namespace family
{
namespace
{
    // How long a writer waits for others. The framework's lock polls every 10 ms and is
    // not fair, so a burst of writes from other processes can hold it for a while; a
    // process hanging while it holds the lock must not freeze this one's message thread.
    constexpr int writerTimeoutMs = 3000;

    // The file is shared and may be edited by hand. A value that says nothing readable
    // gives the key's default, as a missing one does: the framework's own getters would
    // read "yes" as off and "abc" as a scale of 0.
    constexpr const char* blanks = " \t\n\v\f\r";

    std::string trimmed (const juce::String& value)
    {
        const auto text = value.toStdString();
        const auto first = text.find_first_not_of (blanks);
        if (first == std::string::npos)
            return {};
        return text.substr (first, text.find_last_not_of (blanks) - first + 1);
    }

    bool isWord (const std::string& text, const char* lowerCaseWord)
    {
        size_t i = 0;
        for (; lowerCaseWord[i] != 0; ++i)
            if (i >= text.size() || (text[i] | 0x20) != lowerCaseWord[i])
                return false;
        return i == text.size();
    }

    /** A switch is "true" or "false" in any case, or a whole number that is on unless
        it is zero (the framework stores switches as 1 and 0). */
    std::optional<bool> readableSwitch (const juce::String& value)
    {
        const auto text = trimmed (value);
        if (isWord (text, "true"))
            return true;
        if (isWord (text, "false"))
            return false;

        const size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
        if (start == text.size() || text.find_first_not_of ("0123456789", start) != std::string::npos)
            return std::nullopt;
        return text.find_first_not_of ('0', start) != std::string::npos;
    }

    /** The whole value as a finite decimal number, whatever the process's locale. */
    std::optional<double> readableNumber (const juce::String& value)
    {
        std::istringstream in (value.toStdString());
        in.imbue (std::locale::classic());
        double number = 0.0;
        if (!(in >> number) || !(in >> std::ws).eof() || !std::isfinite (number))
            return std::nullopt;
        return number;
    }

    /** Whether the framework can read the file without hanging (see isSafeToParseAsXml). */
    bool isSafeToOpen (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        if (!file.loadFileAsData (bytes))
            return true; // missing or unreadable: the framework reads nothing either
        return isSafeToParseAsXml (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }

    bool readBool (const juce::PropertiesFile::Options& options, juce::StringRef key, bool fallback)
    {
        auto file = openSettings (options);
        return readableSwitch (file.getValue (key)).value_or (fallback);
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
    const auto located = withSettingsLocation (options);
    // A file the framework would never finish parsing is opened as if empty, on no file at
    // all, so that nothing is saved through this object either.
    if (!isSafeToOpen (located.getDefaultFile()))
        return juce::PropertiesFile (juce::File(), located);
    return juce::PropertiesFile (located);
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

    // A file the framework cannot parse is replaced, like any other unreadable file.
    if (!isSafeToOpen (located.getDefaultFile()))
        located.getDefaultFile().deleteFile();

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
    // "nan" or "inf" must not get past the caller's clamp either.
    auto file = openSettings (sharedSettingsOptions());
    return readableNumber (file.getValue ("scale")).value_or (1.0);
}

bool writeScaleSetting (double scale) { return writeSetting (sharedSettingsOptions(), "scale", scale); }

bool readTruePeakSetting() { return readBool (meterSettingsOptions(), "truePeak", false); }

bool writeTruePeakSetting (bool on) { return writeSetting (meterSettingsOptions(), "truePeak", on); }
} // namespace family
