// The manual pages against the tools' --help: every option the help names is described
// on the page, and what the help says of the broadcast WAV's timecode and of streaming
// is on the page too.

#include "plugin/AlignAnalysis.h"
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

TEST (CliManualPages, AlignThresholdsAreTheAnalysisOwn)
{
    // Every number the help, the manual page and the README give for Align's verdict is
    // the analysis' own constant: a threshold moved in the code and not in the words fails.
    const auto n = [] (double v)
    { return juce::String::formatted ("%g", v).toStdString(); };
    using A = AlignAnalysis;
    const std::vector<std::string> pageWords{
        "below " + n (A::clarityMinimum) + " Align finds no clear match",
        "below " + n (A::coherenceMinimum) + " they are taken for different sources",
        "a clarity of " + n (A::attackClarityMinimum) + " and at least " + n (A::looksMinimum) + " independent hits",
        "high from clarity " + n (A::clarityHigh) + " with coherence " + n (A::coherenceHigh),
    };
    const std::vector<std::string> readmeWords{
        "is " + n (A::attackRise) + " times the mean step of the 20 ms before and a tenth",
        "at least " + n (A::hitProminence) + " times over its median step",
        n (A::attackHoldMs) + " ms after, against the whole of the other mic",
        "to 8 kHz counting alike) reaches **" + n (A::coherenceMinimum) + "**",
        "at least **" + n (A::looksMinimum) + "** independent looks",
        "within the range reaches **" + n (A::attackClarityMinimum) + "**",
        "closer to it than " + n (A::rivalMargin) + " of the correlation's mean magnitude",
        "under a tenth of its share",
        "below **" + n (A::coherenceMinimum) + "** the mics are taken for different sources",
        "clarity must reach **" + n (A::clarityMinimum) + "**",
        "from clarity " + n (A::clarityHigh) + " with coherence " + n (A::coherenceHigh),
    };
    ASSERT_EQ (A::attackFloor, 0.1);
    ASSERT_EQ (A::darkShare, 0.1);

    const Workspace ws;
    const juce::File packaging (CORVANE_PACKAGING_DIR);
    const auto help = oneLine (ws.corvane ({ "align", "--help" }).out);
    const auto page = plainText (packaging.getChildFile ("corvane.1"));
    const auto readme = oneLine (packaging.getParentDirectory().getChildFile ("README.md").loadFileAsString().toStdString());
    for (const auto& words : pageWords)
    {
        EXPECT_NE (help.find (words), std::string::npos) << "help: " << words;
        EXPECT_NE (page.find (words), std::string::npos) << "manual page: " << words;
    }
    for (const auto& words : readmeWords)
        EXPECT_NE (readme.find (words), std::string::npos) << "README: " << words;
}
} // namespace
