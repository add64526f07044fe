#include "family/LevelMeter.h"
#include "family/SharedSettings.h"
#include "tests/TestSupport.h"
#include "tests/unit/FakeIoHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using corvane::test::colourNear;
using corvane::test::FakeIoHost;
using corvane::test::mouseAt;
using corvane::test::over;
using corvane::test::render;

// One 33 ms tick of audio at 48 kHz.
constexpr int tickSamples = 1584;

juce::AudioBuffer<float> sine (float amplitude, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, tickSamples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < tickSamples; ++i)
            b.setSample (c, i, amplitude * std::sin (juce::MathConstants<float>::twoPi * 997.0f * static_cast<float> (i) / 48000.0f));
    return b;
}

juce::AudioBuffer<float> silence (int channels = 2)
{
    juce::AudioBuffer<float> b (channels, tickSamples);
    b.clear();
    return b;
}

juce::AudioBuffer<float> oneSample (float value)
{
    auto b = silence();
    b.setSample (0, 700, value);
    return b;
}

float db (float gain) { return 20.0f * std::log10 (gain); }

/** A meter on a stand-in processor, driven by hand: its own timer is stopped, ticks are
    direct calls. */
struct MeterRig
{
    explicit MeterRig (bool isOutput = false, bool dark = false)
        : host (false, dark)
        , meter (host, isOutput)
    {
        meter.stopTimer();
        meter.setSize (64, 420);
    }

    void feed (const juce::AudioBuffer<float>& b)
    {
        host.stage.feedMeter (meter.isOutput ? host.stage.outTap : host.stage.inTap, b);
    }

    void tick (const juce::AudioBuffer<float>& b, int times = 1)
    {
        for (int i = 0; i < times; ++i)
        {
            feed (b);
            meter.timerCallback();
        }
    }

    // A tick with no audio at all, as when the host stops calling the processor.
    void idleTick (int times = 1)
    {
        for (int i = 0; i < times; ++i)
            meter.timerCallback();
    }

    FakeIoHost host;
    family::LevelMeter meter;
};

class LevelMeterTicks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (family::LevelMeter::pictureMode())
            GTEST_SKIP() << "plain mode only; this process runs with QZ_PICTURE";
        corvane::test::clearSettings();
    }
};

struct Expect
{
    int ticks;    // ticks of the scenario's signal fed before the check
    float bar;    // dB
    float hold;   // dB
    float number; // dB of the number
    int clipHold;
};

void check (const MeterRig& rig, const Expect& e, const char* what)
{
    for (size_t ch = 0; ch < 2; ++ch)
    {
        EXPECT_NEAR (rig.meter.barDb[ch], e.bar, 0.02f) << what << " after " << e.ticks << " ticks, channel " << ch;
        EXPECT_NEAR (rig.meter.holdDb[ch], e.hold, 0.02f) << what << " after " << e.ticks << " ticks, channel " << ch;
    }
    EXPECT_NEAR (db (rig.meter.maxPeak), e.number, 0.02f) << what << " after " << e.ticks << " ticks";
    EXPECT_EQ (rig.meter.clipHold, e.clipHold) << what << " after " << e.ticks << " ticks";
}

TEST_F (LevelMeterTicks, FullScaleSineThenSilenceFallsAtTheirRates)
{
    MeterRig rig;
    const auto loud = sine (1.0f);

    const Expect steady[] = { { 1, 0.0f, 0.0f, 0.0f, 0 }, { 10, 0.0f, 0.0f, 0.0f, 0 } };
    int fed = 0;
    for (const auto& e : steady)
    {
        rig.tick (loud, e.ticks - fed);
        fed = e.ticks;
        check (rig, e, "steady sine");
    }
    EXPECT_EQ (rig.meter.shownChannels, 2);

    // Silent audio: the bar falls 1.2 dB a tick to the floor, the hold line stands 60
    // ticks and then falls 0.6 dB a tick; the number keeps the peak.
    const Expect fall[] = {
        { 1, -1.2f, 0.0f, 0.0f, 0 },
        { 10, -12.0f, 0.0f, 0.0f, 0 },
        { 60, -72.0f, 0.0f, 0.0f, 0 },
        { 61, -73.2f, -0.6f, 0.0f, 0 },
        { 70, -84.0f, -6.0f, 0.0f, 0 },
        { 100, -120.0f, -24.0f, 0.0f, 0 },
        { 160, -120.0f, -60.0f, 0.0f, 0 },
    };
    const auto quiet = silence();
    fed = 0;
    for (const auto& e : fall)
    {
        rig.tick (quiet, e.ticks - fed);
        fed = e.ticks;
        check (rig, e, "after the sine");
    }
}

TEST_F (LevelMeterTicks, NoAudioAtAllReadsAsTheFloorAndKeepsTheNumber)
{
    MeterRig rig;
    rig.tick (sine (0.5f));
    rig.idleTick (5);
    EXPECT_NEAR (rig.meter.barDb[0], db (0.5f) - 6.0f, 0.02f);
    EXPECT_NEAR (rig.meter.holdDb[0], db (0.5f), 0.02f);
    EXPECT_NEAR (db (rig.meter.maxPeak), db (0.5f), 0.02f);
}

TEST_F (LevelMeterTicks, OneClippedSampleHoldsTheClipMarkForNinetyTicks)
{
    MeterRig rig;
    rig.tick (oneSample (1.5f));
    const auto quiet = silence();

    // The bar falls from +3.5 dB to the floor in 103 ticks; the hold line stands 60.
    const auto bar = [] (int ticks)
    { return juce::jmax (db (1.5f) - 1.2f * static_cast<float> (ticks), -120.0f); };
    const Expect rows[] = {
        { 0, bar (0), db (1.5f), db (1.5f), 90 },
        { 1, bar (1), db (1.5f), db (1.5f), 89 },
        { 60, bar (60), db (1.5f), db (1.5f), 30 },
        { 89, bar (89), db (1.5f) - 0.6f * 29.0f, db (1.5f), 1 },
        { 90, bar (90), db (1.5f) - 0.6f * 30.0f, db (1.5f), 0 },
        { 110, -120.0f, db (1.5f) - 0.6f * 50.0f, db (1.5f), 0 },
    };
    int fed = 0;
    for (const auto& e : rows)
    {
        rig.tick (quiet, e.ticks - fed);
        fed = e.ticks;
        // The clipped sample is on channel 0 only; channel 1 heard nothing.
        EXPECT_NEAR (rig.meter.barDb[0], e.bar, 0.02f) << e.ticks;
        EXPECT_NEAR (rig.meter.holdDb[0], e.hold, 0.02f) << e.ticks;
        EXPECT_NEAR (db (rig.meter.maxPeak), e.number, 0.02f) << e.ticks;
        EXPECT_EQ (rig.meter.clipHold, e.clipHold) << e.ticks;
        EXPECT_FLOAT_EQ (rig.meter.barDb[1], -120.0f);
    }
}

TEST_F (LevelMeterTicks, AnInfiniteSampleLightsTheClipMarkButDoesNotStick)
{
    MeterRig rig;
    rig.tick (oneSample (std::numeric_limits<float>::infinity()));
    EXPECT_EQ (rig.meter.clipHold, 90);
    EXPECT_FLOAT_EQ (rig.meter.barDb[0], -120.0f);
    EXPECT_FLOAT_EQ (rig.meter.holdDb[0], -120.0f);
    EXPECT_FLOAT_EQ (rig.meter.maxPeak, 0.0f);

    // A NaN that reaches the tap (say from the true-peak detector) is no level either.
    rig.host.stage.inTap.peak[1].store (std::numeric_limits<float>::quiet_NaN());
    rig.tick (sine (0.5f, 1));
    EXPECT_NEAR (rig.meter.barDb[0], db (0.5f), 0.02f);
    EXPECT_FLOAT_EQ (rig.meter.barDb[1], -120.0f);
    EXPECT_NEAR (db (rig.meter.maxPeak), db (0.5f), 0.02f);
    EXPECT_TRUE (std::isfinite (rig.meter.holdDb[1]));
}

TEST_F (LevelMeterTicks, MonoTapShowsOneBarAndABusWithoutChannelsOneAtTheBottom)
{
    MeterRig rig;
    rig.tick (sine (1.0f, 1), 3);
    EXPECT_EQ (rig.meter.shownChannels, 1);
    EXPECT_NEAR (rig.meter.barDb[0], 0.0f, 0.02f);

    rig.tick (sine (1.0f, 2));
    EXPECT_EQ (rig.meter.shownChannels, 2);

    rig.tick (silence (0), 200);
    EXPECT_EQ (rig.meter.shownChannels, 1);
    EXPECT_FLOAT_EQ (rig.meter.barDb[0], -120.0f);
}

TEST_F (LevelMeterTicks, TrueModeReadsTheInterSamplePeakOfAQuarterRateSine)
{
    MeterRig rig;
    juce::AudioBuffer<float> b (1, tickSamples);
    for (int i = 0; i < tickSamples; ++i)
        b.setSample (0, i, std::sin (juce::MathConstants<float>::halfPi * static_cast<float> (i) + juce::MathConstants<float>::pi / 4.0f));

    rig.tick (b, 2);
    EXPECT_NEAR (rig.meter.barDb[0], db (0.70711f), 0.02f);

    corvane::test::clearSettings();
    ASSERT_TRUE (family::writeTruePeakSetting (true));
    rig.tick (b, 20); // the 21st tick reads the setting
    EXPECT_TRUE (rig.host.stage.truePeak.load());
    // The detector starts from an empty history and overshoots at the onset; once the
    // bar has fallen from there it sits on the sine's real peak, 3 dB above its samples.
    rig.tick (b, 10);
    EXPECT_NEAR (rig.meter.barDb[0], 0.0f, 0.01f);
}

TEST_F (LevelMeterTicks, SettingsFileIsReadOnTicksOneTwentyOneAndFortyOne)
{
    MeterRig rig;
    const auto quiet = silence();

    // Before each tick the file and the stage disagree; the stage takes the file's
    // value only on a tick that reads it.
    std::vector<int> reads;
    for (int tick = 1; tick <= 61; ++tick)
    {
        const auto value = tick % 2 == 0;
        ASSERT_TRUE (family::writeTruePeakSetting (value));
        rig.host.stage.truePeak.store (!value);
        rig.tick (quiet);
        if (rig.host.stage.truePeak.load() == value)
            reads.push_back (tick);
    }
    EXPECT_EQ (reads, (std::vector<int>{ 1, 21, 41, 61 }));

    // The count wraps instead of growing for as long as the editor stays open.
    rig.tick (quiet, 10000);
    EXPECT_GE (rig.meter.tickCount, 0);
    EXPECT_LT (rig.meter.tickCount, 20);
}

TEST_F (LevelMeterTicks, ModeWordClickSwitchesStageAndFileAndAnotherInstanceFollows)
{
    MeterRig first;
    MeterRig second (true);
    first.tick (oneSample (1.5f));
    second.tick (silence());
    ASSERT_FALSE (first.host.stage.truePeak.load());

    const auto top = first.meter.top;
    first.meter.mouseDown (mouseAt (first.meter, { 5, top + 20 }));

    EXPECT_TRUE (first.host.stage.truePeak.load());
    EXPECT_TRUE (family::openSettings (family::meterSettingsOptions()).getBoolValue ("truePeak", false));
    EXPECT_FLOAT_EQ (first.meter.maxPeak, 0.0f);
    EXPECT_EQ (first.meter.clipHold, 0);
    EXPECT_FLOAT_EQ (first.meter.holdDb[0], -70.0f);
    EXPECT_FLOAT_EQ (first.meter.holdDb[1], -70.0f);

    int ticks = 0;
    while (!second.host.stage.truePeak.load() && ticks < 40)
    {
        second.tick (silence());
        ++ticks;
    }
    EXPECT_TRUE (second.host.stage.truePeak.load());
    EXPECT_LE (ticks, 20);

    // Clicking again goes back to sample peak, in the file too.
    first.meter.mouseDown (mouseAt (first.meter, { 60, top + 13 }));
    EXPECT_FALSE (first.host.stage.truePeak.load());
    EXPECT_FALSE (family::readTruePeakSetting());
}

TEST_F (LevelMeterTicks, ClicksActByRowOnly)
{
    struct Row
    {
        int dy;
        bool flipsMode;
        bool resets;
    };
    const Row rows[] = {
        { 12, false, false },
        { 13, true, true },
        { 26, true, true },
        { 27, false, true },
        { 45, false, true },
        { 46, false, false },
        { 200, false, false },
    };

    for (const auto& row : rows)
    {
        MeterRig rig;
        rig.tick (oneSample (1.5f));
        const auto x = row.dy == 45 ? 63 : 0;
        rig.meter.mouseDown (mouseAt (rig.meter, { x, rig.meter.top + row.dy }));

        EXPECT_EQ (rig.host.stage.truePeak.load(), row.flipsMode) << "row " << row.dy;
        EXPECT_EQ (rig.meter.maxPeak == 0.0f, row.resets) << "row " << row.dy;
        EXPECT_EQ (rig.meter.clipHold == 0, row.resets) << "row " << row.dy;
        EXPECT_EQ (rig.meter.holdDb[0] == -70.0f, row.resets) << "row " << row.dy;
        rig.host.stage.truePeak.store (false);
        corvane::test::clearSettings();
    }
}

//==============================================================================
// Pictures: the meter at the editor's size, 64 x 420, meterTop 106, meterBottom 406.

/** Pixels of a rectangle that stand out from the background of their row (the
    meter's gradient, taken at the meter's empty left or right edge). */
int inkIn (const juce::Image& image, juce::Rectangle<int> r, int groundX)
{
    int ink = 0;
    for (int y = r.getY(); y < r.getBottom(); ++y)
    {
        const auto ground = image.getPixelAt (groundX, y);
        for (int x = r.getX(); x < r.getRight(); ++x)
            if (!colourNear (image.getPixelAt (x, y), ground, 30))
                ++ink;
    }
    return ink;
}

int pixelsNear (const juce::Image& image, juce::Rectangle<int> r, juce::Colour colour)
{
    int near = 0;
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            near += colourNear (image.getPixelAt (x, y), colour, 24) ? 1 : 0;
    return near;
}

float yOf (float dbValue) { return 406.0f - juce::jlimit (0.0f, 1.0f, (dbValue + 60.0f) / 60.0f) * 300.0f; }

class LevelMeterPixels : public ::testing::TestWithParam<std::tuple<bool, bool>>
{
protected:
    void SetUp() override
    {
        if (family::LevelMeter::pictureMode())
            GTEST_SKIP() << "plain mode only; this process runs with QZ_PICTURE";
        corvane::test::clearSettings();
    }
};

TEST_P (LevelMeterPixels, BarHoldLineClipMarkAndScaleFaceThePanel)
{
    const auto [dark, isOutput] = GetParam();
    MeterRig rig (isOutput, dark);
    const auto& pal = rig.meter.look.palette;
    const auto base = isOutput ? 26 : 17;

    // -12 dB and a clip flag of its own (so the bars show the sine's level), then 20
    // ticks of silence: the bars fall to -36 dB, the hold lines stay at -12 dB.
    rig.feed (sine (0.25119f));
    rig.host.stage.inTap.clip.store (true);
    rig.host.stage.outTap.clip.store (true);
    rig.meter.timerCallback();
    rig.tick (silence(), 20);
    ASSERT_NEAR (rig.meter.barDb[1], -36.0f, 0.05f);
    ASSERT_NEAR (rig.meter.holdDb[1], -12.0f, 0.05f);

    const auto image = render (rig.meter, juce::Colours::magenta);
    const auto groundX = isOutput ? 60 : 3;
    const auto holdY = static_cast<int> (yOf (-12.0f)) - 1;

    for (int bar = 0; bar < 2; ++bar)
    {
        const auto cx = base + 11 * bar + 4;
        SCOPED_TRACE (testing::Message() << "bar " << bar);
        EXPECT_TRUE (colourNear (image.getPixelAt (cx, static_cast<int> (yOf (-40.0f))), pal.accent));
        EXPECT_TRUE (colourNear (image.getPixelAt (cx, static_cast<int> (yOf (-30.0f))), pal.track));
        EXPECT_TRUE (colourNear (image.getPixelAt (cx, holdY), over (pal.track, pal.text, 0xe6), 4));
        // The hold line reaches a pixel past the track on both sides.
        EXPECT_TRUE (colourNear (image.getPixelAt (cx - 5, holdY), over (image.getPixelAt (groundX, holdY), pal.text, 0xe6), 4));
        EXPECT_TRUE (colourNear (image.getPixelAt (cx, 101), pal.warn));
    }

    // The scale's labels sit on the panel's side: right of the bars on the input meter,
    // left of them on the output meter.
    for (const auto v : { 0.0f, -6.0f, -12.0f, -24.0f, -36.0f, -48.0f, -60.0f })
    {
        const auto y = static_cast<int> (std::floor (yOf (v))) - 6;
        const juce::Rectangle<int> right (45, y, 19, 12), left (0, y, 19, 12);
        SCOPED_TRACE (testing::Message() << v << " dB label");
        EXPECT_GT (inkIn (image, isOutput ? left : right, groundX), 4);
        // Clear of the hold lines, which reach a pixel past the bars.
        EXPECT_EQ (inkIn (image, isOutput ? right.withTrimmedLeft (2) : left.withWidth (15), groundX), 0);
    }

    // Each tick of the scale is 4 units long and ends at the bars on the output meter, 3
    // units long and starts past them on the input meter.
    for (const auto v : { -24.0f, -48.0f })
    {
        const auto row = static_cast<int> (std::floor (yOf (v)));
        const auto ground = image.getPixelAt (groundX, row);
        int first = 64, last = -1;
        for (int x = isOutput ? base - 6 : base + 19; x < (isOutput ? base : base + 26); ++x)
            if (!colourNear (image.getPixelAt (x, row), ground, 2))
            {
                first = juce::jmin (first, x);
                last = x;
            }
        SCOPED_TRACE (testing::Message() << v << " dB tick");
        EXPECT_EQ (first, isOutput ? base - 4 : base + 19);
        EXPECT_EQ (last, isOutput ? base - 1 : base + 21);
    }

    // Title and number rows carry text, the number in `warn` while the clip mark is
    // lit; after a reset the clip marks go dim and the number is plain text.
    const juce::Rectangle<int> number (base - 4, 58 + 28, 27, 16);
    EXPECT_GT (inkIn (image, { base - 2, 58, 23, 14 }, groundX), 4);
    // The title is whole, not cut to "O..." by its letter spacing.
    int firstInk = 64, lastInk = -1;
    for (int x = 0; x < 64; ++x)
        if (inkIn (image, { x, 58, 1, 14 }, groundX) > 0)
        {
            firstInk = juce::jmin (firstInk, x);
            lastInk = x;
        }
    EXPECT_GE (lastInk - firstInk, isOutput ? 18 : 7);
    EXPECT_NEAR ((firstInk + lastInk) / 2.0f, base + 9.5f, 1.5f);
    EXPECT_GT (pixelsNear (image, number, pal.warn), 4);

    rig.meter.mouseDown (mouseAt (rig.meter, { 0, 58 + 30 }));
    const auto reset = render (rig.meter, juce::Colours::magenta);
    EXPECT_TRUE (colourNear (reset.getPixelAt (base + 4, 101), over (reset.getPixelAt (groundX, 101), pal.textDim, 0x40), 4));
    EXPECT_TRUE (colourNear (reset.getPixelAt (base + 4, holdY), pal.track));
    EXPECT_EQ (pixelsNear (reset, number, pal.warn), 0);
    EXPECT_GT (inkIn (reset, number, groundX), 4);
}

TEST_P (LevelMeterPixels, MonoTapDrawsOneBar)
{
    const auto [dark, isOutput] = GetParam();
    MeterRig rig (isOutput, dark);
    const auto& pal = rig.meter.look.palette;
    const auto base = isOutput ? 26 : 17;
    rig.tick (sine (1.0f, 1));

    const auto image = render (rig.meter, juce::Colours::magenta);
    EXPECT_TRUE (colourNear (image.getPixelAt (base + 4, 300), pal.accent));
    EXPECT_FALSE (colourNear (image.getPixelAt (base + 15, 300), pal.accent, 30));
    EXPECT_FALSE (colourNear (image.getPixelAt (base + 15, 300), pal.track, 6));
}

INSTANTIATE_TEST_SUITE_P (ThemesAndSides, LevelMeterPixels, ::testing::Combine (::testing::Bool(), ::testing::Bool()), [] (const auto& variant)
                          { return std::string (std::get<0> (variant.param) ? "Dark" : "Light") + (std::get<1> (variant.param) ? "Output" : "Input"); });

TEST (LevelMeter, TicksEveryThirtyThreeMillisecondsAndNamesItsSideInTheTooltip)
{
    FakeIoHost host;
    family::LevelMeter in (host, false), out (host, true);
    EXPECT_EQ (in.getTimerInterval(), 33);
    EXPECT_TRUE (in.getTooltip().startsWith ("Input level: the sound this plug-in hears (after the In slider)."));
    EXPECT_TRUE (out.getTooltip().startsWith ("Output level: the sound this plug-in sends out (after Out and Gain Match)."));
    EXPECT_EQ (in.getTooltip().fromFirstOccurrenceOf ("The bar", true, false), out.getTooltip().fromFirstOccurrenceOf ("The bar", true, false));
    // The meter paints with its own palette holder but leaves the framework's look alone.
    EXPECT_NE (&in.getLookAndFeel(), &in.look);
}

TEST (LevelMeter, ThemeFollowsTheHostOnTheNextTick)
{
    MeterRig rig;
    EXPECT_FALSE (rig.meter.look.dark);
    rig.host.dark = true;
    rig.idleTick();
    EXPECT_TRUE (rig.meter.look.dark);
    EXPECT_EQ (rig.meter.look.palette.background, FamilyPalette::dark().background);
}

TEST (LevelMeterPictures, SavesBothMetersIdleAndDrivenInBothThemes)
{
    if (family::LevelMeter::pictureMode())
        GTEST_SKIP() << "plain mode only; this process runs with QZ_PICTURE";
    corvane::test::clearSettings();

    for (const auto dark : { false, true })
    {
        for (const auto driven : { false, true })
        {
            MeterRig in (false, dark), out (true, dark);
            if (driven)
            {
                // A loud stretch with a clip, then a quieter one: bars below their hold
                // lines, the clip marks lit, the number in red; the output's stage
                // switched to true peak, on a mono bus at the end.
                auto loud = sine (0.89f);
                loud.setSample (1, 400, 1.3f);
                in.tick (loud, 30);
                out.tick (loud, 30);
                in.tick (sine (0.3f), 8);
                out.tick (sine (0.3f, 1), 8);
                out.host.stage.truePeak.store (true);
            }

            juce::Image sheet (juce::Image::ARGB, 64 * 2 + 40, 420, true, juce::SoftwareImageType());
            {
                juce::Graphics g (sheet);
                g.fillAll (juce::Colours::magenta);
                g.drawImageAt (render (in.meter, juce::Colours::magenta), 0, 0);
                g.drawImageAt (render (out.meter, juce::Colours::magenta), 64 + 40, 0);
            }
            const auto name = juce::String ("meters-") + (dark ? "dark" : "light") + (driven ? "-driven" : "-idle") + ".png";
            const auto file = corvane::test::savePicture (sheet, name);
            EXPECT_GT (file.getSize(), 2000) << file.getFullPathName();
        }
    }
}

//==============================================================================
// QZ_PICTURE is read once per process: ctest runs this suite in a process of its own
// with the variable set; in the plain run it skips.

class LevelMeterPicture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!family::LevelMeter::pictureMode())
            GTEST_SKIP() << "needs QZ_PICTURE in the environment";
        corvane::test::clearSettings();
    }
};

TEST_F (LevelMeterPicture, FullScaleReadsMinusSixPointFiveAndNoLevelReachesMinusFour)
{
    MeterRig rig;
    rig.tick (sine (1.0f));
    EXPECT_NEAR (rig.meter.barDb[0], -6.466f, 0.005f);
    EXPECT_NEAR (rig.meter.holdDb[0], -6.466f, 0.005f);
    EXPECT_NEAR (db (rig.meter.maxPeak), -6.466f, 0.005f);
    EXPECT_EQ (juce::String (db (rig.meter.maxPeak), 1), "-6.5");

    // Below -14 dB levels pass unchanged.
    MeterRig quiet;
    quiet.tick (sine (0.1f));
    EXPECT_NEAR (quiet.meter.barDb[0], -20.0f, 0.02f);

    juce::AudioBuffer<float> huge (1, tickSamples);
    huge.clear();
    huge.setSample (0, 3, 1000.0f);
    rig.tick (huge);
    EXPECT_LT (rig.meter.barDb[0], -4.0f);
    EXPECT_GT (rig.meter.barDb[0], -4.5f);
    EXPECT_LT (db (rig.meter.maxPeak), -4.0f);
}

TEST_F (LevelMeterPicture, ClipsNeitherLightTheMarkNorColourTheNumber)
{
    MeterRig rig;
    rig.tick (oneSample (1.5f));
    EXPECT_EQ (rig.meter.clipHold, 0);

    const auto image = render (rig.meter, juce::Colours::magenta);
    const auto& pal = rig.meter.look.palette;
    EXPECT_TRUE (colourNear (image.getPixelAt (21, 101), over (image.getPixelAt (3, 101), pal.textDim, 0x40), 4));
    EXPECT_EQ (pixelsNear (image, { 13, 58 + 28, 27, 16 }, pal.warn), 0);
    EXPECT_GT (inkIn (image, { 13, 58 + 28, 27, 16 }, 3), 4);
}
} // namespace
