// The manual pages against the tools' --help: every option the help names is described
// on the page, and what the help says of the broadcast WAV's timecode and of streaming
// is on the page too.

#include "tests/cli/CliSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace
{
using corvane::cli::Workspace;

/** The text with every run of spaces and line breaks as one space. */
std::string oneLine (const std::string& text) { return std::regex_replace (text, std::regex (R"(\s+)"), " "); }

/** A page's text with roff's escapes and font changes taken out, as a reader sees it. */
std::string plainText (const juce::File& page)
{
    auto text = page.loadFileAsString();
    text = text.replace ("\\-", "-").replace ("\\(+-", "+/-").replace ("\\fI", "").replace ("\\fP", "").replace ("\\fR", "").replace ("\\fB", "");
    // Macro lines (.B, .I, .BR ...) continue the sentence around them.
    juce::StringArray words;
    for (auto line : juce::StringArray::fromLines (text))
    {
        if (line.startsWithChar ('.'))
            line = line.fromFirstOccurrenceOf (" ", false, false).removeCharacters ("\"");
        words.add (line);
    }
    return oneLine (words.joinIntoString (" ").toStdString());
}

std::set<std::string> optionsIn (const std::string& help)
{
    std::set<std::string> options;
    const std::regex option (R"((^|[\[\] ,])(--?[a-z][a-z-]*))");
    for (auto it = std::sregex_iterator (help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
        options.insert ((*it)[2].str());
    return options;
}

TEST (CliManualPages, DescribeWhatTheHelpSays)
{
    const Workspace ws;
    const juce::File packaging (CORVANE_PACKAGING_DIR);
    std::string corvaneHelp;
    for (const auto& args : std::vector<std::vector<std::string>>{ { "--help" }, { "align", "--help" }, { "render", "--help" } })
        corvaneHelp += ws.corvane (args).out;
    const auto lv2Help = ws.corvaneLv2Render ({ "--help" }).out;

    const struct
    {
        const char* page;
        std::string help;
    } pages[] = { { "corvane.1", corvaneHelp }, { "corvane-lv2-render.1", lv2Help } };
    for (const auto& [page, helpText] : pages)
    {
        SCOPED_TRACE (page);
        const auto help = oneLine (helpText);
        const auto text = plainText (packaging.getChildFile (page));
        const auto options = optionsIn (help);
        EXPECT_GT (options.size(), 8u);
        for (const auto& option : options)
            EXPECT_NE (text.find (option), std::string::npos) << option;
        for (const auto* words : { "bext", "RF64", "a block at a time, never held whole" })
        {
            EXPECT_NE (help.find (words), std::string::npos) << words;
            EXPECT_NE (text.find (words), std::string::npos) << words;
        }
    }
    EXPECT_NE (plainText (packaging.getChildFile ("corvane.1")).find ("were not started together"), std::string::npos);
    EXPECT_NE (oneLine (corvaneHelp).find ("were not started together"), std::string::npos);
}
} // namespace
