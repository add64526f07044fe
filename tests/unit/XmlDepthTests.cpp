// Documents nested deeper than anything the product writes, read where a host would read
// them: the framework's XML parser, ValueTree::fromXml and the destructors recurse once
// per level, so these overflow a host thread's stack unless the guard refuses them first.
#include "family/SharedSettings.h"
#include "family/XmlGuard.h"
#include "plugin/PluginProcessor.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
/** Runs the call to its end on a thread with a 512 KB stack, less than the threads some
    hosts open projects and create plug-ins on. */
void onSmallStack (const std::function<void()>& call)
{
    pthread_attr_t attributes;
    ASSERT_EQ (pthread_attr_init (&attributes), 0);
    ASSERT_EQ (pthread_attr_setstacksize (&attributes, 512 * 1024), 0);
    pthread_t thread;
    const auto run = [] (void* c) -> void*
    {
        (*static_cast<const std::function<void()>*> (c))();
        return nullptr;
    };
    const auto started = pthread_create (&thread, &attributes, run, const_cast<std::function<void()>*> (&call));
    pthread_attr_destroy (&attributes);
    ASSERT_EQ (started, 0);
    pthread_join (thread, nullptr);
}

std::string repeated (const std::string& s, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

/** A root and levels - 1 elements nested in it, with the innermost text in the deepest. */
std::string nested (int levels, const std::string& innermost = "")
{
    return "<STATE>" + repeated ("<E>", levels - 1) + innermost + repeated ("</E>", levels - 1) + "</STATE>";
}

juce::MemoryBlock stateBlob (const std::string& xml)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) xml.size());
    out.write (xml.data(), xml.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

std::vector<float> parameterValues (const juce::AudioProcessor& p)
{
    std::vector<float> values;
    for (auto* param : p.getParameters())
        values.push_back (param->getValue());
    return values;
}

void writeFile (const juce::File& file, const std::string& text)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
}

const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
} // namespace

TEST (XmlGuard, CountsEveryLevelTheParserCanOpen)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool safe;
    };
    const std::string opens31 = "<STATE>" + repeated ("<E>", 30), closes31 = repeated ("</E>", 30) + "</STATE>";
    const std::string forty = repeated ("<E>", 40);
    const Case cases[] = {
        { "32 levels", declaration + nested (32), true },
        { "33 levels", declaration + nested (33), false },
        { "33 levels, never closed", "<STATE>" + repeated ("<E>", 32), false },
        { "a self-closing element is a level while it is read", nested (32, "<E/>"), false },
        { "one level below, a self-closing element fits", nested (31, "<E/>"), true },
        { "self-closing siblings close themselves", "<STATE>" + repeated (R"(<E a="1"/>)", 100) + "</STATE>", true },
        { "siblings close themselves", "<STATE>" + repeated ("<E></E>", 100) + "</STATE>", true },

        // In attribute values, '>' and "/>" are text: the element stays open.
        { "\"/>\" in a value", opens31 + R"(<E a="/>"><F/></E>)" + closes31, false },
        { "\"/>\" in a value, self-closing", opens31 + R"(<E a="/>"/>)" + closes31, true },
        { "'>' and \"/>\" in values of either quote", opens31 + R"(<E a='">' b="'/>" c='/>'><F/></E>)" + closes31, false },
        { "'>' and \"/>\" in values of either quote, self-closing", opens31 + R"(<E a='">' b="'/>" c='/>'/>)" + closes31, true },

        // Comments, character data and processing instructions close nothing.
        { "a close tag in a comment", nested (32, "<!-- > </E></E> --><F/>"), false },
        { "open tags in a comment", nested (32, "<!-- <E><E> -->"), true },
        { "a close tag in character data", nested (32, "<![CDATA[ > ]] ]> </E></E> ]]><F/>"), false },
        { "open tags in character data", nested (32, "<![CDATA[<E><E>]]>"), true },
        { "close tags in a processing instruction", "<?pi > </a></a> ?>" + nested (33), false },
        { "a close tag in a processing instruction", "<?pi </a> ?>" + nested (32), true },
        { "close tags before the root", "</a></a><!-- c -->" + nested (33), false },

        // The parser reads an entity up to its ';' wherever that is, and a character
        // reference up to the first character that is not a digit, taking what it skips as
        // part of the value: here it leaves the value inside the comment and opens forty
        // elements.
        { "a ';' far behind an entity in a value", R"(<STATE a="&x"><!-- ;" >)" + forty + "-->", false },
        { "a quote right behind a character reference", R"(<STATE a="&#x"><!-- " >)" + forty + "-->", false },
        { "a ';' far behind an entity in text", "<STATE>&x<!-- ;" + forty + "-->", false },
        { "the entities the framework writes", R"(<STATE a="&amp;&lt;&gt;&quot;&apos;&#10;&#x9;">&amp;&lt;&#x3C;</STATE>)", true },

        // Tags the parser might read another way than the count are refused.
        { "a value without quotes", "<STATE a=1/>", false },
        { "a stray quote", R"(<STATE "/>)", false },
        { "a comment inside a tag", "<STATE <!-- c -->/>", false },
        { "a gap after '<'", "< STATE/>", false },
        { "'<' in a value", R"(<STATE a="<E>"/>)", false },
        { "a name beyond ASCII", "<STAT\xc3\x89/>", false },
        { "a '/' that closes nothing", R"(<STATE a="1" / >)", false },
        { "white space in a tag", "<STATE\n\ta = '1'\r\n b=\"2\"c=\"3\"   />", true },

        // Nothing lies behind a construct the text ends in.
        { "ends in a comment", "<STATE><!-- ", true },
        { "ends in a value", R"(<STATE a=")", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (family::isSafeToParseAsXml (c.text.data(), c.text.size()), c.safe) << c.name;
}

TEST (XmlGuard, AcceptsWhatTheProductWrites)
{
    TorviAudioProcessor p;
    p.getParameters()[0]->setValueNotifyingHost (0.75f);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    EXPECT_TRUE (family::isSafeStateBlob (state.getData(), (int) state.getSize()));

    corvane::test::clearSettings();
    ASSERT_TRUE (family::writeDarkModeSetting (true));
    ASSERT_TRUE (family::writeHelpSetting (false));
    ASSERT_TRUE (family::writeScaleSetting (1.25));
    ASSERT_TRUE (family::writeTruePeakSetting (true));
    juce::MemoryBlock settings;
    ASSERT_TRUE (family::settingsFileFor (family::sharedSettingsOptions()).loadFileAsData (settings));
    EXPECT_TRUE (family::isSafeToParseAsXml (static_cast<const char*> (settings.getData()), settings.getSize()));
    corvane::test::clearSettings();
}

TEST (DeepDocuments, AProjectRestoredOnASmallStackIsRefusedAndChangesNothing)
{
    const juce::String tag = "<PARAM id=\"tilt\" value=\"50.0\"/>";
    struct Case
    {
        const char* name;
        std::string xml;
    };
    const Case cases[] = {
        { "5 000 levels never closed", declaration + "<STATE>" + tag.toStdString() + repeated ("<a>", 5000) },
        { "30 000 levels", declaration + "<STATE>" + tag.toStdString() + repeated ("<a>", 30000) + repeated ("</a>", 30000) + "</STATE>" },
        { "33 levels", declaration + nested (33, tag.toStdString()) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TorviAudioProcessor p;
        p.getParameters()[0]->setValueNotifyingHost (0.25f);
        const auto before = parameterValues (p);
        const auto blob = stateBlob (c.xml);
        onSmallStack ([&]
                      { p.setStateInformation (blob.getData(), (int) blob.getSize()); });
        EXPECT_EQ (parameterValues (p), before);
    }

    // The product's own state loads there as anywhere.
    TorviAudioProcessor source;
    for (auto* param : source.getParameters())
        param->setValueNotifyingHost (1.0f); // every parameter's top, a step of each
    juce::MemoryBlock saved;
    source.getStateInformation (saved);
    TorviAudioProcessor target;
    onSmallStack ([&]
                  { target.setStateInformation (saved.getData(), (int) saved.getSize()); });
    EXPECT_EQ (parameterValues (target), parameterValues (source));
    EXPECT_NE (parameterValues (target), parameterValues (TorviAudioProcessor()));
}

TEST (DeepDocuments, ASettingsFileReadOnASmallStackIsRefused)
{
    const auto shared = family::settingsFileFor (family::sharedSettingsOptions());
    const auto legacy = family::settingsFileFor (family::legacySettingsOptions());
    const auto file = [] (const std::string& values, int levels)
    { return declaration + "<PROPERTIES>" + values + "<VALUE name=\"deep\">" + repeated ("<a>", levels) + repeated ("</a>", levels) + "</VALUE></PROPERTIES>"; };
    const std::string allSet = R"(<VALUE name="darkMode" val="1"/><VALUE name="help" val="0"/><VALUE name="scale" val="2"/><VALUE name="truePeak" val="1"/>)";

    struct Result
    {
        bool dark = false, help = true, truePeak = false;
        double scale = 1.0;
    };
    const auto readOnSmallStack = []
    {
        Result r;
        onSmallStack ([&r]
                      { r = { family::readDarkModeSetting(), family::readHelpSetting(), family::readTruePeakSetting(), family::readScaleSetting() }; });
        return r;
    };

    // The shared file is unreadable, so the older file's theme holds and the rest falls
    // back to its defaults.
    corvane::test::clearSettings();
    writeFile (shared, file (allSet, 5000));
    writeFile (legacy, declaration + R"(<PROPERTIES><VALUE name="darkMode" val="1"/></PROPERTIES>)");
    auto read = readOnSmallStack();
    EXPECT_TRUE (read.dark);
    EXPECT_TRUE (read.help);
    EXPECT_FALSE (read.truePeak);
    EXPECT_DOUBLE_EQ (read.scale, 1.0);

    // A write reads the file first: it starts a new one.
    bool written = false;
    onSmallStack ([&written]
                  { written = family::writeHelpSetting (false); });
    EXPECT_TRUE (written);
    EXPECT_FALSE (readOnSmallStack().help);

    corvane::test::clearSettings();
    writeFile (legacy, file (R"(<VALUE name="darkMode" val="1"/>)", 5000));
    EXPECT_FALSE (readOnSmallStack().dark);

    // One level past the limit is as unreadable; at the limit, the file reads.
    for (const auto& [levels, readable] : { std::pair{ 30, true }, std::pair{ 31, false } })
    {
        corvane::test::clearSettings();
        writeFile (shared, file (allSet, levels)); // PROPERTIES, VALUE, then the levels
        read = readOnSmallStack();
        EXPECT_EQ (read.dark, readable) << levels;
        EXPECT_EQ (read.help, !readable) << levels;
        EXPECT_EQ (read.truePeak, readable) << levels;
        EXPECT_DOUBLE_EQ (read.scale, readable ? 2.0 : 1.0) << levels;
    }
    corvane::test::clearSettings();
}
