#include "family/SharedSettings.h"

#include "family/XmlGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <locale>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace family
{
namespace
{
    // How long a writer waits for others. A process hanging while it holds the lock must
    // not freeze this one's message thread.
    constexpr int writerTimeoutMs = 3000;

    // File systems keep times to a clock tick, some to a second or two: a read made this
    // soon after the file changed stands for it only until the next look, since a further
    // change might carry the very same stamp.
    constexpr std::int64_t settleNanoseconds = 2'000'000'000;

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

    /** Whether the framework's parser reads the text safely: the guard that state and the
        tools use too, which also refuses a document type. */
    bool isSafeSettingsText (const std::string& text) noexcept { return isSafeToParseAsXml (text.data(), text.size()); }

    std::int64_t nanoseconds (const timespec& t) noexcept { return static_cast<std::int64_t> (t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

    /** What one stat says about whatever is at a path: enough to tell that it changed. The
        framework saves a new file and renames it over the old one, so the inode changes
        with every save. */
    struct Stamp
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        mode_t mode = 0;
        off_t size = 0;
        std::int64_t modified = 0, changed = 0;

        bool operator== (const Stamp& o) const noexcept
        {
            return exists == o.exists && device == o.device && inode == o.inode && mode == o.mode && size == o.size
                   && modified == o.modified && changed == o.changed;
        }

        bool operator!= (const Stamp& o) const noexcept { return !(*this == o); }

        /** Missing, or a regular file small enough to read. */
        bool isReadable() const noexcept { return !exists || (S_ISREG (mode) && size <= maxSettingsFileBytes); }
    };

    Stamp stampOf (const struct stat& s) noexcept
    {
        Stamp stamp;
        stamp.exists = true;
        stamp.device = s.st_dev;
        stamp.inode = s.st_ino;
        stamp.mode = s.st_mode;
        stamp.size = s.st_size;
        stamp.modified = nanoseconds (s.st_mtim);
        stamp.changed = nanoseconds (s.st_ctim);
        return stamp;
    }

    /** One stat of the path, through links. Anything in the way other than a missing file
        or folder (no permission, a loop of links) stands there as something unreadable. */
    Stamp stampAt (const juce::File& path) noexcept
    {
        struct stat s
        {
        };
        if (::stat (path.getFullPathName().toRawUTF8(), &s) == 0)
            return stampOf (s);

        Stamp stamp;
        stamp.exists = errno != ENOENT && errno != ENOTDIR;
        return stamp;
    }

    /** The bytes at the path, read once and never blocking; nothing for a missing file,
        nullopt for an unreadable one. Only a regular file is opened: a pipe would block,
        a device might never end. */
    struct Contents
    {
        Stamp stamp;
        std::optional<std::string> bytes;
    };

    Contents readContents (const juce::File& path, const Stamp& looked)
    {
        Contents contents{ looked, std::string() };
        if (!looked.exists)
            return contents;
        contents.bytes.reset();
        if (!looked.isReadable())
            return contents;

        const int handle = ::open (path.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (handle < 0)
            return contents;

        // What was opened need not be what was looked at.
        struct stat s
        {
        };
        if (::fstat (handle, &s) == 0 && (contents.stamp = stampOf (s)).isReadable())
        {
            std::string bytes (static_cast<size_t> (maxSettingsFileBytes) + 1, '\0');
            size_t got = 0;
            bool failed = false;
            while (got < bytes.size())
            {
                const auto n = ::read (handle, bytes.data() + got, bytes.size() - got);
                if (n > 0)
                    got += static_cast<size_t> (n);
                else if (n == 0 || errno != EINTR)
                {
                    failed = n < 0;
                    break;
                }
            }

            // A file that grew past the limit meanwhile is as unreadable as one that was.
            if (!failed && got <= static_cast<size_t> (maxSettingsFileBytes))
            {
                bytes.resize (got);
                contents.bytes = std::move (bytes);
            }
        }

        ::close (handle);
        return contents;
    }

    using Values = juce::StringPairArray;

    /** The keys and values of a settings file as the framework reads its XML properties
        format: none for an empty file, nullopt for text it cannot read or would not read
        safely. Parsed from the text, not from the file, so that the parser opens no other
        file. */
    bool hasMixedContent (const juce::XmlElement& element)
    {
        bool text = false, elements = false;
        for (const auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        {
            if (child->isTextElement())
                text = true;
            else if (elements = true; hasMixedContent (*child))
                return true;
        }
        return text && elements;
    }

    std::optional<Values> valuesIn (const std::string& text)
    {
        Values values (false);
        if (text.empty())
            return values;
        if (!isSafeSettingsText (text))
            return std::nullopt;

        const auto xml = juce::parseXMLIfTagMatches (juce::String::createStringFromData (text.data(), static_cast<int> (text.size())), "PROPERTIES");
        if (xml == nullptr)
            return std::nullopt;

        for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
        {
            const auto name = e->getStringAttribute ("name");
            if (name.isEmpty())
                continue;

            // The framework stores a value that is XML as an element of its own. Text and
            // elements mixed in one element it never writes, and the framework's one-line
            // writer dereferences a null newline on them: such a file is not one it saved.
            const auto* element = e->getFirstChildElement();
            if (element != nullptr && hasMixedContent (*element))
                return std::nullopt;
            values.set (name, element != nullptr ? element->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) : e->getStringAttribute ("val"));
        }
        return values;
    }

    /** The file's text in the framework's XML properties format, as it saves it. */
    juce::XmlElement propertiesXml (const Values& values)
    {
        juce::XmlElement document ("PROPERTIES");
        for (int i = 0; i < values.size(); ++i)
        {
            auto* e = document.createNewChildElement ("VALUE");
            const auto& value = values.getAllValues()[i];
            e->setAttribute ("name", values.getAllKeys()[i]);

            const auto text = value.toStdString();
            if (auto element = isSafeSettingsText (text) ? juce::parseXML (value) : nullptr)
                e->addChildElement (element.release());
            else
                e->setAttribute ("val", value);
        }
        return document;
    }

    std::int64_t now() noexcept
    {
        timespec t{};
        ::clock_gettime (CLOCK_REALTIME, &t);
        return nanoseconds (t);
    }

    /** What this process takes one settings file to hold. */
    struct KnownFile
    {
        juce::String path;
        Stamp stamp;
        Values values{ false };
        bool settled = false; // the stamp stands for the values: any change gives another one
    };

    /** The settings files as this process knows them, read again only when they change.
        The processor's constructor reads them on the host's thread while editors of other
        instances read them on the message thread. */
    class KnownFiles final
    {
    public:
        std::optional<juce::String> read (const juce::File& file, const juce::String& key)
        {
            const auto looked = stampAt (file);
            const std::lock_guard<std::mutex> guard (lock);
            auto& known = entryFor (file);
            if (!known.settled || known.stamp != looked)
                refresh (known, file, looked);

            if (!known.values.containsKey (key))
                return std::nullopt;
            return known.values[key];
        }

        /** A value that could not be stored stands in this process until the file changes. */
        void keep (const juce::File& file, const juce::String& key, const juce::String& value)
        {
            const auto looked = stampAt (file);
            const std::lock_guard<std::mutex> guard (lock);
            auto& known = entryFor (file);
            if (known.stamp != looked)
                refresh (known, file, looked);

            known.values.set (key, value);
            known.settled = true;
        }

        /** The file was saved: the next reader reads it. */
        void forget (const juce::File& file)
        {
            const std::lock_guard<std::mutex> guard (lock);
            entryFor (file).settled = false;
        }

    private:
        KnownFile& entryFor (const juce::File& file)
        {
            const auto path = file.getFullPathName();
            for (auto& known : files)
                if (known.path == path)
                    return known;

            files.push_back ({ path, {}, Values (false), false });
            return files.back();
        }

        static void refresh (KnownFile& known, const juce::File& file, const Stamp& looked)
        {
            const auto readAt = now();
            const auto contents = readContents (file, looked);
            known.stamp = contents.stamp;
            known.values = contents.bytes ? valuesIn (*contents.bytes).value_or (Values (false)) : Values (false);
            known.settled = !contents.stamp.exists || readAt - std::max (contents.stamp.modified, contents.stamp.changed) >= settleNanoseconds;
        }

        std::mutex lock;
        std::vector<KnownFile> files;
    };

    KnownFiles& knownFiles()
    {
        static KnownFiles files;
        return files;
    }

    std::optional<juce::String> readSetting (const juce::PropertiesFile::Options& options, const juce::String& key)
    {
        return knownFiles().read (settingsFileFor (options), key);
    }

    bool readBool (const juce::PropertiesFile::Options& options, const juce::String& key, bool fallback)
    {
        const auto value = readSetting (options, key);
        return value ? readableSwitch (*value).value_or (fallback) : fallback;
    }

    /** Where a chain of symbolic links ends (a loop of them ends nowhere readable). */
    juce::File linkTarget (juce::File file)
    {
        for (int hops = 0; hops < 40 && file.isSymbolicLink(); ++hops)
            file = file.getLinkedTarget();
        return file;
    }

    enum class NewFile
    {
        written,
        exists,
        failed
    };

    /** Writes the bytes to a file that must not exist yet, readable by its owner only. */
    NewFile writeNewFile (const juce::File& file, const std::string& bytes)
    {
        const auto path = file.getFullPathName();
        const int handle = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (handle < 0)
            return errno == EEXIST ? NewFile::exists : NewFile::failed;

        size_t written = 0;
        while (written < bytes.size())
        {
            const auto n = ::write (handle, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += static_cast<size_t> (n);
        }

        const bool complete = written == bytes.size() && ::fsync (handle) == 0;
        ::close (handle);
        if (complete)
            return NewFile::written;
        ::unlink (path.toRawUTF8());
        return NewFile::failed;
    }

    /** Keeps the bytes of a settings file that cannot be read beside it, before a write
        replaces it: the user's other choices, and other plug-ins', are in there, and one
        stray byte or typo must not lose them. In the first of NAME.bak, NAME.bak2 ...
        NAME.bak9 that is free; a copy of the same bytes kept earlier does as well. False
        when every name holds something else, or nothing could be written. */
    bool keepAside (const juce::File& file, const std::string& bytes)
    {
        for (int n = 1; n <= maxSettingsBackups; ++n)
        {
            const auto backup = file.getSiblingFile (file.getFileName() + ".bak" + (n > 1 ? juce::String (n) : juce::String()));
            switch (writeNewFile (backup, bytes))
            {
                case NewFile::written:
                    return true;
                case NewFile::failed:
                    return false;
                case NewFile::exists:
                    if (readContents (backup, stampAt (backup)).bytes == bytes)
                        return true;
                    break;
            }
        }
        return false;
    }

    /** Sets the key in the file and saves it; the caller holds the lock. */
    bool store (const juce::File& file, const juce::String& key, const juce::String& value)
    {
        // Saved where a link points, so that the link stays one.
        const auto target = linkTarget (file);
        const auto contents = readContents (target, stampAt (target));
        if (!contents.bytes)
            return false;

        auto values = valuesIn (*contents.bytes);
        if (!values)
        {
            if (!keepAside (target, *contents.bytes))
                return false;
            values = Values (false);
        }
        values->set (key, value);

        // The framework saves through a temporary file and a rename, so a reader never
        // sees half a file.
        return target.getParentDirectory().createDirectory() && propertiesXml (*values).writeTo (target);
    }
} // namespace

juce::PropertiesFile::Options settingsOptions (const juce::String& folderName, const juce::String& applicationName)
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
    return withSettingsLocation (o);
}

juce::PropertiesFile::Options sharedSettingsOptions() { return settingsOptions ("Fenmore", "Plugins"); }

juce::PropertiesFile::Options legacySettingsOptions() { return settingsOptions ("Torvi", "Torvi"); }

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

juce::File settingsLockFileFor (const juce::PropertiesFile::Options& options)
{
    const auto file = settingsFileFor (options);
    return file.getSiblingFile (file.getFileName() + ".lock");
}

SettingsWriteLock::SettingsWriteLock (const juce::PropertiesFile::Options& options, int timeoutMs)
    : handle (openLockFile (settingsLockFileFor (options)))
    , held (handle >= 0 && take (handle, timeoutMs))
{
}

SettingsWriteLock::~SettingsWriteLock()
{
    // Closing the only descriptor of its open file lets the lock go.
    if (handle >= 0)
        ::close (handle);
}

int SettingsWriteLock::openLockFile (const juce::File& lockFile)
{
    if (!lockFile.getParentDirectory().createDirectory())
        return -1;
    return ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool SettingsWriteLock::take (int fd, int timeoutMs)
{
    // A lock of the open file, not of the process: two plug-ins of the family in one host,
    // each with its own copy of this code, exclude each other like two processes do, and
    // one closing its descriptor leaves the other's lock alone.
    struct flock request
    {
    };
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;

    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (;;)
    {
        if (::fcntl (fd, F_OFD_SETLK, &request) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if ((errno != EACCES && errno != EAGAIN) || juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        juce::Thread::sleep (10);
    }
}

juce::PropertiesFile openSettings (const juce::PropertiesFile::Options& options)
{
    const auto located = withSettingsLocation (options);
    const auto file = located.getDefaultFile();
    const auto contents = readContents (file, stampAt (file));
    // The framework's reader would write mixed content out again on the way in, and fail
    // there as valuesIn says: a file it cannot read whole is opened as none.
    if (!contents.bytes || !isSafeSettingsText (*contents.bytes) || !valuesIn (*contents.bytes).has_value())
        return juce::PropertiesFile (juce::File(), located);
    return juce::PropertiesFile (located);
}

bool writeSetting (const juce::PropertiesFile::Options& options, const juce::String& key, const juce::var& value)
{
    const auto file = settingsFileFor (options);
    const auto text = value.toString();

    static std::mutex writersInThisProcess;
    const std::lock_guard<std::mutex> inProcess (writersInThisProcess);

    // Re-read under the lock, so keys stored by others up to now are kept.
    const SettingsWriteLock everyWriter (options, writerTimeoutMs);
    const auto stored = everyWriter.isHeld() && store (file, key, text);

    if (stored)
        knownFiles().forget (file);
    else
        knownFiles().keep (file, key, text);
    return stored;
}

bool readDarkModeSetting()
{
    const auto legacyDark = readBool (legacySettingsOptions(), "darkMode", false);
    return readBool (sharedSettingsOptions(), "darkMode", legacyDark);
}

bool writeDarkModeSetting (bool dark) { return writeSetting (sharedSettingsOptions(), "darkMode", dark); }

bool readHelpSetting() { return readBool (helpSettingsOptions(), "help", true); }

bool writeHelpSetting (bool on) { return writeSetting (helpSettingsOptions(), "help", on); }

double readScaleSetting()
{
    // "nan" or "inf" must not get past the caller's clamp either.
    const auto value = readSetting (sharedSettingsOptions(), "scale");
    return value ? readableNumber (*value).value_or (1.0) : 1.0;
}

bool writeScaleSetting (double scale) { return writeSetting (sharedSettingsOptions(), "scale", scale); }

bool readTruePeakSetting() { return readBool (meterSettingsOptions(), "truePeak", false); }

bool writeTruePeakSetting (bool on) { return writeSetting (meterSettingsOptions(), "truePeak", on); }
} // namespace family
