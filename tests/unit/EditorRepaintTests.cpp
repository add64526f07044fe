// The whole editor as a window shows it: each timer tick repaints only the areas it
// changed, and the picture built up from those repaints must be the picture a full
// repaint gives. Painting draws what the last tick decided and changes nothing itself.

#include "family/ScalingEditor.h"
#include "plugin/PluginEditor.h"
#include "tests/RepaintRecorder.h"
#include "family/SharedSettings.h"
#include "tests/unit/FakeIoHost.h"
#include "tests/unit/KitTestSupport.h"
#include "tests/unit/ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

using namespace corvane::test;
using Shell = family::ScalingEditor;
using Panel = TorviAudioProcessorEditor;
using Set = juce::AudioChannelSet;

namespace
{
/** The editor of a stereo track with a side chain, at a window scale, shown (not on the
    desktop) so that its repaints are recorded. */
struct EditorRig
{
    EditorRig (bool dark, double scale)
        : rig (48000.0, Set::stereo(), Set::mono(), Set::stereo())
    {
        clearSettings();
        rig.processor.parameterState().state.setProperty ("darkMode", dark, nullptr);
        shell.reset (dynamic_cast<Shell*> (rig.processor.createEditorIfNeeded()));
        shell->setSize (juce::roundToInt (828.0 * scale), juce::roundToInt (498.0 * scale));
        shell->setVisible (true);
        panel().timerCallback();
    }

    Panel& panel() { return dynamic_cast<Panel&> (*shell->editor); }

    /** One tick of every timer of the editor, in the order they were started. */
    void tick()
    {
        panel().timerCallback();
        shell->strip->timerCallback();
        shell->inMeter->timerCallback();
        shell->outMeter->timerCallback();
    }

    /** One tick's worth of audio (three blocks) through the processor. */
    void feed (const Signal& a, const Signal& b, const Signal& side)
    {
        rig.run ({ a, b, side });
    }

    juce::Image fullPaint()
    {
        juce::Image image (juce::Image::ARGB, shell->getWidth(), shell->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        shell->paintEntireComponent (g, false);
        return image;
    }

    ProcessorRig rig;
    std::unique_ptr<Shell> shell;
};

/** The largest difference in any channel between two images of one size, and where. */
struct Difference
{
    int most = 0;
    juce::Point<int> at;
};

Difference compare (const juce::Image& a, const juce::Image& b)
{
    Difference d;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    const auto bytes = static_cast<size_t> (a.getWidth() * da.pixelStride);
    for (int y = 0; y < a.getHeight(); ++y)
    {
        const auto* p = da.getLinePointer (y);
        const auto* q = db.getLinePointer (y);
        if (std::memcmp (p, q, bytes) == 0)
            continue;
        for (size_t i = 0; i < bytes; ++i)
            if (const auto most = std::abs (static_cast<int> (p[i]) - static_cast<int> (q[i])); most > d.most)
                d = { most, { static_cast<int> (i) / da.pixelStride, y } };
    }
    return d;
}

constexpr int tickSamples = 3 * 512;

enum class Scene
{
    idle,
    listening,
    loud
};

/** A's and B's signals for tick n of a scene: the levels and the phase relation change
    from tick to tick, so bars, hold lines, numbers and the phase bar all move. */
std::vector<Signal> sceneSignals (Scene scene, int n)
{
    if (scene == Scene::idle)
        return { constant (tickSamples, 0.0f), constant (tickSamples, 0.0f), constant (tickSamples, 0.0f) };

    const auto loud = scene == Scene::loud;
    const auto level = loud ? 1.4f : 0.05f + 0.3f * static_cast<float> ((n * 7) % 10) / 10.0f;
    auto a = noise (tickSamples, 100 + n, level);
    // B follows A, in polarity for a while and then against it, with noise of its own.
    auto b = scaled (a, (n / 6) % 2 == 0 ? 0.8f : -0.8f);
    const auto own = noise (tickSamples, 500 + n, level * 0.3f);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] += own[i];
    // Silence now and then, so the bars and hold lines fall.
    if (!loud && n % 9 >= 6)
        a = b = constant (tickSamples, 0.0f);
    return { a, constant (tickSamples, 0.0f), b };
}
} // namespace

TEST (EditorRepaint, TicksRepaintWhatAFullRepaintShows)
{
    for (const auto dark : { false, true })
        for (const auto scale : { 0.7, 1.0, 2.5 })
            for (const auto scene : { Scene::idle, Scene::listening, Scene::loud })
            {
                SCOPED_TRACE (juce::String (dark ? "dark" : "light") + " at " + juce::String (scale) + ", scene " + juce::String (static_cast<int> (scene)));
                EditorRig r (dark, scale);
                auto shown = r.fullPaint();
                RepaintRecorder recorder (*r.shell);

                if (scene == Scene::listening)
                    r.panel().alignButton.triggerClick();
                if (scene == Scene::loud)
                    r.rig.set ("tilt", 33.0f);

                for (int n = 0; n < 30; ++n)
                {
                    // A control held down for a while: its pill comes and goes.
                    r.panel().holdTracker.held = (n >= 10 && n < 14)   ? static_cast<juce::Component*> (&r.panel().delaySlider)
                                                 : (n >= 20 && n < 24) ? static_cast<juce::Component*> (&r.panel().blendSlider)
                                                                       : nullptr;
                    const auto signals = sceneSignals (scene, n);
                    r.feed (signals[0], signals[1], signals[2]);
                    pumpMessagesFor (1);
                    r.tick();
                    recorder.paintInvalidated (shown);

                    const auto difference = compare (shown, r.fullPaint());
                    ASSERT_LE (difference.most, 1) << "tick " << n << " at pixel " << difference.at.toString();
                }
            }
}

namespace
{
/** Something that changes the editor other than the passing of time, done between two
    ticks: by the user, the host, the audio or another instance of the family. */
struct Event
{
    const char* name;
    std::function<void (EditorRig&)> happen;
};

/** A click on one of the meter's rows: its mode word, or its number, which resets it. */
void clickMeter (family::LevelMeter& meter, int row) { meter.mouseDown (mouseAt (meter, { 20, meter.top + row })); }

const Event events[] = {
    { "theme toggled", [] (EditorRig& r)
      { r.panel().themeButton.onClick(); } },
    { "window scaled", [] (EditorRig& r)
      { r.shell->setSize (juce::roundToInt (828.0 * 1.6), juce::roundToInt (498.0 * 1.6)); } },
    { "true peak switched on the other meter", [] (EditorRig& r)
      { clickMeter (*r.shell->inMeter, 20); } },
    { "true peak switched by another instance", [] (EditorRig&)
      { family::writeTruePeakSetting (true); } },
    { "side chain goes", [] (EditorRig& r)
      { r.rig.numSide = 0; } },
    { "alignment switched off", [] (EditorRig& r)
      { r.rig.set ("alignOn", 0.0f); } },
    { "blend law switched", [] (EditorRig& r)
      { r.rig.set ("law", 1.0f); } },
    { "B polarity flipped", [] (EditorRig& r)
      { r.rig.set ("flipB", 1.0f); } },
    { "band phase switched off", [] (EditorRig& r)
      { r.rig.set ("bandPhase", 0.0f); } },
    { "band phase held", [] (EditorRig& r)
      { r.panel().holdTracker.held = &r.panel().bandPhaseButton; } },
    { "mouse over the blend law", [] (EditorRig& r)
      { r.panel().lawSwitch.mouseMove (mouseAt (r.panel().lawSwitch, { r.panel().lawSwitch.getWidth() - 10, 10 })); } },
    { "meter reset", [] (EditorRig& r)
      { clickMeter (*r.shell->outMeter, 35); } },
};

/** Plays a tick of the loud scene, with the side chain as the rig has it. */
void playTick (EditorRig& r, int n)
{
    auto signals = sceneSignals (Scene::loud, n);
    if (r.rig.numSide == 0)
        signals.pop_back();
    r.rig.run (signals);
    pumpMessagesFor (1);
    r.tick();
}
} // namespace

TEST (EditorRepaint, EveryEventRepaintsWhatAFullRepaintShows)
{
    // Each event, and then its reverse where it has one, among ticks of music.
    const Event reverses[] = {
        { "theme toggled back", [] (EditorRig& r)
          { r.panel().themeButton.onClick(); } },
        { "window scaled back", [] (EditorRig& r)
          { r.shell->setSize (828, 498); } },
        { "true peak switched back on the other meter", [] (EditorRig& r)
          { clickMeter (*r.shell->inMeter, 20); } },
        { "true peak switched back by another instance", [] (EditorRig&)
          { family::writeTruePeakSetting (false); } },
        { "side chain comes", [] (EditorRig& r)
          { r.rig.numSide = 1; } },
        { "alignment switched on", [] (EditorRig& r)
          { r.rig.set ("alignOn", 1.0f); } },
        { "blend law switched back", [] (EditorRig& r)
          { r.rig.set ("law", 0.0f); } },
        { "B polarity flipped back", [] (EditorRig& r)
          { r.rig.set ("flipB", 0.0f); } },
        { "band phase switched on", [] (EditorRig& r)
          { r.rig.set ("bandPhase", 1.0f); } },
        { "band phase switched off while held", [] (EditorRig& r)
          { r.rig.set ("bandPhase", 0.0f); } },
        { "mouse leaves the blend law", [] (EditorRig& r)
          { r.panel().lawSwitch.mouseExit (mouseAt (r.panel().lawSwitch, { 10, 60 })); } },
        { "other meter reset", [] (EditorRig& r)
          { clickMeter (*r.shell->inMeter, 35); } },
    };
    static_assert (std::size (events) == std::size (reverses));

    for (size_t e = 0; e < std::size (events); ++e)
    {
        // Each event on its own: one that goes wrong does not hide the others.
        [&reverses, e]
        {
            EditorRig r (false, 1.0);
            int n = 0;
            for (; n < 5; ++n)
                playTick (r, n);
            auto shown = r.fullPaint();
            RepaintRecorder recorder (*r.shell);

            for (const auto* event : { &events[e], &reverses[e] })
            {
                event->happen (r);
                // Another instance's choice reaches the meters on every twentieth tick.
                for (int k = 0; k < 25; ++k, ++n)
                {
                    playTick (r, n);
                    // A window of another size is a new picture, painted only where asked.
                    if (shown.getBounds() != r.shell->getLocalBounds())
                    {
                        shown = juce::Image (juce::Image::ARGB, r.shell->getWidth(), r.shell->getHeight(), true, juce::SoftwareImageType());
                        shown.clear (shown.getBounds(), juce::Colours::magenta);
                    }
                    recorder.paintInvalidated (shown);

                    const auto difference = compare (shown, r.fullPaint());
                    ASSERT_LE (difference.most, 1) << event->name << ", tick " << k << " at pixel " << difference.at.toString();
                }
            }
        }();
    }
}

TEST (EditorRepaint, PaintingBetweenTicksChangesNothing)
{
    EditorRig r (false, 1.0);
    r.rig.run ({ noise (tickSamples, 3, 0.5f), constant (tickSamples, 0.0f), noise (tickSamples, 4, 0.5f) });
    r.tick();
    r.rig.run ({ constant (tickSamples, 0.0f), constant (tickSamples, 0.0f), constant (tickSamples, 0.0f) });

    auto& panel = r.panel();
    const auto levelA = panel.shownLevelA, levelB = panel.shownLevelB, correlation = panel.shownCorrelation;
    ASSERT_GT (levelA, 0.0f);

    const auto first = r.fullPaint();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (compare (first, r.fullPaint()).most, 0) << "paint " << i;

    EXPECT_EQ (panel.shownLevelA, levelA);
    EXPECT_EQ (panel.shownLevelB, levelB);
    EXPECT_EQ (panel.shownCorrelation, correlation);

    // The next tick moves the display on: the bars fall after the silence.
    r.tick();
    EXPECT_LT (panel.shownLevelA, levelA);
    EXPECT_GT (compare (first, r.fullPaint()).most, 1);
}

TEST (EditorRepaint, ASettledEditorRepaintsNothingAndMovingBarsRepaintLittle)
{
    EditorRig r (true, 2.5);
    RepaintRecorder recorder (*r.shell);
    const auto window = static_cast<double> (r.shell->getWidth() * r.shell->getHeight());
    const auto areaOf = [] (const juce::RectangleList<int>& region)
    {
        double a = 0.0;
        for (const auto& rect : region)
            a += static_cast<double> (rect.getWidth() * rect.getHeight());
        return a;
    };

    // Silence long enough for every bar and the phase bar to come to rest.
    for (int n = 0; n < 200; ++n)
    {
        r.feed (constant (tickSamples, 0.0f), constant (tickSamples, 0.0f), constant (tickSamples, 0.0f));
        r.tick();
    }
    recorder.take();
    r.tick();
    EXPECT_TRUE (recorder.take().isEmpty());

    // Music: the bars, hold lines and phase bar move on every tick, a small part of the window.
    double most = 0.0;
    for (int n = 0; n < 30; ++n)
    {
        const auto signals = sceneSignals (Scene::loud, n);
        r.feed (signals[0], signals[1], signals[2]);
        r.tick();
        const auto area = areaOf (recorder.take());
        EXPECT_GT (area, 0.0) << "tick " << n;
        if (n > 0)
            most = juce::jmax (most, area);
    }
    EXPECT_LT (most / window, 0.15);
}

TEST (EditorRepaint, TimersTickAboutThirtyTimesASecond)
{
    // Counted through the display's own steps in a real message loop: the panel's levels
    // fall by 0.88 per tick, the meter's bar by 1.2 dB per tick.
    EditorRig r (false, 1.0);
    auto& panel = r.panel();
    auto& meter = *r.shell->inMeter;
    r.feed (constant (tickSamples, 1.0f), constant (tickSamples, 0.0f), constant (tickSamples, 1.0f));
    r.tick();
    r.feed (constant (tickSamples, 0.0f), constant (tickSamples, 0.0f), constant (tickSamples, 0.0f));

    const auto level = panel.shownLevelA;
    const auto bar = meter.barDb[0];
    ASSERT_GT (level, 0.1f);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    pumpMessagesFor (2000);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    const auto panelTicks = std::log (panel.shownLevelA / level) / std::log (0.88);
    const auto meterTicks = (bar - meter.barDb[0]) / 1.2;
    // 33 ms gives 60 ticks in two seconds; a busy machine may delay some, but 100 ms
    // would give at most 20, and a timer that also ticks on every paint far more.
    EXPECT_GT (panelTicks / seconds, 15.0);
    EXPECT_LT (panelTicks / seconds, 40.0);
    EXPECT_GT (meterTicks / seconds, 15.0);
    EXPECT_LT (meterTicks / seconds, 40.0);
}
