// The scaling shell the host sees, over the real processor and over one without the I/O
// interface, with the remembered scale in a real settings file.

#include "family/FamilyFont.h"
#include "family/ScalingEditor.h"
#include "family/SharedSettings.h"
#include "plugin/PluginEditor.h"
#include "tests/unit/KitTestSupport.h"
#include "tests/unit/ProcessorRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <typeinfo>
#include <vector>

using namespace corvane::test;
using Shell = family::ScalingEditor;

namespace
{
// The processor hands out its active editor if one is open and builds a new one otherwise, while
// the caller owns whatever comes back. Two live results for one processor would therefore own the
// same object, so the earlier shell has to be gone before the next call. Declare the processor
// before the shell too, since an editor must be destroyed before its processor. An editor of
// another type gives null and a recorded failure.
std::unique_ptr<Shell> openEditor (TorviAudioProcessor& p)
{
    auto* editor = p.createEditorIfNeeded();
    auto* shell = dynamic_cast<Shell*> (editor);
    EXPECT_NE (shell, nullptr);
    return std::unique_ptr<Shell> (shell);
}

/** Stores "scale" as the raw text a damaged or hand-edited file might hold. */
void storeScaleText (const juce::String& text)
{
    clearSettings();
    auto file = family::openSettings (family::sharedSettingsOptions());
    file.setValue ("scale", text);
    // ASSERT leaves only this helper, not the calling test, and it needs a function returning
    // void. That is why storedScale(), which returns a value, uses EXPECT instead.
    ASSERT_TRUE (file.saveIfNeeded());
}

double storedScale()
{
    // Opens the settings afresh, so the value comes from what was saved and not from an object the
    // shell holds. A missing key reads as -1.0, which no caller expects.
    auto file = family::openSettings (family::sharedSettingsOptions());
    EXPECT_TRUE (file.containsKey ("scale"));
    return file.getDoubleValue ("scale", -1.0);
}

juce::AudioProcessorValueTreeState::ParameterLayout oneParameter()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("x", 1), "x", 0.0f, 1.0f, 0.5f));
    return layout;
}
} // namespace

TEST (EditorShell, ComposesPanelStripAndMeters)
{
    clearSettings();
    TorviAudioProcessor p;
    auto shell = openEditor (p);
    ASSERT_NE (shell, nullptr);

    // The design size is the sum of its parts: 64 + 700 + 64 = 828 across for meter, panel and
    // meter, and 420 + 78 = 498 down for panel and strip.
    EXPECT_EQ (shell->designWidth, 828);
    EXPECT_EQ (shell->designHeight, 498);
    EXPECT_EQ (shell->getWidth(), 828);
    EXPECT_EQ (shell->getHeight(), 498);
    ASSERT_NE (dynamic_cast<TorviAudioProcessorEditor*> (shell->editor.get()), nullptr);
    ASSERT_NE (shell->strip, nullptr);
    ASSERT_NE (shell->inMeter, nullptr);
    ASSERT_NE (shell->outMeter, nullptr);

    EXPECT_EQ (shell->canvas.getBounds(), juce::Rectangle<int> (0, 0, 828, 498));
    EXPECT_EQ (shell->editor->getBounds(), juce::Rectangle<int> (64, 0, 700, 420));
    EXPECT_EQ (shell->inMeter->getBounds(), juce::Rectangle<int> (0, 0, 64, 420));
    EXPECT_EQ (shell->outMeter->getBounds(), juce::Rectangle<int> (764, 0, 64, 420));
    EXPECT_EQ (shell->strip->getBounds(), juce::Rectangle<int> (0, 420, 828, 78));
    EXPECT_EQ (shell->editor->getParentComponent(), &shell->canvas);
    EXPECT_EQ (shell->strip->getParentComponent(), &shell->canvas);

    EXPECT_TRUE (shell->isResizable());
    auto* c = shell->getConstrainer();
    ASSERT_NE (c, nullptr);
    EXPECT_DOUBLE_EQ (c->getFixedAspectRatio(), 828.0 / 498.0);
    // The limits are 0.7 and 2.5 times the design size. 828 * 0.7 = 579.6 and 498 * 0.7 = 348.6
    // lose their fractions here, while 828 * 2.5 = 2070 and 498 * 2.5 = 1245 are whole.
    EXPECT_EQ (c->getMinimumWidth(), 579);
    EXPECT_EQ (c->getMinimumHeight(), 348);
    EXPECT_EQ (c->getMaximumWidth(), 2070);
    EXPECT_EQ (c->getMaximumHeight(), 1245);
}

TEST (EditorShell, OpensAtTheRememberedScale)
{
    // Finite scales are held to 0.7 to 2.5, and the opening size is rounded: "0.5" becomes 0.7, so
    // 579.6 by 348.6 opens as 580 by 349, and "3.0" becomes 2.5. Infinities are not clamped to the
    // nearer limit but give the default of 1.0, as "nan" does.
    const struct
    {
        const char* stored; // nullptr: no settings file at all
        int width, height;
    } cases[] = {
        { nullptr, 828, 498 },
        { "0.5", 580, 349 },
        { "1.0", 828, 498 },
        { "1.5", 1242, 747 },
        { "3.0", 2070, 1245 },
        { "nan", 828, 498 },
        { "inf", 828, 498 },
        { "-inf", 828, 498 },
        { "rubbish", 828, 498 }, // unreadable: the default, as when absent
    };

    for (const auto& c : cases)
    {
        if (c.stored == nullptr)
            clearSettings();
        else
            storeScaleText (c.stored);

        TorviAudioProcessor p;
        auto shell = openEditor (p);
        SCOPED_TRACE (c.stored == nullptr ? "absent" : c.stored);
        ASSERT_NE (shell, nullptr);
        EXPECT_EQ (shell->getWidth(), c.width);
        EXPECT_EQ (shell->getHeight(), c.height);
        EXPECT_TRUE (shell->canvas.getTransform().isOnlyTranslationOrScale());
    }
}

TEST (EditorShell, StoresTheScaleOnCloseAndReadsItBack)
{
    clearSettings();
    TorviAudioProcessor p;

    // The temporary shell is destroyed at the semicolon, so the next line reads the setting after
    // the close. 1242 / 828 = 1.5.
    openEditor (p)->setSize (1242, 747);
    EXPECT_DOUBLE_EQ (storedScale(), 1.5);
    EXPECT_EQ (openEditor (p)->getWidth(), 1242);

    // The smallest size the window allows stores 579 / 828, which reads back as 0.7.
    openEditor (p)->setSize (579, 348);
    // The ratio is stored unclamped, about 0.69928, and only reading raises it to 0.7. The window
    // thus reopens one pixel larger each way than it was closed.
    EXPECT_NEAR (storedScale(), 579.0 / 828.0, 1.0e-12);
    auto shell = openEditor (p);
    EXPECT_EQ (shell->getWidth(), 580);
    EXPECT_EQ (shell->getHeight(), 349);
}

TEST (EditorShell, ScalesTheCanvasByTheWidthAlone)
{
    clearSettings();
    TorviAudioProcessor p;
    auto shell = openEditor (p);
    auto& panel = *dynamic_cast<TorviAudioProcessorEditor*> (shell->editor.get());

    // The width gives 1656 / 828 = 2, whereas the height would give only 500 / 498. Both axes must
    // follow the width, or the picture would be distorted.
    shell->setSize (1656, 500);
    const auto t = shell->canvas.getTransform();
    EXPECT_FLOAT_EQ (t.mat00, 2.0f);
    EXPECT_FLOAT_EQ (t.mat11, 2.0f);
    // Scaling lives in the canvas transform alone, so bounds below it stay in design units
    // whatever the window size.
    EXPECT_EQ (shell->canvas.getBounds(), juce::Rectangle<int> (0, 0, 828, 498));
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (64, 0, 700, 420));
    EXPECT_EQ (panel.phaseBar, juce::Rectangle<int> (44, 370, 612, 4));

    // An empty window leaves the last transform rather than a singular one.
    shell->setSize (0, 0);
    EXPECT_FLOAT_EQ (shell->canvas.getTransform().mat00, 2.0f);
    // 414 / 828 = 0.5 lies under the 0.7 limit: a direct setSize is not held to the constrainer.
    // It also shows that scaling resumes after the empty window.
    shell->setSize (414, 249);
    EXPECT_FLOAT_EQ (shell->canvas.getTransform().mat00, 0.5f);
}

TEST (EditorShell, ControlsStayApartAndInsideTheWindowAtEveryScale)
{
    clearSettings();
    TorviAudioProcessor p;
    auto shell = openEditor (p);
    ASSERT_NE (shell, nullptr);
    auto& panel = *dynamic_cast<TorviAudioProcessorEditor*> (shell->editor.get());

    // Every visible control of the panel, and the meters and strip beside it.
    std::vector<juce::Component*> controls;
    for (auto* c : panel.getChildren())
        if (c->isVisible())
            controls.push_back (c);
    // The casts give the list a single element type, which the braces need for deduction.
    for (auto* c : { static_cast<juce::Component*> (shell->inMeter.get()), static_cast<juce::Component*> (shell->outMeter.get()), static_cast<juce::Component*> (shell->strip.get()) })
        controls.push_back (c);
    // Hidden children were left out above, so without this check a hidden band phase button would
    // drop out of the overlap test unnoticed.
    ASSERT_NE (std::find (controls.begin(), controls.end(), &panel.bandPhaseButton), controls.end());

    for (const auto scale : { 0.7, 1.0, 2.5 })
    {
        SCOPED_TRACE (scale);
        shell->setSize (juce::roundToInt (828.0 * scale), juce::roundToInt (498.0 * scale));
        // Maps a control through the canvas transform into window coordinates, in floats so that
        // rounding to pixels can't hide or create an overlap.
        const auto inWindow = [&] (const juce::Component& c)
        { return shell->getLocalArea (&c, c.getLocalBounds().toFloat()); };
        const auto describe = [&] (const juce::Component& c)
        {
            const auto* button = dynamic_cast<const juce::Button*> (&c);
            return juce::String (typeid (c).name()) + " [" + (button != nullptr ? button->getButtonText() : juce::String()) + "] " + inWindow (c).toString();
        };
        // The small margin absorbs float rounding for controls that lie exactly on the window's
        // edge.
        const auto window = shell->getLocalBounds().toFloat().expanded (0.01f);

        for (size_t i = 0; i < controls.size(); ++i)
        {
            const auto area = inWindow (*controls[i]);
            EXPECT_TRUE (window.contains (area)) << describe (*controls[i]);
            // Starting at i + 1 compares each pair once and no control with itself. Areas that
            // merely share an edge, such as a meter above the strip, don't intersect.
            for (size_t j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE (area.intersects (inWindow (*controls[j]))) << describe (*controls[i]) << " against " << describe (*controls[j]);
        }

        // Band phase sits inside the lower panel, with the flip, and its label fits its pill
        // (the button's 13-unit font scaled with the window).
        const auto lower = shell->getLocalArea (&panel, panel.lowerPanel.toFloat());
        const auto band = inWindow (panel.bandPhaseButton);
        EXPECT_TRUE (lower.contains (band)) << band.toString();
        EXPECT_FLOAT_EQ (band.getY(), inWindow (panel.flipButton).getY());
        const auto label = juce::GlyphArrangement::getStringWidth (familyFont (13.0f, false), "Band phase");
        EXPECT_GT (band.getWidth(), (label + 24.0f) * static_cast<float> (scale));
    }
}

TEST (EditorShell, ProcessorWithoutIoHostGetsThePanelAlone)
{
    clearSettings();
    ParameterBox box (oneParameter());
    auto panel = std::make_unique<juce::Component>();
    panel->setSize (700, 420);
    // Ownership moves into the shell below, so this pointer is valid only while that shell lives.
    auto* raw = panel.get();

    Shell shell (box, std::move (panel));
    EXPECT_EQ (shell.strip, nullptr);
    EXPECT_EQ (shell.inMeter, nullptr);
    EXPECT_EQ (shell.outMeter, nullptr);
    // With no meters or strip, the panel's own 700 by 420 is the whole design, and the minimum
    // width follows from it: 700 * 0.7 = 490.
    EXPECT_EQ (shell.designWidth, 700);
    EXPECT_EQ (shell.designHeight, 420);
    EXPECT_EQ (raw->getBounds(), juce::Rectangle<int> (0, 0, 700, 420));
    EXPECT_EQ (shell.getWidth(), 700);
    EXPECT_EQ (shell.getConstrainer()->getMinimumWidth(), 490);

    // A panel that reports no size counts as one unit square.
    Shell tiny (box, std::make_unique<juce::Component>());
    EXPECT_EQ (tiny.designWidth, 1);
    EXPECT_EQ (tiny.designHeight, 1);
}

TEST (EditorShell, OpensAndClosesFiftyTimes)
{
    clearSettings();
    ProcessorRig rig (48000.0, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo());
    auto& p = rig.processor;
    // Counted before the first opening, so any desktop window an editor leaves behind shows up in
    // the comparison after the loop.
    const auto desktop = juce::Desktop::getInstance().getNumComponents();

    for (int i = 0; i < 50; ++i)
    {
        auto shell = openEditor (p);
        ASSERT_NE (shell, nullptr);
        EXPECT_EQ (p.getActiveEditor(), shell.get());
        rig.run ({ noise (512, i), noise (512, i + 1) });
        pumpMessagesFor (5);
        render (*shell, juce::Colours::black);
        // Widths run from 828 to 877, so later rounds also open at a remembered scale other than
        // 1.0.
        shell->setSize (828 + i, 498);
        // Must come before the next round, which would otherwise be given this same editor again.
        // Destroying it also clears the processor's active editor.
        shell.reset();
        EXPECT_EQ (p.getActiveEditor(), nullptr);
    }

    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktop);
}
