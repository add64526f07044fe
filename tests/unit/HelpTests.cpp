/*
 * Exercises the help switch that a family of plug-ins shares: the stored setting, the answer kept
 * in memory, the button that flips it, the tooltip window that obeys it and a printed audit of
 * help texts. File and memory are separate, so the tests change one and then ask both, or wait
 * until the memory is too old to be used. State outlives a test within the process, so tests that
 * depend on the switch set it first. The audit tests compare captured standard output with fixed
 * lines built for one small component tree.
 */
#include "family/FamilyLookAndFeel.h"
#include "family/HelpButton.h"
#include "family/PopUpHelp.h"
#include "family/SharedSettings.h"
#include "tests/TestSupport.h"
#include "tests/helpers/SettingsProbe.h"
#include "tests/unit/KitTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using corvane::test::colourNear;
using corvane::test::mostlyTowards;
using corvane::test::render;

namespace
{
/** Brings the stored switch, and with it the shared cache, to a known value. */
void setHelp (bool on)
{
    // Flips through toggleHelp because it moves file and memory together. Writing the setting
    // directly would leave helpOn giving the old answer for up to half a second.
    if (family::helpOn() != on)
        family::toggleHelp();

    // A fatal assertion leaves just this function: the calling test is marked as failed but still
    // runs on.
    ASSERT_EQ (family::helpOn(), on);
}

juce::File sharedFile() { return corvane::test::configFolder().getChildFile ("Fenmore").getChildFile ("Plugins.settings"); }

TEST (PopUpHelp, HelpButtonClickFlipsTheSharedFileAndTheCacheAtOnce)
{
    corvane::test::clearSettings();
    setHelp (true);

    HelpButton button;
    // Calling the handler directly makes the flip synchronous, so the checks below need no message
    // loop and no waiting.
    button.onClick();
    EXPECT_FALSE (family::helpOn());
    ASSERT_TRUE (sharedFile().existsAsFile());
    EXPECT_TRUE (sharedFile().loadFileAsString().contains ("name=\"help\" val=\"0\"")) << sharedFile().loadFileAsString();
    // helpOn may answer from memory, so the file is read separately to prove that both changed.
    EXPECT_FALSE (family::readHelpSetting());

    button.onClick();
    EXPECT_TRUE (family::helpOn());
    EXPECT_TRUE (family::readHelpSetting());
}

TEST (PopUpHelp, HelpOnReadsTheFileAtMostEveryHalfSecond)
{
    corvane::test::clearSettings();
    setHelp (true);

    // Another plug-in of the family turns help off.
    ASSERT_TRUE (family::writeHelpSetting (false));
    // The write reached the file but not the memory, so the answer from before still stands.
    EXPECT_TRUE (family::helpOn());

    // 600 ms leaves a margin over the half second; the next helpOn has to read the file and finds
    // it off.
    juce::Thread::sleep (600);
    EXPECT_FALSE (family::helpOn());

    // The read just above started a new half second, so this second write is hidden in the same
    // way as the first.
    ASSERT_TRUE (family::writeHelpSetting (true));
    EXPECT_FALSE (family::helpOn());
}

TEST (PopUpHelp, PaintingTheButtonReadsNoFileAndItsTimerFollowsOtherProcesses)
{
    corvane::test::clearSettings();
    setHelp (false);

    FamilyLookAndFeel look;
    const auto ground = look.palette.panel;
    HelpButton button;
    button.setBounds (0, 0, 24, 24);
    button.setLookAndFeel (&look);

    // Past the half second for which the switch is answered from memory.
    corvane::test::FileOpenCounter counter (sharedFile());
    // A counter that watches nothing would also report no openings, and the check for zero below
    // would prove nothing.
    ASSERT_TRUE (counter.isWatching());
    juce::Thread::sleep (600);
    counter.opens();
    // With help off, this point of the button shows the bare ground; with help on it is filled
    // with the accent colour.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (colourNear (render (button, ground).getPixelAt (6, 12), ground));
    EXPECT_EQ (counter.opens(), 0);

    // Another plug-in of the family turns help on in its own process.
    ASSERT_EQ (corvane::test::runSettingsWriter ({ "--set", "help", "1" }), 0);
    // The other process cannot touch this one's memory, and painting reads no file. Pumping
    // messages lets the button's own timer notice the change, and each poll paints again until the
    // accent appears.
    EXPECT_TRUE (corvane::test::pumpMessagesUntil ([&]
                                                   { return static_cast<bool> (colourNear (render (button, ground).getPixelAt (6, 12), look.palette.accent)); },
                                                   3000));
    button.setLookAndFeel (nullptr);
}

TEST (PopUpHelp, HelpKeepsOtherKeysOfTheSharedFile)
{
    corvane::test::clearSettings();
    // This key lives in the same file as the help switch. It would vanish if a flip saved the help
    // key alone.
    ASSERT_TRUE (family::writeTruePeakSetting (true));
    family::toggleHelp();
    EXPECT_TRUE (family::readTruePeakSetting());
}

// The framework hands out tips only while the process has a focused window of its own, so
// this needs a display; ctest runs it once more on a private Xvfb display.
TEST (PopUpHelpOnScreen, TooltipsShowOnlyWhileHelpIsOnExceptTheHelpButtonsOwn)
{
    if (std::getenv ("CORVANE_PRIVATE_DISPLAY") == nullptr)
        GTEST_SKIP() << "needs the private display of tests/run-with-xvfb.sh";

    juce::Component panel;
    panel.setBounds (100, 100, 300, 200);
    juce::Slider slider;
    slider.setTooltip ("The blend of the two mics.");
    slider.setBounds (10, 10, 200, 30);
    HelpButton help;
    help.setBounds (250, 10, 24, 24);
    panel.addAndMakeVisible (slider);
    panel.addAndMakeVisible (help);

    panel.addToDesktop (0);
    panel.setVisible (true);
    family::HelpTooltipWindow tips (&panel);
    // An ordinary tooltip window serves as the control: it shows what the framework gives for the
    // same slider without the switch.
    juce::TooltipWindow plain;

    ASSERT_TRUE (corvane::test::pumpMessagesUntil ([&panel]
                                                   {
                                                       // Asked for again on every poll, since a window
                                                       // system may not grant the focus at the first
                                                       // request.
                                                       panel.toFront (true);
                                                       return juce::Process::isForegroundProcess(); },
                                                   5000));
    // Proves that tips are being handed out at all, so the empty answer below comes from the
    // switch and not from a missing focus.
    ASSERT_EQ (plain.getTipFor (slider), "The blend of the two mics.");

    setHelp (false);
    EXPECT_EQ (tips.getTipFor (slider), juce::String());
    // The button's own tip stays when help is off, while the slider's is withheld.
    EXPECT_EQ (tips.getTipFor (help), "Pop-up help: on or off");

    setHelp (true);
    EXPECT_EQ (tips.getTipFor (slider), "The blend of the two mics.");
    EXPECT_EQ (tips.getTipFor (help), "Pop-up help: on or off");

    panel.removeFromDesktop();
}

TEST (PopUpHelp, HelpButtonShowsTheSwitchInBothThemes)
{
    HelpButton button;
    button.setBounds (0, 0, 24, 24);
    EXPECT_EQ (button.getTooltip(), "Pop-up help: on or off");
    EXPECT_EQ (button.getName(), "help");
    EXPECT_FALSE (button.getWantsKeyboardFocus());

    for (auto dark : { false, true })
    {
        FamilyLookAndFeel look;
        look.setDark (dark);
        button.setLookAndFeel (&look);
        const auto ground = look.palette.panel;
        const auto& p = look.palette;

        setHelp (true);
        auto image = render (button, ground);
        EXPECT_TRUE (colourNear (image.getPixelAt (6, 12), p.accent)) << dark;

        setHelp (false);
        image = render (button, ground);
        EXPECT_TRUE (colourNear (image.getPixelAt (6, 12), ground)) << dark;
        EXPECT_TRUE (mostlyTowards (image.getPixelAt (12, 3), ground, p.textDim)) << dark;

        // The state is set by hand, so hovering is drawn without a real mouse.
        button.setState (juce::Button::buttonOver);
        image = render (button, ground);
        EXPECT_TRUE (mostlyTowards (image.getPixelAt (12, 3), ground, p.text)) << dark;
        // The button is reused for the next theme, whose first look at the ring expects the dimmer
        // resting colour.
        button.setState (juce::Button::buttonNormal);

        // The look dies at the end of this pass while the button lives on, so the button must let
        // go of it first.
        button.setLookAndFeel (nullptr);
    }
}

/** A small editor-like tree with one of each kind of line the audit writes or skips. */
struct AuditTree
{
    AuditTree()
    {
        panel.setBounds (0, 0, 320, 240);

        go.setBounds (10, 20, 80, 24);
        go.setTooltip ("Starts it.");
        panel.addAndMakeVisible (go);

        bare.setBounds (10, 50, 200, 30);
        panel.addAndMakeVisible (bare); // its text box has no tip and is left out

        caption.setBounds (10, 90, 100, 20);
        panel.addAndMakeVisible (caption);

        group.setBounds (0, 120, 300, 100);
        panel.addAndMakeVisible (group);
        // The position is relative to the group, and the audit prints it that way: 5, 6 and not 5,
        // 126.
        flip.setBounds (5, 6, 60, 20);
        flip.setTooltip ("Flips B.");
        group.addAndMakeVisible (flip);

        // At 3 pixels wide this button gets no line in the expected audit.
        tiny.setBounds (200, 10, 3, 40);
        panel.addAndMakeVisible (tiny);
        hidden.setBounds (200, 60, 40, 40);
        // Added without being made visible, so it is left out of the audit as well.
        panel.addChildComponent (hidden);
    }

    // Declared first and so destroyed last, after the children have detached themselves.
    juce::GroupComponent panel; // the header names the target's own class
    juce::Component group;
    juce::TextButton go{ "Go" }, tiny{ "tiny" }, hidden{ "hidden" };
    juce::Slider bare{ juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight };
    juce::Label caption{ "caption", "Caption" };
    juce::ToggleButton flip{ "Flip" };
};

// Type names as the platform's type information reports them (Itanium ABI).
const std::string auditLines = "N4juce10TextButtonE            10,  20  80x24  [Go]  Starts it.\n"
                               "N4juce6SliderE                 10,  50  200x30  []  NO HELP TEXT\n"
                               "N4juce5LabelE                  10,  90  100x20  []  NO HELP TEXT\n"
                               "  N4juce12ToggleButtonE           5,   6  60x20  [Flip]  Flips B.\n";

TEST (HelpAudit, ListsControlsWithTheirHelpTexts)
{
    AuditTree tree;
    ::testing::internal::CaptureStdout();
    // Direct children print without indentation and the toggle inside the group two spaces in.
    // Neither the panel nor the group gets a line of its own.
    family::auditTooltips (tree.panel, 0);
    std::fflush (stdout);
    EXPECT_EQ (::testing::internal::GetCapturedStdout(), auditLines);
}

// The audit's environment variable is read when a tooltip window is built; ctest runs
// this suite once more in its own process with QZ_TIPS set to nothing.
TEST (HelpAudit, PrintsOnceShortlyAfterTheWindowIsBuiltOnlyWhenAskedFor)
{
    // A variable set to nothing still yields a pointer, so an empty value counts as asked for.
    const auto asked = std::getenv ("QZ_TIPS") != nullptr;

    AuditTree tree;
    ::testing::internal::CaptureStdout();
    {
        family::HelpTooltipWindow tips (&tree.panel);
        // Long enough for the delayed audit to run, and for a second printing to show up and break
        // the exact comparison.
        corvane::test::pumpMessagesFor (400);
    }
    std::fflush (stdout);
    const auto printed = ::testing::internal::GetCapturedStdout();

    if (asked)
        EXPECT_EQ (printed, "--- help text audit of N4juce14GroupComponentE (320x240)\n" + auditLines);
    else
        EXPECT_EQ (printed, "");
}

TEST (HelpAudit, NothingIsPrintedForATargetDeletedBeforeTheAudit)
{
    auto tree = std::make_unique<AuditTree>();
    ::testing::internal::CaptureStdout();
    {
        family::HelpTooltipWindow tips (&tree->panel);
        // No messages have run since the window was built, so its delayed audit is still to come
        // when the target goes.
        tree.reset();
        corvane::test::pumpMessagesFor (300);
    }
    std::fflush (stdout);
    // This has force in the run with QZ_TIPS set; without the variable nothing is printed either
    // way.
    EXPECT_EQ (::testing::internal::GetCapturedStdout(), "");
}
} // namespace
