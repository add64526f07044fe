/*
 * Exercises the four user settings (dark mode, help, scale, true peak) kept in one XML properties
 * file that several plug-ins share, and the legacy file that dark mode falls back to. Tests plant
 * files as raw text or bytes, go through the family read and write functions, then look at the
 * disk with their own parser or byte by byte, so the code under test does not vouch for itself.
 * All of them work in the folder XDG_CONFIG_HOME names, which child processes inherit, and start
 * from cleared settings because that folder is shared state.
 */
#include "family/FamilyLookAndFeel.h"
#include "family/HelpButton.h"
#include "family/LevelMeter.h"
#include "family/PopUpHelp.h"
#include "family/SharedSettings.h"
#include "family/ThemeState.h"
#include "plugin/PluginProcessor.h"
#include "tests/TestSupport.h"
#include "tests/helpers/SettingsProbe.h"
#include "tests/unit/FakeIoHost.h"
#include "tests/unit/KitTestSupport.h"
#include "tests/unit/ProcessorRig.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this. posix_spawn passes it on below, so that the
// children see the same XDG_CONFIG_HOME and work on the same file.
extern char** environ;

namespace
{
using Values = std::vector<std::pair<juce::String, juce::String>>;

/** Where the settings files must land, worked out from the environment itself. */
juce::File configHome()
{
    // Read at each call, so a test that changes the variable has to keep the old path first and
    // put it back.
    const char* xdg = std::getenv ("XDG_CONFIG_HOME");
    return juce::File (juce::String (xdg != nullptr ? xdg : ""));
}

// Built from configHome and not from family::settingsFileFor, so that the two can be compared.
juce::File sharedFile() { return configHome().getChildFile ("Fenmore").getChildFile ("Plugins.settings"); }
juce::File legacyFile() { return configHome().getChildFile ("Torvi").getChildFile ("Torvi.settings"); }

/** Writes a settings file byte by byte in the framework's XML properties format, as an
    earlier version or another plug-in of the family would have left it. */
void writeRaw (const juce::File& file, const Values& values)
{
    // Keys and values go in unescaped: a quote, an ampersand or an angle bracket in them would
    // make the XML malformed. Tests that want broken text use writeBytes.
    juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
    for (const auto& [key, value] : values)
        text << "  <VALUE name=\"" << key << "\" val=\"" << value << "\"/>\n";
    text << "</PROPERTIES>\n";

    // A failed ASSERT leaves this helper but not the test that called it; the failure is recorded
    // and the test goes on.
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (text));
}

// Takes bytes and not a string, because some of the damaged files hold bytes that are not valid
// UTF-8, or a NUL, and must reach the disk unchanged.
void writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    if (bytes.isEmpty())
        ASSERT_TRUE (file.deleteFile() && file.create()); // replaceWithData would delete it
    else
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

/** The key/value pairs of a file in the XML properties format; nullopt when it is not one. */
std::optional<std::map<juce::String, juce::String>> storedValues (const juce::File& file)
{
    auto xml = juce::parseXML (file);
    if (xml == nullptr || !xml->hasTagName ("PROPERTIES"))
        return std::nullopt;

    // The map makes comparisons independent of the order in the file. A repeated name keeps its
    // last value and counts once in size().
    std::map<juce::String, juce::String> values;
    for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
        values[e->getStringAttribute ("name")] = e->getStringAttribute ("val");
    return values;
}

// readAll fills this by position. Exchanging two of the bool fields would still compile and would
// silently swap their settings.
struct UserSettings
{
    bool dark, help;
    double scale;
    bool truePeak;
};

// These are four separate reads, not one snapshot: a write by another thread or process between
// them can give a mixture of old and new values.
UserSettings readAll()
{
    return { family::readDarkModeSetting(), family::readHelpSetting(), family::readScaleSetting(), family::readTruePeakSetting() };
}

// Help is the one switch that defaults to on, so a reader that answers false for everything does
// not pass.
void expectDefaults (const UserSettings& s)
{
    EXPECT_FALSE (s.dark);
    EXPECT_TRUE (s.help);
    EXPECT_DOUBLE_EQ (s.scale, 1.0);
    EXPECT_FALSE (s.truePeak);
}

// Clears before each test as well as after it: the first guards against what an aborted run left
// behind, the second keeps this suite's files from other suites.
class SettingsFiles : public ::testing::Test
{
protected:
    void SetUp() override { corvane::test::clearSettings(); }
    void TearDown() override { corvane::test::clearSettings(); }
};
} // namespace

TEST_F (SettingsFiles, DefaultsWithoutAnyFileAndReadsCreateNothing)
{
    expectDefaults (readAll());

    // The processor takes its dark mode from the settings too, so it is built before the files are
    // looked for; one that its constructor created would be caught as well.
    TorviAudioProcessor p;
    EXPECT_FALSE (p.ioDark());

    EXPECT_FALSE (sharedFile().exists());
    EXPECT_FALSE (legacyFile().exists());
}

TEST_F (SettingsFiles, FilesLiveUnderTheConfigFolder)
{
    // Fatal on purpose: if the environment and the test support disagreed about the folder, the
    // comparisons below would mean nothing.
    ASSERT_EQ (configHome(), corvane::test::configFolder());

    EXPECT_EQ (family::settingsFileFor (family::sharedSettingsOptions()), sharedFile());
    EXPECT_EQ (family::settingsFileFor (family::helpSettingsOptions()), sharedFile());
    EXPECT_EQ (family::settingsFileFor (family::meterSettingsOptions()), sharedFile());
    EXPECT_EQ (family::settingsFileFor (family::legacySettingsOptions()), legacyFile());
}

TEST_F (SettingsFiles, LocationFallsBackToDotConfigWhenTheVariableIsUnusable)
{
    // Only paths are worked out here; HOME is the run's temporary folder as well.
    const juce::String saved = configHome().getFullPathName();
    const auto dotConfig = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");

    // XDG treats an empty value as unset and asks for absolute paths, so both of these must lead
    // to .config in the home folder.
    for (const char* value : { "", "relative/config" })
    {
        setenv ("XDG_CONFIG_HOME", value, 1);
        EXPECT_EQ (family::settingsFileFor (family::sharedSettingsOptions()), dotConfig.getChildFile ("Fenmore/Plugins.settings")) << "'" << value << "'";
    }

    // Put back before the test ends, because TearDown and later tests depend on the variable. The
    // check in the loop is an EXPECT, so a failure there still reaches this line.
    setenv ("XDG_CONFIG_HOME", saved.toRawUTF8(), 1);
    EXPECT_EQ (family::settingsFileFor (family::sharedSettingsOptions()), sharedFile());
}

TEST_F (SettingsFiles, OptionsOfEveryBuilderAgree)
{
    struct Named
    {
        const char* name;
        juce::PropertiesFile::Options options;
        const char* folder;
        const char* application;
    };
    // The framework derives a file's path and format from these fields. If two builders for the
    // shared file differed in one of them, parts of the plug-in could read and write different
    // files.
    const Named all[] = {
        { "shared", family::sharedSettingsOptions(), "Fenmore", "Plugins" },
        { "help", family::helpSettingsOptions(), "Fenmore", "Plugins" },
        { "meter", family::meterSettingsOptions(), "Fenmore", "Plugins" },
        { "legacy", family::legacySettingsOptions(), "Torvi", "Torvi" },
        { "ThemeState", ThemeState::options ("Fenmore", "Plugins"), "Fenmore", "Plugins" },
    };

    for (const auto& n : all)
    {
        const auto& o = n.options;
        SCOPED_TRACE (n.name);
        // On Linux the folder is pinned to its absolute place in the config folder.
        EXPECT_EQ (o.folderName, configHome().getChildFile (n.folder).getFullPathName());
        EXPECT_EQ (o.applicationName, n.application);
        EXPECT_EQ (o.filenameSuffix, ".settings");
        EXPECT_EQ (o.osxLibrarySubFolder, "Application Support");
        EXPECT_FALSE (o.commonToAllUsers);
        EXPECT_FALSE (o.ignoreCaseOfKeyNames);
        EXPECT_FALSE (o.doNotSave);
        EXPECT_EQ (o.millisecondsBeforeSaving, 3000);
        EXPECT_EQ (o.storageFormat, juce::PropertiesFile::storeAsXML);
        // The options carry no lock of their own; writers are kept apart by
        // family::SettingsWriteLock.
        EXPECT_EQ (o.processLock, nullptr);
    }
}

TEST_F (SettingsFiles, EveryWayInReachesTheSameFile)
{
    // Options as a later caller might build them by hand, with the bare folder name.
    juce::PropertiesFile::Options byHand;
    byHand.applicationName = "Plugins";
    byHand.folderName = "Fenmore";
    byHand.filenameSuffix = ".settings";

    const std::pair<const char*, juce::PropertiesFile::Options> builders[] = {
        { "shared", family::sharedSettingsOptions() },
        { "help", family::helpSettingsOptions() },
        { "meter", family::meterSettingsOptions() },
        { "ThemeState", ThemeState::options ("Fenmore", "Plugins") },
    };

    // Each builder gets a key and value of its own (direct1 holds 1, direct2 holds 2), so a read
    // cannot pass on what an earlier builder stored.
    int round = 0;
    for (const auto& [name, options] : builders)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (options.getDefaultFile(), sharedFile());

        // The framework's own constructor, which knows nothing of XDG_CONFIG_HOME.
        const juce::String key ("direct" + juce::String (++round));
        {
            juce::PropertiesFile direct (options);
            direct.setValue (key, round);
            // Saving here, and not leaving it to the delay or the destructor, gives a result to
            // check before the read-backs below.
            EXPECT_TRUE (direct.saveIfNeeded());
        }
        EXPECT_EQ (family::openSettings (byHand).getIntValue (key), round);
        EXPECT_EQ (family::openSettings (options).getIntValue (key), round);
    }

    EXPECT_EQ (family::settingsFileFor (byHand), sharedFile());
    EXPECT_EQ (family::withSettingsLocation (byHand).getDefaultFile(), sharedFile());
    EXPECT_EQ (ThemeState::options ("Torvi", "Torvi").getDefaultFile(), legacyFile());

    // Only the config folder holds settings: nothing went to HOME or elsewhere in it.
    const auto home = corvane::test::configFolder().getParentDirectory();
    // An empty listing would pass this loop, but the read-backs above have already shown that the
    // shared file exists.
    for (const auto& entry : juce::RangedDirectoryIterator (home, true, "*.settings"))
        EXPECT_EQ (entry.getFile(), sharedFile());
}

TEST_F (SettingsFiles, ScaleThatIsNotAFiniteNumberReadsAsDefault)
{
    // 1e999 is a well-formed number that overflows a double to infinity, so a check of the
    // spelling alone would let it through. The last two rows show that ordinary values are not
    // caught by the same rule.
    const std::pair<const char*, double> cases[] = {
        { "nan", 1.0 },
        { "NaN", 1.0 },
        { "inf", 1.0 },
        { "-inf", 1.0 },
        { "Infinity", 1.0 },
        { "1e999", 1.0 },
        { "2.25", 2.25 },
        { "0.5", 0.5 },
    };

    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text);
        writeRaw (sharedFile(), { { "scale", text } });
        EXPECT_EQ (family::readScaleSetting(), expected);
    }
}

TEST_F (SettingsFiles, ValuesThatSayNothingReadableGiveTheDefaults)
{
    // Help defaults to on and true peak to off, so a row where the two differ is a text not
    // accepted as a switch, and a row where they agree is one that was. "1.75" is a number for the
    // scale but no switch, giving on, off and 1.75. "-3" is a non-zero whole number, so both
    // switches are on and the scale is -3.
    struct Case
    {
        const char* text;
        bool help;
        bool truePeak;
        double scale;
    };
    // Defaults: help on, true peak off, scale 1.0.
    const Case cases[] = {
        { "yes", true, false, 1.0 },
        { "", true, false, 1.0 },
        { "abc", true, false, 1.0 },
        { "1.5abc", true, false, 1.0 },
        { "0x10", true, false, 1.0 },
        { "-", true, false, 1.0 },
        { "1 2", true, false, 1.0 },
        { "1,5", true, false, 1.0 },
        { " 1 ", true, true, 1.0 },
        { "0", false, false, 0.0 },
        { "TRUE", true, true, 1.0 },
        { "False", false, false, 1.0 },
        { "-3", true, true, -3.0 },
        { "00", false, false, 0.0 },
        { "1.75", true, false, 1.75 },
        { "+2e0", true, false, 2.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "\"" << c.text << "\"");
        writeRaw (sharedFile(), { { "help", c.text }, { "truePeak", c.text }, { "scale", c.text } });
        EXPECT_EQ (family::readHelpSetting(), c.help);
        EXPECT_EQ (family::readTruePeakSetting(), c.truePeak);
        EXPECT_EQ (family::readScaleSetting(), c.scale);
    }

    // An unreadable shared "darkMode" falls back to the legacy file's, as a missing one does.
    writeRaw (legacyFile(), { { "darkMode", "1" } });
    writeRaw (sharedFile(), { { "darkMode", "dark" } });
    EXPECT_TRUE (family::readDarkModeSetting());
    // A readable 0 is an answer and not a gap, so the legacy file's 1 no longer counts.
    writeRaw (sharedFile(), { { "darkMode", "0" } });
    EXPECT_FALSE (family::readDarkModeSetting());
}

TEST_F (SettingsFiles, WritesLandInTheSharedFileAsXmlProperties)
{
    EXPECT_TRUE (family::writeDarkModeSetting (true));
    EXPECT_TRUE (family::writeHelpSetting (false));
    EXPECT_TRUE (family::writeScaleSetting (1.375));
    EXPECT_TRUE (family::writeTruePeakSetting (true));

    ASSERT_TRUE (sharedFile().existsAsFile());
    const auto stored = storedValues (sharedFile());
    ASSERT_TRUE (stored.has_value()) << sharedFile().loadFileAsString();
    // The whole map is compared, so a stray extra key fails too. Switches are stored as 1 and 0,
    // the scale as decimal text.
    const std::map<juce::String, juce::String> expected{ { "darkMode", "1" }, { "help", "0" }, { "scale", "1.375" }, { "truePeak", "1" } };
    EXPECT_EQ (*stored, expected);

    const auto back = readAll();
    EXPECT_TRUE (back.dark);
    EXPECT_FALSE (back.help);
    EXPECT_DOUBLE_EQ (back.scale, 1.375);
    EXPECT_TRUE (back.truePeak);

    // And back the other way, so no reader is stuck on one value.
    family::writeDarkModeSetting (false);
    family::writeHelpSetting (true);
    family::writeScaleSetting (0.8);
    family::writeTruePeakSetting (false);
    const auto again = readAll();
    EXPECT_FALSE (again.dark);
    EXPECT_TRUE (again.help);
    EXPECT_DOUBLE_EQ (again.scale, 0.8);
    EXPECT_FALSE (again.truePeak);
}

TEST_F (SettingsFiles, FilesInTheXmlFormatWrittenElsewhereAreRead)
{
    writeRaw (sharedFile(), { { "help", "0" }, { "scale", "2.25" }, { "truePeak", "1" }, { "darkMode", "1" } });
    const auto s = readAll();
    EXPECT_TRUE (s.dark);
    EXPECT_FALSE (s.help);
    EXPECT_DOUBLE_EQ (s.scale, 2.25);
    EXPECT_TRUE (s.truePeak);
}

TEST_F (SettingsFiles, SharedDarkModeWinsOverLegacy)
{
    // nullopt stands for a file that is absent, a list without "darkMode" for one that exists but
    // lacks the key. Both must pass the question on: from the shared file to the legacy file, and
    // from there to the default, light.
    struct Case
    {
        const char* name;
        std::optional<Values> shared, legacy;
        bool dark;
    };
    const Case cases[] = {
        { "only legacy, dark", std::nullopt, Values{ { "darkMode", "1" } }, true },
        { "only legacy, light", std::nullopt, Values{ { "darkMode", "0" } }, false },
        { "shared without the key, legacy dark", Values{ { "help", "0" } }, Values{ { "darkMode", "1" } }, true },
        { "shared light, legacy dark", Values{ { "darkMode", "0" } }, Values{ { "darkMode", "1" } }, false },
        { "shared dark, legacy light", Values{ { "darkMode", "1" } }, Values{ { "darkMode", "0" } }, true },
        { "shared dark, no legacy", Values{ { "darkMode", "1" } }, std::nullopt, true },
        { "both without the key", Values{ { "help", "1" } }, Values{ { "scale", "2" } }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        corvane::test::clearSettings();
        if (c.shared)
            writeRaw (sharedFile(), *c.shared);
        if (c.legacy)
            writeRaw (legacyFile(), *c.legacy);

        EXPECT_EQ (family::readDarkModeSetting(), c.dark);
        // Built after the row's files are in place, so that it sees this row's setting at whatever
        // point it reads it.
        TorviAudioProcessor p;
        EXPECT_EQ (p.ioDark(), c.dark);
    }
}

TEST_F (SettingsFiles, ProjectDarkModeWinsOverUserSetting)
{
    struct Case
    {
        bool user;
        // nullopt is a project saved without the property, which leaves the user's setting in
        // force.
        std::optional<bool> project;
        bool dark;
    };
    const Case cases[] = {
        { false, true, true },
        { true, false, false },
        { true, std::nullopt, true },
        { false, std::nullopt, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "user " << c.user << ", project " << (c.project ? (*c.project ? "dark" : "light") : "without"));
        corvane::test::clearSettings();
        writeRaw (sharedFile(), { { "darkMode", c.user ? "1" : "0" } });
        // Another processor makes the saved state, so the one under test can learn the project's
        // choice through setStateInformation alone.
        const auto blob = corvane::test::savedProject (c.project);

        TorviAudioProcessor p;
        // Until a project is loaded the user's setting holds. In the first two rows the project
        // then has to turn the same instance to the opposite value.
        EXPECT_EQ (p.ioDark(), c.user);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (p.ioDark(), c.dark);
    }
}

TEST_F (SettingsFiles, KeysAreCaseSensitive)
{
    // Each value is the opposite of its default, so a lookup that ignored case would show up in
    // expectDefaults.
    writeRaw (sharedFile(), { { "DarkMode", "1" }, { "Help", "0" }, { "Scale", "2" }, { "TruePeak", "1" }, { "darkmode", "1" } });
    writeRaw (legacyFile(), { { "DarkMode", "1" } });

    expectDefaults (readAll());
    TorviAudioProcessor p;
    EXPECT_FALSE (p.ioDark());
}

TEST_F (SettingsFiles, UnreadableFilesGiveDefaultsAndAreLeftAlone)
{
    // Several of these hold a well-formed "darkMode" of 1 ahead of the damage, or under the wrong
    // root element. Defaults for them show that a file is taken whole or not at all.
    const std::string garbage[] = {
        "this is not a settings file",
        "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"darkMode\" val=\"1\"/>\n  <VALUE name=\"help\" va",
        "<?xml version=\"1.0\"?>\n<SETTINGS>\n  <VALUE name=\"darkMode\" val=\"1\"/>\n  <VALUE name=\"help\" val=\"0\"/>\n</SETTINGS>\n",
        std::string ("\x01\x02\xff\xfe<PROPERTIES>\0\x7f", 18),
        // The framework's parser never returns from a processing instruction followed by
        // text inside an element.
        "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"darkMode\" val=\"1\"/>\n<?x?>y</PROPERTIES>\n",
        std::string(),
    };

    for (size_t i = 0; i < std::size (garbage); ++i)
    {
        const auto& text = garbage[i];
        SCOPED_TRACE (testing::Message() << "garbage #" << i);
        corvane::test::clearSettings();
        // The size comes from the std::string, so the NUL inside one of the texts does not cut it
        // short: 4 bytes, 12 of tag, the NUL and one more make the 18 given above.
        const juce::MemoryBlock bytes (text.data(), text.size());
        writeBytes (sharedFile(), bytes);
        // The legacy file gets the same bytes, so the fallback for dark mode has to cope with
        // damage as well.
        writeBytes (legacyFile(), bytes);

        expectDefaults (readAll());
        {
            TorviAudioProcessor p;
            EXPECT_FALSE (p.ioDark());
        }

        // An empty file and a missing one both load as an empty block, so the comparison below
        // could not tell that the empty one had been deleted.
        EXPECT_TRUE (sharedFile().existsAsFile());
        EXPECT_EQ (bytesOf (sharedFile()), bytes);
        EXPECT_EQ (bytesOf (legacyFile()), bytes);
    }
}

TEST_F (SettingsFiles, AFileThatCannotBeParsedIsKeptAsideBeforeAWriteReplacesIt)
{
    // Each text shows a help value of 0 to a human reader, yet help must read as on, because the
    // file as a whole does not count as readable.
    const std::pair<const char*, std::string> damaged[] = {
        { "a typo", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"help\" val=\"0\"/>\n  <VALUE name=\"otherPlugin\" val=\"kept/>\n</PROPERTIES>\n" },
        { "a Latin-1 byte", "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"help\" val=\"0\"/>\n  <VALUE name=\"otherPlugin\" val=\"caf\xe9\"/>\n</PROPERTIES>\n" },
        { "a document type", "<?xml version=\"1.0\"?>\n<!DOCTYPE PROPERTIES>\n<PROPERTIES>\n  <VALUE name=\"help\" val=\"0\"/>\n</PROPERTIES>\n" },
        { "a late processing instruction", "<PROPERTIES><VALUE name=\"help\" val=\"0\"/><?x?>y</PROPERTIES>" },
    };

    for (const auto& [name, text] : damaged)
    {
        SCOPED_TRACE (name);
        corvane::test::clearSettings();
        const juce::MemoryBlock bytes (text.data(), text.size());
        writeBytes (sharedFile(), bytes);
        EXPECT_TRUE (family::readHelpSetting());

        EXPECT_TRUE (family::writeTruePeakSetting (true));
        // Nothing is salvaged from the damaged text: the new file holds just the key being
        // written, and the old contents live on in the backup.
        EXPECT_EQ (storedValues (sharedFile()), (std::map<juce::String, juce::String>{ { "truePeak", "1" } }));
        EXPECT_TRUE (family::readTruePeakSetting());
        EXPECT_EQ (bytesOf (sharedFile().getSiblingFile ("Plugins.settings.bak")), bytes);
    }
}

TEST_F (SettingsFiles, AKeptFileIsNeverOverwritten)
{
    // The names run .bak, .bak2, .bak3 and so on. The first copy has no number, so there is no
    // .bak1.
    const auto backup = [] (const char* suffix)
    { return sharedFile().getSiblingFile (juce::String ("Plugins.settings.bak") + suffix); };
    // The VALUE tag for n is left unclosed, which makes the text unparsable, and n makes each
    // damage differ in its bytes, which is how a new one is told from one already kept.
    const auto damage = [] (int n)
    {
        const auto text = "<PROPERTIES><VALUE name=\"help\" val=\"0\"/><VALUE name=\"n\" val=\"" + std::to_string (n) + "\"></PROPERTIES>";
        return juce::MemoryBlock (text.data(), text.size());
    };

    writeBytes (sharedFile(), damage (1));
    EXPECT_TRUE (family::writeHelpSetting (false));
    writeBytes (sharedFile(), damage (2));
    EXPECT_TRUE (family::writeScaleSetting (1.5));
    EXPECT_EQ (bytesOf (backup ("")), damage (1));
    EXPECT_EQ (bytesOf (backup ("2")), damage (2));
    // The help value written earlier is gone: damage(2) overwrote the file that held it, and the
    // write started again from nothing.
    EXPECT_EQ (storedValues (sharedFile()), (std::map<juce::String, juce::String>{ { "scale", "1.5" } }));

    // The same damage once more is kept already.
    writeBytes (sharedFile(), damage (2));
    EXPECT_TRUE (family::writeScaleSetting (1.25));
    EXPECT_FALSE (backup ("3").exists());

    // With every name taken, the file stays as it is and the choice stands in memory.
    for (int n = 3; n <= family::maxSettingsBackups; ++n)
        writeBytes (backup (juce::String (n).toRawUTF8()), damage (n));
    // This damage has to differ from every kept copy. If maxSettingsBackups were raised to 10, the
    // loop above would already have stored these bytes, they would count as kept and the write
    // would no longer need a free name. Raise the number here together with the constant.
    writeBytes (sharedFile(), damage (10));
    EXPECT_FALSE (family::writeTruePeakSetting (true));
    EXPECT_EQ (bytesOf (sharedFile()), damage (10));
    EXPECT_TRUE (family::readTruePeakSetting());
    EXPECT_EQ (bytesOf (backup ("")), damage (1));
    EXPECT_EQ (bytesOf (backup ("9")), damage (9));
}

TEST_F (SettingsFiles, WritersOfDifferentKeysKeepEachOther)
{
    family::writeHelpSetting (false);
    family::writeTruePeakSetting (true);
    family::writeScaleSetting (1.5);
    family::writeDarkModeSetting (true);
    // Help is written again with the value it already has; a repeated write must not drop the keys
    // stored in between.
    family::writeHelpSetting (false);

    const auto stored = storedValues (sharedFile());
    ASSERT_TRUE (stored.has_value());
    const std::map<juce::String, juce::String> expected{ { "darkMode", "1" }, { "help", "0" }, { "scale", "1.5" }, { "truePeak", "1" } };
    EXPECT_EQ (*stored, expected);
}

TEST_F (SettingsFiles, WriteKeepsKeysAnotherProcessStoredMeanwhile)
{
    family::writeHelpSetting (false);
    // Gives this process the chance to remember the file before it is rewritten below. A later
    // write built on remembered contents would lose "truePeak" and "otherPlugin".
    EXPECT_FALSE (family::readHelpSetting());

    // Another plug-in of the family rewrites the file between our opens.
    writeRaw (sharedFile(), { { "help", "0" }, { "truePeak", "1" }, { "otherPlugin", "kept" } });

    family::writeScaleSetting (0.75);
    family::writeDarkModeSetting (true);

    const auto stored = storedValues (sharedFile());
    ASSERT_TRUE (stored.has_value());
    const std::map<juce::String, juce::String> expected{ { "darkMode", "1" }, { "help", "0" }, { "otherPlugin", "kept" }, { "scale", "0.75" }, { "truePeak", "1" } };
    EXPECT_EQ (*stored, expected);
    EXPECT_TRUE (family::readTruePeakSetting());
}

TEST_F (SettingsFiles, LegacyFileIsNeverWritten)
{
    // Dark mode ends up on, against both the default and the legacy 0 planted further down, so the
    // processor can report dark only by following the shared file. Reads and a processor's
    // construction are included because they must leave the legacy file alone too.
    auto writeEverything = []
    {
        family::writeDarkModeSetting (false);
        family::writeDarkModeSetting (true);
        family::writeHelpSetting (false);
        family::writeScaleSetting (2.0);
        family::writeTruePeakSetting (true);
        readAll();
        TorviAudioProcessor p;
        EXPECT_TRUE (p.ioDark());
    };

    writeEverything();
    EXPECT_FALSE (legacyFile().exists());

    corvane::test::clearSettings();
    writeRaw (legacyFile(), { { "darkMode", "0" }, { "window", "12 34" } });
    // Bytes are compared and not values, so a rewrite that kept the same keys in a different
    // layout would be noticed.
    const auto before = bytesOf (legacyFile());
    writeEverything();
    EXPECT_EQ (bytesOf (legacyFile()), before);
}

TEST_F (SettingsFiles, WritersInSeveralProcessesAtOnceKeepEveryKey)
{
    // Each writer re-opens, sets one key and saves, 150 times at a pace no user reaches;
    // without one lock across processes a save regularly drops a key another process
    // stored just before.
    constexpr int writers = 3;
    constexpr int keysEach = 150;
    family::writeHelpSetting (false);

    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w)
    {
        // argv needs writable char pointers, so the strings are named locals that live until
        // posix_spawn returns. The prefixes writer0-, writer1- and writer2- keep the children's
        // keys apart.
        std::string program (CORVANE_SETTINGS_WRITER), prefix = "writer" + std::to_string (w) + "-", count = std::to_string (keysEach);
        char* argv[] = { program.data(), prefix.data(), count.data(), nullptr };
        pid_t pid = 0;
        ASSERT_EQ (posix_spawn (&pid, program.c_str(), nullptr, nullptr, argv, environ), 0) << program;
        children.push_back (pid);
    }

    // This process writes too, through the named writers, while the others run.
    for (int i = 0; i < keysEach; ++i)
    {
        // The scale rises by 0.001 a step, from 1.0 to 1.149 at i = 149. The check at the end
        // expects that last value, so an older one must not come back through another process's
        // save.
        EXPECT_TRUE (family::writeScaleSetting (1.0 + i / 1000.0));
        juce::Thread::sleep (2);
    }

    // All children are waited for before the file is read; otherwise a key could be missing just
    // because it was not written yet.
    for (const auto pid : children)
    {
        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        // WEXITSTATUS has a meaning only for a process that exited normally, so WIFEXITED is asked
        // first; a child killed by a signal fails here.
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "writer status " << status;
    }

    const auto stored = storedValues (sharedFile());
    ASSERT_TRUE (stored.has_value());
    int missing = 0;
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < keysEach; ++i)
            if (const auto it = stored->find ("writer" + juce::String (w) + "-" + juce::String (i)); it == stored->end() || it->second != juce::String (i))
                ++missing;
    EXPECT_EQ (missing, 0);
    // The 2 are the keys this process wrote, help and scale: 3 * 150 + 2 = 452.
    EXPECT_EQ (stored->size(), (size_t) (writers * keysEach + 2));
    EXPECT_FALSE (family::readHelpSetting());
    EXPECT_DOUBLE_EQ (family::readScaleSetting(), 1.0 + (keysEach - 1) / 1000.0);
}

namespace
{
/** Runs the work on a thread of its own, as a host's thread builds a processor. Work that
    has not ended in time fails the test instead of hanging it: whoever waits to open one of
    the pipes is let through, again and again, until the work ends. */
bool endsWithoutBlocking (const std::function<void()>& work, const std::vector<juce::File>& pipes)
{
    // The worker sets this last, so once it reads true the work has finished.
    std::atomic<bool> done{ false };
    std::thread worker ([&]
                        { work(); done.store (true); });

    const auto end = juce::Time::getMillisecondCounterHiRes() + 5000.0;
    while (!done.load() && juce::Time::getMillisecondCounterHiRes() < end)
        juce::Thread::sleep (5);

    // Taken before the pipes are let through: after that the work is expected to end, and a late
    // finish would look like one in time.
    const auto inTime = done.load();
    while (!done.load())
    {
        // Opening a pipe for writing releases a reader stuck in its own open, and closing it at
        // once gives that reader an end of file. With O_NONBLOCK the open fails when no reader is
        // there, so this thread cannot get stuck itself. The loop repeats because the work may
        // open a pipe more than once.
        for (const auto& pipe : pipes)
            if (const int handle = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); handle >= 0)
                ::close (handle);
        juce::Thread::sleep (5);
    }
    // The worker uses locals of this function by reference, so the function must not return before
    // the thread has ended.
    worker.join();
    return inTime;
}

// Asks about the directory entry without opening it, since opening a pipe for reading blocks until
// a writer comes.
bool isPipe (const juce::File& file)
{
    // The struct keyword is needed because stat is also the name of a function; the empty braces
    // zero the fields.
    struct stat s
    {
    };
    return ::lstat (file.getFullPathName().toRawUTF8(), &s) == 0 && S_ISFIFO (s.st_mode);
}

/** Settings text in the framework's format holding every key away from its default,
    padded with a comment to exactly the given size. */
std::string paddedSettings (size_t size)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                             "  <VALUE name=\"darkMode\" val=\"1\"/>\n  <VALUE name=\"help\" val=\"0\"/>\n"
                             "  <VALUE name=\"scale\" val=\"2\"/>\n  <VALUE name=\"truePeak\" val=\"1\"/>\n  <!--";
    const std::string tail = "-->\n</PROPERTIES>\n";
    // The size must be at least that of head and tail together: the subtraction is unsigned, and a
    // smaller size would wrap round to a huge fill. The fill is x because XML forbids two hyphens
    // in a row inside a comment.
    return head + std::string (size - head.size() - tail.size(), 'x') + tail;
}
} // namespace

TEST_F (SettingsFiles, ReadersReadTheFileOnlyWhenItChanged)
{
    writeRaw (sharedFile(), { { "help", "0" }, { "truePeak", "1" }, { "scale", "1.5" }, { "darkMode", "1" } });
    corvane::test::FileOpenCounter counter (sharedFile());
    ASSERT_TRUE (counter.isWatching());
    corvane::test::letTheFileSettle();
    // The value is dropped here, and again after the other process's write, so that each check
    // that follows counts from that point on.
    counter.opens();

    // A meter's poll, the pop-up help's and an instance's start, again and again.
    for (int i = 0; i < 50; ++i)
    {
        const auto s = readAll();
        ASSERT_TRUE (s.dark);
        ASSERT_FALSE (s.help);
        ASSERT_DOUBLE_EQ (s.scale, 1.5);
        ASSERT_TRUE (s.truePeak);
    }
    // The 50 rounds make 200 reads through four functions. An unchanged file must be answered from
    // memory, with one open allowed for filling it.
    EXPECT_LE (counter.opens(), 1);

    // Another plug-in of the family switches the meters in its own process.
    ASSERT_EQ (corvane::test::runSettingsWriter ({ "--set", "truePeak", "0" }), 0);
    counter.opens();
    EXPECT_FALSE (family::readTruePeakSetting());
    // 0 is also the default for true peak, so the value alone could come from a failed read. The
    // count shows that the file was opened, and help still being off shows that it was understood.
    EXPECT_GE (counter.opens(), 1);
    EXPECT_FALSE (family::readHelpSetting());
}

TEST_F (SettingsFiles, WhatIsNotASmallRegularFileGivesDefaultsAndIsLeftAsItIs)
{
    // One byte over the limit. The end of the test uses a file of exactly the limit, so both sides
    // of the boundary are covered.
    const auto tooLarge = paddedSettings (static_cast<size_t> (family::maxSettingsFileBytes) + 1);

    // One function puts the obstacle in place and the other tells afterwards whether it is still
    // the same thing. Neither opens the pipe or the device, which would hang the test itself.
    struct Case
    {
        const char* name;
        std::function<bool (const juce::File&)> make;
        std::function<bool (const juce::File&)> isAsMade;
    };
    const Case cases[] = {
        { "a pipe",
          [] (const juce::File& f)
          { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; },
          isPipe },
        { "a folder",
          [] (const juce::File& f)
          { return f.createDirectory().wasOk(); },
          [] (const juce::File& f)
          { return f.isDirectory(); } },
        { "a link to an endless device",
          [] (const juce::File& f)
          { return juce::File::createSymbolicLink (f, "/dev/zero", false); },
          [] (const juce::File& f)
          { return f.isSymbolicLink() && f.getNativeLinkedTarget() == "/dev/zero"; } },
        { "a file over the size limit",
          [&tooLarge] (const juce::File& f)
          { return f.replaceWithData (tooLarge.data(), tooLarge.size()); },
          [&tooLarge] (const juce::File& f)
          { return bytesOf (f) == juce::MemoryBlock (tooLarge.data(), tooLarge.size()); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        corvane::test::clearSettings();
        // Both places get the obstacle, as dark mode goes on to the legacy file when the shared
        // one gives no answer.
        for (const auto& file : { sharedFile(), legacyFile() })
        {
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (c.make (file));
        }

        // A reader that waited on the pipe or read the device to its end would never return, so
        // the whole case runs under the time limit. The pipe case also covers the write, which has
        // to look at the existing file before it replaces it.
        const auto ended = endsWithoutBlocking ([]
                                                {
                                                    expectDefaults (readAll());
                                                    TorviAudioProcessor p;
                                                    EXPECT_FALSE (p.ioDark());

                                                    // Never replaced; the choice stands in this process all the same.
                                                    EXPECT_FALSE (family::writeHelpSetting (false));
                                                    EXPECT_FALSE (family::readHelpSetting()); },
                                                { sharedFile(), legacyFile() });
        EXPECT_TRUE (ended);

        EXPECT_TRUE (c.isAsMade (sharedFile()));
        EXPECT_TRUE (c.isAsMade (legacyFile()));
    }

    // Up to the limit a file is read.
    corvane::test::clearSettings();
    const auto largest = paddedSettings (static_cast<size_t> (family::maxSettingsFileBytes));
    writeBytes (sharedFile(), juce::MemoryBlock (largest.data(), largest.size()));
    const auto s = readAll();
    EXPECT_TRUE (s.dark);
    EXPECT_FALSE (s.help);
    EXPECT_DOUBLE_EQ (s.scale, 2.0);
    EXPECT_TRUE (s.truePeak);
}

TEST_F (SettingsFiles, TextWithADocumentTypeIsUnreadable)
{
    // The framework's parser opens the file a document type names to expand an entity
    // (here a pipe, on which it would wait forever), and recurses without end into an
    // entity that names itself.
    const auto pipe = sharedFile().getSiblingFile ("entities");
    // Besides the entity, each text holds a plain value away from its default. Defaults for those
    // show that the whole text is refused, not just the entity.
    const std::pair<const char*, std::string> cases[] = {
        { "entities from a pipe", "<?xml version=\"1.0\"?>\n<!DOCTYPE PROPERTIES SYSTEM \"entities\">\n<PROPERTIES>\n  <VALUE name=\"help\" val=\"&off;\"/>\n  <VALUE name=\"truePeak\" val=\"1\"/>\n</PROPERTIES>\n" },
        { "an entity naming itself", "<?xml version=\"1.0\"?>\n<!DOCTYPE PROPERTIES [<!ENTITY on \"1&on;\">]>\n<PROPERTIES>\n  <VALUE name=\"truePeak\" val=\"&on;\"/>\n  <VALUE name=\"darkMode\" val=\"1\"/>\n</PROPERTIES>\n" },
    };

    for (const auto& [name, text] : cases)
    {
        SCOPED_TRACE (name);
        corvane::test::clearSettings();
        ASSERT_TRUE (sharedFile().getParentDirectory().createDirectory());
        // mkfifo fails if the name is taken, so this also relies on clearSettings having removed
        // the pipe of the round before. The second text does not name the pipe; it is made all the
        // same, which keeps both rounds alike.
        ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
        writeBytes (sharedFile(), juce::MemoryBlock (text.data(), text.size()));

        EXPECT_TRUE (endsWithoutBlocking ([]
                                          {
                                              expectDefaults (readAll());
                                              TorviAudioProcessor p;
                                              EXPECT_FALSE (p.ioDark()); },
                                          { pipe }));
    }
}

TEST_F (SettingsFiles, SavingThroughALinkKeepsTheLinkAndWritesWhereItPoints)
{
    // Lies beside the config folder. A relative link is resolved from the folder that holds it, so
    // the first ".." leads to the config folder and the second to its parent, where this folder
    // is.
    const auto elsewhere = configHome().getSiblingFile ("elsewhere");
    struct Case
    {
        const char* name;
        juce::String linkText; // relative to the link's folder, or absolute
        juce::File target;
        bool targetExists;
    };
    const Case cases[] = {
        { "relative", "../../elsewhere/relative.settings", elsewhere.getChildFile ("relative.settings"), true },
        { "absolute", elsewhere.getChildFile ("absolute.settings").getFullPathName(), elsewhere.getChildFile ("absolute.settings"), true },
        { "to a file not made yet", "../../elsewhere/later.settings", elsewhere.getChildFile ("later.settings"), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        corvane::test::clearSettings();
        // Emptied for each row, so that a target left by an earlier one cannot stand in for the
        // file that is not made yet.
        elsewhere.deleteRecursively();
        ASSERT_TRUE (elsewhere.createDirectory());
        if (c.targetExists)
            writeRaw (c.target, { { "help", "0" }, { "otherPlugin", "kept" } });
        ASSERT_TRUE (sharedFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (juce::File::createSymbolicLink (sharedFile(), c.linkText, false));

        // An existing target says help is off. A link that leads nowhere counts as no file, so
        // help has its default, on.
        EXPECT_EQ (family::readHelpSetting(), !c.targetExists);
        EXPECT_TRUE (family::writeTruePeakSetting (true));

        // Saving by renaming a temporary file over the path would turn the link into a regular
        // file. Link and link text are checked, so a link redirected elsewhere fails too.
        EXPECT_TRUE (sharedFile().isSymbolicLink());
        EXPECT_EQ (sharedFile().getNativeLinkedTarget(), c.linkText);
        auto expected = c.targetExists ? std::map<juce::String, juce::String>{ { "help", "0" }, { "otherPlugin", "kept" } } : std::map<juce::String, juce::String>{};
        expected["truePeak"] = "1";
        EXPECT_EQ (storedValues (c.target), expected);
        EXPECT_TRUE (family::readTruePeakSetting());
    }
    elsewhere.deleteRecursively();
}

TEST_F (SettingsFiles, AWriterThatCannotOpenItsLockFileReportsFailure)
{
    writeRaw (sharedFile(), { { "help", "1" } });
    const auto before = bytesOf (sharedFile());

    // Something the lock cannot be opened on, where the lock file goes.
    const auto lockFile = family::settingsLockFileFor (family::sharedSettingsOptions());
    // An earlier write may have left a lock file here, and the folder cannot take its name until
    // that is gone.
    lockFile.deleteFile();
    // A folder cannot be opened for writing even by a user with all rights, whereas a permission
    // bit would not stop root.
    ASSERT_TRUE (lockFile.createDirectory());
    const auto written = family::writeHelpSetting (false);
    lockFile.deleteRecursively();

    EXPECT_FALSE (written);
    EXPECT_EQ (bytesOf (sharedFile()), before);

    // With the folder gone the same call succeeds, so one failed lock does not spoil later writes.
    // It also shows that the lock was what stopped the first attempt.
    EXPECT_TRUE (family::writeHelpSetting (false));
    EXPECT_EQ (storedValues (sharedFile()), (std::map<juce::String, juce::String>{ { "help", "0" } }));
}

TEST_F (SettingsFiles, TheLockFileLivesBesideTheSettingsFileForItsOwnerOnly)
{
    // Not at a name anyone can predict in a folder everyone can write to.
    const auto lockFile = family::settingsLockFileFor (family::sharedSettingsOptions());
    EXPECT_EQ (lockFile, sharedFile().getSiblingFile ("Plugins.settings.lock"));

    EXPECT_TRUE (family::writeHelpSetting (false));
    struct stat s
    {
    };
    // lstat does not follow links, so a symbolic link in place of the lock file would fail the
    // next check.
    ASSERT_EQ (::lstat (lockFile.getFullPathName().toRawUTF8(), &s), 0);
    EXPECT_TRUE (S_ISREG (s.st_mode));
    // st_mode holds the file type as well; the mask leaves the permission bits, which must be read
    // and write for the owner and nothing for anyone else.
    EXPECT_EQ (s.st_mode & 0777, 0600u);
}

TEST_F (SettingsFiles, TwoWritersInOneProcessExcludeEachOther)
{
    // Two plug-ins of the family in one host each carry their own copy of this code, so
    // nothing but the file's lock keeps them apart.
    const auto options = family::sharedSettingsOptions();
    {
        const family::SettingsWriteLock first (options, 0);
        ASSERT_TRUE (first.isHeld());
        {
            // Both locks are asked for by one process. Classic fcntl locks belong to the process,
            // so this second one would succeed, and closing its descriptor would drop the first
            // one's lock as well. The inner scope is there to bring out that second effect, which
            // the third lock then looks for.
            const family::SettingsWriteLock second (options, 50);
            EXPECT_FALSE (second.isHeld());
        }
        // The second one's descriptor is closed now; the first one's lock stands.
        const family::SettingsWriteLock third (options, 0);
        EXPECT_FALSE (third.isHeld());
    }
    {
        // The first lock went out of scope with the block above, and that alone must free the
        // file.
        const family::SettingsWriteLock afterwards (options, 0);
        EXPECT_TRUE (afterwards.isHeld());
    }

    // A write waits while the other plug-in holds the lock, and lands once it lets go.
    writeRaw (sharedFile(), { { "help", "1" }, { "otherPlugin", "kept" } });
    const auto before = bytesOf (sharedFile());
    juce::WaitableEvent holding;
    std::atomic<bool> held{ false }, untouchedWhileHeld{ false };
    std::thread otherPlugin ([&]
                             {
        const family::SettingsWriteLock lock (options, 0);
        held = lock.isHeld();
        holding.signal();
        // Long enough for the write below to start while the lock is held. The file is compared
        // before the lambda ends, and so before the lock is released.
        juce::Thread::sleep (300);
        untouchedWhileHeld = bytesOf (sharedFile()) == before; });

    // The write must not start before the other thread has its lock, or it could land first and
    // the test would show nothing about waiting.
    ASSERT_TRUE (holding.wait (5000));
    const auto written = family::writeHelpSetting (false);
    // Joined before the flags are read, so that the other thread's comparison is complete.
    otherPlugin.join();

    EXPECT_TRUE (held.load());
    EXPECT_TRUE (untouchedWhileHeld.load());
    EXPECT_TRUE (written);
    EXPECT_EQ (storedValues (sharedFile()), (std::map<juce::String, juce::String>{ { "help", "0" }, { "otherPlugin", "kept" } }));
}

TEST_F (SettingsFiles, ChoicesThatCannotBeSavedStandUntilTheFileChanges)
{
    using corvane::test::mouseAt;

    // The help switch as the file gives it (none: on), past the half second for which
    // the pop-up help answers from memory.
    juce::Thread::sleep (600);
    // The starting point has to be on: the click below flips the switch, and the test needs it to
    // end up off, away from the default.
    ASSERT_TRUE (family::helpOn());

    // A file where the settings folder belongs: nothing can be saved, whoever runs this.
    const auto folder = sharedFile().getParentDirectory();
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));

    FamilyLookAndFeel look;
    HelpButton help;
    help.setBounds (0, 0, 24, 24);
    help.setLookAndFeel (&look);
    corvane::test::FakeIoHost host;
    family::LevelMeter meter (host, false);
    // The meter's own timer is stopped so that its ticks are the direct calls below and can be
    // counted.
    meter.stopTimer();
    meter.setSize (64, 420);
    // The first tick reads the settings, and so does each twentieth after it. The 41 ticks further
    // down therefore take in the 21st and the 41st, two reads of the unchanged file.
    meter.timerCallback();

    help.onClick();
    // 20 below the meter's top lies in the row of the mode word, which switches true peak and
    // tries to save the choice.
    meter.mouseDown (mouseAt (meter, { 5, meter.top + 20 }));
    EXPECT_FALSE (family::helpOn());
    EXPECT_TRUE (host.stage.truePeak.load());

    // Their next reads of the unchanged file leave both choices as they are.
    juce::Thread::sleep (600);
    EXPECT_FALSE (family::helpOn());
    // The drawn button has to agree with the switch: with help off, this pixel is the bare panel
    // colour.
    EXPECT_TRUE (corvane::test::colourNear (corvane::test::render (help, look.palette.panel).getPixelAt (6, 12), look.palette.panel));
    for (int i = 0; i < 41; ++i)
        meter.timerCallback();
    EXPECT_TRUE (host.stage.truePeak.load());

    // Another plug-in of the family saves the file once it can: the next reads decide.
    ASSERT_TRUE (folder.deleteFile());
    ASSERT_EQ (corvane::test::runSettingsWriter ({ "--set", "truePeak", "0" }), 0);
    // Twenty ticks in a row contain exactly one that reads the settings, wherever the count
    // stands.
    for (int i = 0; i < 20; ++i)
        meter.timerCallback();
    EXPECT_FALSE (host.stage.truePeak.load());
    // Past the half second of answers from memory. The new file holds "truePeak" alone, so help
    // goes back to its default, on, and the unsaved choice ends.
    juce::Thread::sleep (600);
    EXPECT_TRUE (family::helpOn());

    // The framework expects a look to outlive its use by a component, so the tie is cut before the
    // locals are destroyed.
    help.setLookAndFeel (nullptr);
}

// A host builds processors on its own thread, which read the settings, while editors of
// other instances read and write them on the message thread. Run under ThreadSanitizer too.
TEST (SettingsThreads, ProcessorsBuiltOnTheHostsThreadWhileEditorsReadAndWrite)
{
    // This test does not use the fixture, so it clears the settings itself.
    corvane::test::clearSettings();
    // Dark is the opposite of the default, so one failed or half-finished read on the other thread
    // would give a light processor and make the two counts differ at the end.
    ASSERT_TRUE (family::writeDarkModeSetting (true));

    std::atomic<bool> running{ true };
    std::atomic<int> built{ 0 }, dark{ 0 };
    std::thread host ([&]
                      {
                          while (running.load())
                          {
                              TorviAudioProcessor p;
                              dark.fetch_add (p.ioDark() ? 1 : 0);
                              built.fetch_add (1);
                          } });

    int rounds = 0;
    const auto end = juce::Time::getMillisecondCounterHiRes() + 20000.0;
    // Goes on until both 200 rounds and 20 processors are done, so that the two threads overlap
    // whichever is slower. The deadline of 20 seconds keeps a stuck builder from holding this loop
    // for good.
    while ((rounds < 200 || built.load() < 20) && juce::Time::getMillisecondCounterHiRes() < end)
    {
        // The value alternates with the round, so each write really changes the file and the read
        // after it must see this thread's own latest choice.
        EXPECT_TRUE (family::writeTruePeakSetting (rounds % 2 == 0));
        EXPECT_EQ (family::readTruePeakSetting(), rounds % 2 == 0);
        // The result does not matter; the call is there to run the help switch's reading alongside
        // the other thread.
        family::helpOn();
        EXPECT_DOUBLE_EQ (family::readScaleSetting(), 1.0);
        ++rounds;
    }
    running.store (false);
    host.join();

    // Without this the comparison below would pass at 0 and 0, with no processor built at all.
    EXPECT_GE (built.load(), 20);
    EXPECT_EQ (dark.load(), built.load());
}
