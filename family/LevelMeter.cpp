/*
 * Drains the peak tap of the I/O stage on a 33 ms timer and draws it as one or two bars with a
 * scale, hold lines, a clip mark and a number. Each tick takes a snapshot of the picture, empties
 * the tap, moves the bars, holds and countdowns, then compares a second snapshot with the first
 * and repaints only the areas that differ. paint() draws from the same members, so its rectangles
 * and thresholds have to agree with those used for the comparison. Clicks above the bars switch
 * the peak mode or clear the readings.
 */
#include "family/LevelMeter.h"

#include "family/FamilyFont.h"
#include "family/IoStage.h"
#include "family/KitDrawing.h"
#include "family/SharedSettings.h"

#include <cmath>
#include <cstdlib>

namespace family
{
namespace
{
    const char* const inTip = "Input level: the sound this plug-in hears (after the In slider). The bar is the peak level, the line the loudest peak of the last two seconds. The number is the loudest peak so far: click it to start again. The red mark above the bars lights for three seconds when a sample goes over 0 dB or sits flat at full scale. The small word under the title says whether it shows the highest sample (peak) or the true peak (true pk) (what the sound reaches between the samples once it is played, as streaming services measure it): click it to change.";
    const char* const outTip = "Output level: the sound this plug-in sends out (after Out and Gain Match). The bar is the peak level, the line the loudest peak of the last two seconds. The number is the loudest peak so far: click it to start again. The red mark above the bars lights for three seconds when a sample goes over 0 dB or sits flat at full scale. The small word under the title says whether it shows the highest sample (peak) or the true peak (true pk) (what the sound reaches between the samples once it is played, as streaming services measure it): click it to change.";

    // The settings file is read on the first tick and every this many after it.
    constexpr int settingsPeriod = 20;
    // Counted in 33 ms ticks: 90 of them last about 2.97 s, and the 60 of the hold about 1.98 s.
    // Changing the timer period changes both times and the fall speeds below.
    constexpr int clipTicks = 90;
    constexpr int holdTicks = 60;
    // Per tick, so about 36 dB a second for the bar and, at 0.6, about 18 dB a second for the hold
    // line.
    constexpr float barFallDb = 1.2f;
    constexpr float holdFallDb = 0.6f;
    constexpr float silenceDb = -120.0f;

    // Levels above -14 dB approach -4 dB without reaching it.
    float tame (float db) noexcept
    {
        // The curve meets the straight part at -14 dB with the same slope, so there is no step.
        // For example, 0 dB gives -14 + 10 * (1 - exp(-1.4)), about -6.5 dB.
        return db > -14.0f ? -14.0f + 10.0f * (1.0f - std::exp (-(db + 14.0f) / 10.0f)) : db;
    }
} // namespace

LevelMeter::LevelMeter (IoHost& h, bool output, int topRow, int bottomMargin)
    : host (h)
    , isOutput (output)
    , top (topRow)
    , bottom (bottomMargin)
{
    look.setDark (host.ioDark());
    // Gives the mode word the stage's current value for a paint that comes before the first tick.
    shownTruePeak = host.ioStage().truePeak.load();
    setTooltip (isOutput ? outTip : inTip);
    // The background gradient covers every pixel.
    setOpaque (true);
    startTimer (33);
}

LevelMeter::~LevelMeter() = default;

bool LevelMeter::pictureMode()
{
    // The static is set on the first call and never again. Only the variable's presence counts, so
    // an empty value turns it on too.
    static const bool on = std::getenv ("QZ_PICTURE") != nullptr;
    return on;
}

// The 48 pixels between top and the bars hold the title, the mode word, the number and the clip
// marks.
float LevelMeter::meterTop() const noexcept { return static_cast<float> (top + 48); }

float LevelMeter::meterHeight() const noexcept { return static_cast<float> (getHeight() - top - bottom - 48); }

float LevelMeter::meterBottom() const noexcept { return meterTop() + meterHeight(); }

// Maps -60 to 0 dB linearly onto the bar's height and clamps what lies outside. With a height of
// 480 and the bottom at 586, -30 dB lands at 586 - 0.5 * 480 = 346.
float LevelMeter::levelToY (float db) const noexcept
{
    return meterBottom() - juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f) * meterHeight();
}

juce::String LevelMeter::numberText() const
{
    // maxPeak is a linear gain, so 0.5 reads "-6.0". The limit of 0.00001 is -100 dB; it also
    // keeps zero away from the logarithm.
    return maxPeak <= 0.00001f ? juce::String ("-inf") : juce::String (20.0f * std::log10 (maxPeak), 1);
}

LevelMeter::Shown LevelMeter::shown() const
{
    Shown s{};
    for (size_t i = 0; i < 2; ++i)
    {
        // The same height and half-pixel limit as in paint(). If the two differed, a bar could
        // appear or vanish without its area being repainted.
        const auto hb = meterBottom() - levelToY (barDb[i]);
        // No bar and no line are drawn as a top at the meter's bottom and a line off the scale.
        s.barTop[i] = hb >= 0.5f ? meterBottom() - hb : meterBottom();
        // -1000 marks a hidden hold line, and repaintChanges() tests for exactly this value.
        s.holdY[i] = holdDb[i] > -60.0f ? levelToY (holdDb[i]) : -1000.0f;
    }
    s.clipLit = clipHold > 0;
    s.truePeak = shownTruePeak;
    s.number = numberText();
    s.channels = shownChannels;
    return s;
}

// Marks as dirty only what differs between two snapshots. Its rectangles repeat the layout of
// paint(), so a part moved there must be moved here as well, or stale pixels stay behind.
void LevelMeter::repaintChanges (const Shown& before, const Shown& after)
{
    const auto x0 = base();

    // A second bar comes or goes as a whole, track and clip mark included, so the small areas
    // below would not cover it.
    if (before.channels != after.channels)
    {
        repaint();
        return;
    }

    if (before.truePeak != after.truePeak)
        repaint (juce::Rectangle<int> (x0 - 12, top + 14, 43, 12).expanded (2));

    // The clip state also colours the number, so the number is repainted even if its text stays
    // the same.
    if (before.number != after.number || before.clipLit != after.clipLit)
        repaint (juce::Rectangle<int> (x0 - 4, top + 28, 27, 16).expanded (2));

    const auto span = [this] (float x, float y0, float y1, float extra)
    {
        // Reaches from x - 1 to x + 9 because the hold line is ten pixels wide, one more than the
        // bar on each side.
        repaint (juce::Rectangle<float>::leftTopRightBottom (x - 1.0f, juce::jmin (y0, y1) - extra, x + 9.0f, juce::jmax (y0, y1) + extra)
                     .getSmallestIntegerContainer()
                     .expanded (1));
    };

    for (int i = 0; i < after.channels; ++i)
    {
        const auto index = static_cast<size_t> (i);
        const auto x = static_cast<float> (x0 + 11 * i);

        // A bar changes only between its old and its new top; a hold line is two units high.
        if (before.barTop[index] != after.barTop[index])
            span (x, before.barTop[index], after.barTop[index], 1.0f);

        // The line is erased at its old place and drawn at its new one, each only if it was or is
        // visible.
        if (before.holdY[index] != after.holdY[index])
        {
            if (before.holdY[index] > -1000.0f)
                span (x, before.holdY[index], before.holdY[index], 2.0f);
            if (after.holdY[index] > -1000.0f)
                span (x, after.holdY[index], after.holdY[index], 2.0f);
        }

        if (before.clipLit != after.clipLit)
            span (x, meterTop() - 6.0f, meterTop() - 3.0f, 1.0f);
    }
}

void LevelMeter::timerCallback()
{
    auto& stage = host.ioStage();
    // Has to be taken before anything below changes the state, or the change would be missing from
    // the comparison.
    const auto before = shown();

    const auto dark = host.ioDark();
    // Colours are not part of the snapshot, so a new theme needs a full repaint of its own.
    if (dark != look.dark)
    {
        look.setDark (dark);
        repaint();
    }

    // Another instance's mode click reaches this one through the shared file. The count
    // wraps so an editor left open for months never overflows it.
    if (tickCount == 0)
        stage.truePeak.store (readTruePeakSetting());
    // With a period of 20 ticks the setting is read about every 660 ms.
    tickCount = (tickCount + 1) % settingsPeriod;
    shownTruePeak = stage.truePeak.load();

    auto& tap = isOutput ? stage.outTap : stage.inTap;
    // exchange() reads and clears in one step, so a value published between a separate read and
    // reset cannot be lost.
    const auto n = tap.samples.exchange (0);
    const auto clipped = tap.clip.exchange (false);
    const float p[2] = { finiteOrZero (tap.peak[0].exchange (0.0f)), finiteOrZero (tap.peak[1].exchange (0.0f)) };
    // The meter shows no average level; the sums are emptied here with the peaks, so they do not
    // carry over to the next tick.
    tap.sumSquares[0].exchange (0.0f);
    tap.sumSquares[1].exchange (0.0f);
    shownChannels = tap.channels.load() >= 2 ? 2 : 1;

    // A new clip restarts the full countdown, even while the mark is still lit. Picture mode never
    // starts it.
    if (clipped && !pictureMode())
        clipHold = clipTicks;
    else if (clipHold > 0)
        --clipHold;

    for (size_t i = 0; i < 2; ++i)
    {
        // No samples since the last tick count as silence, so the bars fall when audio stops. The
        // floor of 0.000001 equals -120 dB, the same as silenceDb, and keeps the logarithm finite.
        auto level = n >= 1 ? 20.0f * std::log10 (juce::jmax (p[i], 0.000001f)) : silenceDb;

        if (pictureMode())
            level = tame (level);

        // Rises at once and falls by at most 1.2 dB a tick: from -6 dB, silence gives -7.2 dB on
        // the next tick.
        barDb[i] = juce::jmax (barDb[i] - barFallDb, level);

        // An equal level counts as a new peak, so a steady tone keeps its hold line fresh.
        if (level >= holdDb[i])
        {
            holdDb[i] = level;
            holdAge[i] = 0;
        }
        else
        {
            // The age before the increment is tested, so the line stands for 60 lower ticks and
            // starts to fall on the 61st.
            const auto age = holdAge[i]++;
            if (age >= holdTicks)
                holdDb[i] = juce::jmax (holdDb[i] - holdFallDb, level);
        }

        // In picture mode the number comes from the tamed level, turned back into a gain, so that
        // it agrees with the bar.
        const auto v = pictureMode() ? std::pow (10.0f, level / 20.0f) : p[i];
        if (v > maxPeak)
            maxPeak = v;
    }

    repaintChanges (before, shown());
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto& pal = look.palette;
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const auto x0 = base();

    // A tick usually repaints a few small areas: texts wholly outside them are skipped.
    const auto shows = [&g] (juce::Rectangle<int> area)
    { return g.clipRegionIntersects (area.expanded (3)); };

    g.setGradientFill (juce::ColourGradient (pal.background, 0.0f, 0.0f, pal.backgroundLow, 0.0f, h, false));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, h));

    // The letter spacing also counts after the last letter, which puts "OUT" a hair
    // over 23 pixels; two more on each side, about the same centre, keep it whole.
    const juce::Rectangle<int> title (x0 - 4, top, 27, 14), word (x0 - 12, top + 14, 43, 12), number (x0 - 4, top + 28, 27, 16);
    if (shows (title))
    {
        g.setColour (pal.textDim);
        g.setFont (familyFont (10.5f, false).withExtraKerningFactor (0.14f));
        g.drawText (isOutput ? "OUT" : "IN", title, juce::Justification::centred, true);
    }

    if (shows (word))
    {
        g.setColour (shownTruePeak ? pal.accent : pal.textDim);
        g.setFont (familyFont (9.5f, false).withExtraKerningFactor (0.08f));
        g.drawText (shownTruePeak ? "true pk" : "peak", word, juce::Justification::centred, true);
    }

    if (shows (number))
    {
        g.setColour (clipHold > 0 ? pal.warn : withAlphaByte (pal.text, 0xd9));
        g.setFont (familyFont (11.5f, true));
        g.drawText (numberText(), number, juce::Justification::centred, true);
    }

    g.setFont (familyFont (9.5f, false));
    for (const auto v : { 0, -6, -12, -24, -36, -48, -60 })
    {
        const auto y = levelToY (static_cast<float> (v));
        // The output's scale stands left of its bars and the input's right of them. The input's
        // labels end at 45 + 19 = 64, the meter width ScalingEditor uses.
        const auto tickX = static_cast<float> (isOutput ? x0 - 4 : x0 + 19);

        g.setColour (withAlphaByte (pal.textDim, 0x59));
        g.drawLine (tickX, y, tickX + (isOutput ? 4.0f : 3.0f), y, 1.0f);

        // Half the label's height of 12 is taken off to centre it on its tick.
        const auto labelY = static_cast<int> (std::floor (y)) - 6;
        const juce::Rectangle<int> label (isOutput ? 0 : 45, labelY, 19, 12);
        if (shows (label))
        {
            g.setColour (pal.textDim);
            g.drawText (juce::String (v), label, isOutput ? juce::Justification::centredRight : juce::Justification::centredLeft, true);
        }
    }

    for (int i = 0; i < shownChannels; ++i)
    {
        // A bar is 8 pixels wide with a gap of 3, hence the step of 11.
        const auto x = static_cast<float> (x0 + 11 * i);
        const auto index = static_cast<size_t> (i);

        g.setColour (pal.track);
        g.fillRoundedRectangle (x, meterTop(), 8.0f, meterHeight(), 2.5f);

        const auto hb = meterBottom() - levelToY (barDb[index]);
        if (hb >= 0.5f)
        {
            g.setColour (pal.accent);
            g.fillRect (juce::Rectangle<float> (x, meterBottom() - hb, 8.0f, hb));
        }

        if (holdDb[index] > -60.0f)
        {
            g.setColour (withAlphaByte (pal.text, 0xe6));
            g.fillRect (juce::Rectangle<float> (x - 1.0f, levelToY (holdDb[index]) - 1.0f, 10.0f, 2.0f));
        }

        g.setColour (clipHold > 0 ? pal.warn : withAlphaByte (pal.textDim, 0x40));
        g.fillRoundedRectangle (x, meterTop() - 6.0f, 8.0f, 3.0f, 1.5f);
    }
}

void LevelMeter::mouseDown (const juce::MouseEvent& e)
{
    const auto y = e.y;

    // The two click zones meet at top + 27 without overlapping: the mode word above, the number
    // below. Clicks elsewhere do nothing.
    if (y >= top + 13 && y < top + 27)
    {
        auto& truePeak = host.ioStage().truePeak;
        const auto on = !truePeak.load();
        truePeak.store (on);
        shownTruePeak = on;
        // A failed save leaves the stage switched all the same.
        writeTruePeakSetting (on);
        // Sample peaks and true peaks are different measures, so a maximum from the old mode must
        // not stay on show in the new one.
        resetReadings();
    }
    else if (y >= top + 27 && y < top + 46)
    {
        resetReadings();
    }
}

// Clears the number, the clip mark and the hold lines. The bars are left to follow the signal on
// the next ticks.
void LevelMeter::resetReadings()
{
    maxPeak = 0.0f;
    clipHold = 0;
    // Below the scale, so the hold lines vanish until the next peak.
    holdDb = { -70.0f, -70.0f };
    repaint();
}
} // namespace family
