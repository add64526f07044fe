// The shared settings file and the older per-product file with any contents at all: every
// reader gives the value the file states in a readable form, and its default for a file or
// a value it cannot read; a write over any contents reads back, and keeps a file it could
// not parse beside it first.
#include "family/SharedSettings.h"
#include "family/XmlGuard.h"
#include "tests/fuzz/FuzzSupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace
{
/** Whether an element mixes text and elements anywhere below it: the framework never
    writes such a value, and its one-line writer cannot write one out again. */
bool mixesContent (const juce::XmlElement& element)
{
    bool text = false, elements = false;
    for (const auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
    {
        if (child->isTextElement())
            text = true;
        else if (elements = true; mixesContent (*child))
            return true;
    }
    return text && elements;
}

/** Whether a VALUE of the file holds such an element. */
bool holdsMixedValue (const juce::XmlElement& properties)
{
    for (const auto* value : properties.getChildWithTagNameIterator ("VALUE"))
        if (const auto* element = value->getFirstChildElement(); element != nullptr && !value->getStringAttribute ("name").isEmpty() && mixesContent (*element))
            return true;
    return false;
}

/** The text stored under the key, as the framework reads the file; none without it. The
    framework also reads a binary format of its own, which settings files never use and
    the readers take as unreadable. */
std::optional<std::string> stored (const juce::PropertiesFile::Options& options, const std::string& bytes, const char* key)
{
    if (bytes.rfind ("PROP", 0) == 0 || bytes.rfind ("CROP", 0) == 0)
        return std::nullopt;

    auto file = family::openSettings (options);
    if (!file.containsKey (key))
        return std::nullopt;
    return file.getValue (key).toStdString();
}

std::string trimmed (const std::string& s)
{
    const auto first = s.find_first_not_of (" \t\r\n\v\f");
    if (first == std::string::npos)
        return {};
    return s.substr (first, s.find_last_not_of (" \t\r\n\v\f") - first + 1);
}

bool equalsIgnoringCase (const std::string& s, const char* word)
{
    size_t i = 0;
    for (; word[i] != 0; ++i)
        if (i >= s.size() || std::tolower ((unsigned char) s[i]) != word[i])
            return false;
    return i == s.size();
}

/** A switch is "true" or "false" in any case, or a whole number: on unless it is zero. */
bool expectedSwitch (const std::optional<std::string>& value, bool fallback)
{
    if (!value)
        return fallback;
    const auto t = trimmed (*value);
    if (equalsIgnoringCase (t, "true"))
        return true;
    if (equalsIgnoringCase (t, "false"))
        return false;

    size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (i == t.size())
        return fallback;
    bool nonZero = false;
    for (; i < t.size(); ++i)
    {
        if (t[i] < '0' || t[i] > '9')
            return fallback;
        nonZero = nonZero || t[i] != '0';
    }
    return nonZero;
}

/** A scale is a whole decimal number, [sign] digits [. digits] [exponent], that is finite. */
double expectedScale (const std::optional<std::string>& value)
{
    constexpr double fallback = 1.0;
    if (!value)
        return fallback;
    const auto t = trimmed (*value);
    size_t i = 0;
    const auto digits = [&]
    {
        const size_t from = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
        return i - from;
    };

    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    size_t mantissa = digits();
    if (i < t.size() && t[i] == '.')
    {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return fallback;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E'))
    {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        if (digits() == 0)
            return fallback;
    }
    if (i != t.size())
        return fallback;

    const double v = std::strtod (t.c_str(), nullptr);
    return std::isfinite (v) ? v : fallback;
}

void writeFile (const juce::File& file, const std::string& bytes)
{
    if (bytes.empty())
    {
        file.deleteFile(); // a missing file is a case of its own
        return;
    }
    file.getParentDirectory().createDirectory();
    corvane::fuzz::require (file.replaceWithData (bytes.data(), bytes.size()), "the test could not write the settings file");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    corvane::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using corvane::fuzz::require;
    FuzzedDataProvider input (data, size);
    const auto legacyBytes = input.ConsumeRandomLengthString (size);
    const auto sharedBytes = input.ConsumeRemainingBytesAsString();

    const auto shared = family::sharedSettingsOptions();
    const auto legacy = family::legacySettingsOptions();
    writeFile (family::settingsFileFor (shared), sharedBytes);
    writeFile (family::settingsFileFor (legacy), legacyBytes);

    // Read and written on a thread with as little stack as a host's may have: the
    // processor reads the settings in its constructor, on the host's thread.
    corvane::fuzz::onSmallStack ([&]
                                 {
        const bool legacyDark = expectedSwitch (stored (legacy, legacyBytes, "darkMode"), false);
        require (family::readDarkModeSetting() == expectedSwitch (stored (shared, sharedBytes, "darkMode"), legacyDark), "darkMode is not what the files state, or its default");
        require (family::readHelpSetting() == expectedSwitch (stored (family::helpSettingsOptions(), sharedBytes, "help"), true), "help is not what the file states, or its default");
        require (family::readTruePeakSetting() == expectedSwitch (stored (family::meterSettingsOptions(), sharedBytes, "truePeak"), false), "truePeak is not what the file states, or its default");

        const double scale = family::readScaleSetting();
        const double expected = expectedScale (stored (shared, sharedBytes, "scale"));
        require (scale == expected, "scale is not what the file states, or its default");

        // Whatever the file held, a write stores the key and reads back; text the framework
        // cannot parse, or would not parse safely, is kept beside the file first.
        const auto sharedFile = family::settingsFileFor (shared);
        const auto backup = sharedFile.getSiblingFile (sharedFile.getFileName() + ".bak");
        backup.deleteFile();
        const auto parsed = family::isSafeToParseAsXml (sharedBytes.data(), sharedBytes.size())
                                ? juce::parseXMLIfTagMatches (juce::String::createStringFromData (sharedBytes.data(), (int) sharedBytes.size()), "PROPERTIES")
                                : nullptr;
        const bool unparsable = !sharedBytes.empty() && (parsed == nullptr || holdsMixedValue (*parsed));

        const bool help = !family::readHelpSetting();
        require (family::writeHelpSetting (help), "writing over the file failed");
        require (family::readHelpSetting() == help, "a written setting did not read back");

        juce::MemoryBlock kept;
        require (backup.existsAsFile() == unparsable, "a file that could not be parsed was not kept aside, or one that could was");
        require (!unparsable || (backup.loadFileAsData (kept) && kept == juce::MemoryBlock (sharedBytes.data(), sharedBytes.size())),
                 "what was kept aside is not the file's text"); });
    return 0;
}
