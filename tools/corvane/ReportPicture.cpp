/*
 * Draws a PNG report on how one B was aligned with A. writeReport reads the chosen window again,
 * repeats the correlation and its examination, and gathers the results in a Measures, which draw
 * lays out as panels. The offset comes from the chosen record, as does the polarity of an accepted
 * answer; the repeated analysis supplies the correlation curve and the polarity of a refused one.
 * Each panel builds a Plot that maps values to pixels, then paints frame, data and legend in that
 * order, because later paint covers earlier.
 */
#include "tools/corvane/ReportPicture.h"

#include "family/FamilyFont.h"
#include "family/FamilyPalette.h"
#include "plugin/PluginProcessor.h"
#include "tools/corvane/WindowAnalysis.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace corvane
{
namespace
{
    const FamilyPalette palette = FamilyPalette::light();

    // Marks are solid, unblended columns in colours no curve uses, so that one reads as a
    // line at a glance and a test can find it.
    juce::Colour colourA() { return palette.text; }
    juce::Colour colourB() { return palette.leaf; }
    juce::Colour answerColour() { return palette.accent; }
    juce::Colour rivalColour() { return palette.warn; }
    juce::Colour limitColour() { return palette.textDim; }
    // The palette has one curve colour to spare; the spectrum as it was takes a muted violet
    // that sits with it and stays apart from the marks.
    juce::Colour beforeColour() { return juce::Colour (0xFF7A6FB0); }
    juce::Colour gridColour() { return palette.track; }

    /** What the picture shows, worked out from the window. */
    struct Measures
    {
        // Both start at the same instant and have the same length, so one index means one moment
        // in either.
        std::vector<float> a, b;
        double fs = 0.0;
        AlignAnalysis::Correlations correlations;
        AlignAnalysis::Findings findings;
        bool byHits = false;   // the hits' correlation decided, not the whole window's
        double offsetMs = 0.0; // the B offset: positive delays B
        // Either 1 or -1; B is multiplied by it wherever the aligned state is drawn.
        float sign = 1.0f;
        // When false, offsetMs stays 0: the aligned panels then show B unmoved, and no answer is
        // marked.
        bool hasOffset = false;
    };

    /** One panel's frame: the plot area inside its axes, and how values map into it. */
    struct Plot
    {
        juce::Rectangle<float> area;
        // y0 is the value at the bottom edge and y1 the one at the top. With logX, x0 and x1 must
        // both be above zero.
        double x0, x1, y0, y1;
        bool logX = false;

        // Nothing is clamped: a value outside x0 ... x1 lands outside the area, and callers clip
        // or skip it.
        float x (double v) const
        {
            // The logarithmic share makes equal ratios equally wide: between 100 and 10000, the
            // value 1000 gives t = 0.5.
            const double t = logX ? std::log (v / x0) / std::log (x1 / x0) : (v - x0) / (x1 - x0);
            return area.getX() + static_cast<float> (t) * area.getWidth();
        }
        // Pixel rows count downwards, so the height is taken off the bottom edge: over -1.1 ...
        // 1.1, the value 0 lies halfway up.
        float y (double v) const { return area.getBottom() - static_cast<float> ((v - y0) / (y1 - y0)) * area.getHeight(); }
    };

    // With 0 decimals JUCE uses its default number format rather than whole numbers, so 31.5 is
    // still labelled 31.5.
    juce::String number (double v, int decimals) { return juce::String (v, decimals); }

    void text (juce::Graphics& g, const juce::String& s, juce::Rectangle<float> r, juce::Justification j, float height, juce::Colour c = colourA())
    {
        g.setColour (c);
        g.setFont (familyFont (height, false));
        g.drawText (s, r, j, false);
    }

    /** The panel's frame, grid and labels; ticks every step along each axis. */
    void frame (juce::Graphics& g, const Plot& p, const juce::String& title, const juce::String& xLabel, const juce::String& yLabel, const std::vector<double>& xTicks, const std::vector<double>& yTicks, int xDecimals, int yDecimals)
    {
        g.setColour (palette.panel);
        g.fillRect (p.area);
        for (const auto v : xTicks)
        {
            // On a whole pixel the one-pixel line stays sharp instead of being smeared over two
            // columns.
            const auto x = std::round (p.x (v));
            g.setColour (gridColour());
            g.fillRect (x, p.area.getY(), 1.0f, p.area.getHeight());
            // On a logarithmic axis 16000 is written 16k, while 500 stays 500.
            const auto label = p.logX && v >= 1000.0 ? number (v / 1000.0, 0) + "k" : number (v, xDecimals);
            text (g, label, { x - 40.0f, p.area.getBottom() + 4.0f, 80.0f, 20.0f }, juce::Justification::centredTop, 16.0f);
        }
        for (const auto v : yTicks)
        {
            const auto y = std::round (p.y (v));
            g.setColour (gridColour());
            g.fillRect (p.area.getX(), y, p.area.getWidth(), 1.0f);
            text (g, number (v, yDecimals), { p.area.getX() - 64.0f, y - 10.0f, 58.0f, 20.0f }, juce::Justification::centredRight, 16.0f);
        }
        g.setColour (palette.textDim.withAlpha (0.6f));
        // One pixel outside the area, so that the border does not cover the data at the edges.
        g.drawRect (p.area.expanded (1.0f), 1.0f);
        text (g, title, { p.area.getX(), p.area.getY() - 34.0f, p.area.getWidth(), 28.0f }, juce::Justification::centredLeft, 21.0f);
        text (g, xLabel, { p.area.getX(), p.area.getBottom() + 24.0f, p.area.getWidth(), 22.0f }, juce::Justification::centred, 17.0f, palette.textDim.darker (0.4f));
        juce::GlyphArrangement label;
        label.addLineOfText (familyFont (17.0f, false), yLabel, 0.0f, 0.0f);
        // The arguments ask for all glyphs from the first on, with white space counted in.
        const auto width = label.getBoundingBox (0, -1, true).getWidth();
        g.setColour (palette.textDim.darker (0.4f));
        // The label is laid out from the origin and turned to read upwards, so it has to start
        // half its width below the plot's centre to end up centred.
        label.draw (g, juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi).translated (p.area.getX() - 72.0f, p.area.getCentreY() + width / 2.0f));
    }

    // The multiples of step within the span, which must be above zero: -7 ... 27 in steps of 5
    // gives -5, 0, 5 and so on up to 25. The small tolerance keeps a last tick that rounding
    // pushed just past the end, and values next to zero become exactly 0 so that no label reads -0
    // or a tiny power of ten.
    std::vector<double> ticks (double from, double to, double step)
    {
        std::vector<double> out;
        for (double v = std::ceil (from / step) * step; v <= to + step * 1e-6; v += step)
            out.push_back (std::abs (v) < step * 1e-6 ? 0.0 : v);
        return out;
    }

    /** A step of 1, 2 or 5 times a power of ten giving about count ticks over span. */
    double niceStep (double span, int count)
    {
        // A span of 34 with a count of 8 gives raw = 4.25 and power = 1, so the step is 5. The
        // span must be above zero for the logarithm.
        const double raw = span / count, power = std::pow (10.0, std::floor (std::log10 (raw)));
        for (const double m : { 1.0, 2.0, 5.0 })
            if (raw <= m * power)
                return m * power;
        // Reached when raw lies above 5 powers: 60 over 8 is 7.5, and the step becomes 10.
        return 10.0 * power;
    }

    void curve (juce::Graphics& g, const Plot& p, const std::vector<juce::Point<double>>& points, juce::Colour c, float thickness)
    {
        juce::Path path;
        for (size_t i = 0; i < points.size(); ++i)
        {
            const juce::Point<float> at (p.x (points[i].x), p.y (points[i].y));
            if (i == 0)
                path.startNewSubPath (at);
            else
                path.lineTo (at);
        }
        g.saveState();
        // Values outside the plot would otherwise be painted over labels and neighbouring panels.
        // The saved state is restored afterwards, or the clip would also cut the legend.
        g.reduceClipRegion (p.area.toNearestInt());
        g.setColour (c);
        g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.restoreState();
    }

    /** A mark across the whole plot, at a whole pixel, unblended. */
    void mark (juce::Graphics& g, const Plot& p, double v, juce::Colour c, bool dashed)
    {
        // The mark is three pixels wide, so starting one to the left puts its middle column on the
        // value.
        const auto x = std::round (p.x (v)) - 1.0f;
        // A mark that does not fit whole inside the plot is left out, not moved to the edge where
        // it would show a wrong value.
        if (x < p.area.getX() || x > p.area.getRight() - 3.0f)
            return;
        g.setColour (c);
        // A solid mark is a single dash of the full height: the loop's next step is already past
        // the bottom. Dashed marks run 12 pixels on and 12 off, the last one cut at the plot's
        // edge.
        const float dash = dashed ? 12.0f : p.area.getHeight();
        for (float y = p.area.getY(); y < p.area.getBottom(); y += 2.0f * dash)
            g.fillRect (x, y, 3.0f, std::min (dash, p.area.getBottom() - y));
    }

    void legend (juce::Graphics& g, juce::Rectangle<float> row, const std::vector<std::pair<juce::String, juce::Colour>>& entries)
    {
        // Cells are taken from the right end, so the first entry stands rightmost: B then A in the
        // list reads A, B on the page.
        for (const auto& [name, colour] : entries)
        {
            juce::GlyphArrangement measure;
            measure.addLineOfText (familyFont (16.0f, false), name, 0.0f, 0.0f);
            const auto width = measure.getBoundingBox (0, -1, true).getWidth();
            // Of the 40 extra pixels, 30 hold the swatch and its gaps before the name, and 10
            // separate it from the next cell.
            const auto cell = row.removeFromRight (width + 40.0f);
            g.setColour (colour);
            g.fillRect (cell.getX() + 6.0f, cell.getCentreY() - 2.0f, 20.0f, 4.0f);
            text (g, name, cell.withTrimmedLeft (30.0f), juce::Justification::centredLeft, 16.0f);
        }
    }

    /** x (time in samples from the window's start) read between samples, zero outside. */
    float sampleAt (const std::vector<float>& x, double t)
    {
        // Rounding down, not towards zero, turns a time of -0.25 into index -1, so it counts as
        // outside. The last sample has no right neighbour to read towards and gives zero too.
        const auto i = static_cast<long> (std::floor (t));
        if (i < 0 || i + 1 >= static_cast<long> (x.size()))
            return 0.0f;
        const auto f = static_cast<float> (t - static_cast<double> (i));
        // Between 0.2 at index 10 and 0.4 at index 11, the time 10.25 reads 0.25.
        return x[(size_t) i] * (1.0f - f) + x[(size_t) i + 1] * f;
    }

    void drawWaves (juce::Graphics& g, juce::Rectangle<float> area, const Measures& m, bool aligned)
    {
        // Around the loudest sample of A, wide enough to show B's hit before the move.
        const auto loudest = static_cast<size_t> (std::distance (m.a.begin(), std::max_element (m.a.begin(), m.a.end(), [] (float x, float y)
                                                                                                { return std::abs (x) < std::abs (y); })));
        // The offset's size widens both sides whatever its direction: 3 ms shows -8 ... 28 ms. The
        // panels before and after use the same span, so they compare directly.
        const double before = 5.0 + std::abs (m.offsetMs), after = 25.0 + std::abs (m.offsetMs);
        const Plot p{ area, -before, after, -1.1, 1.1 };
        const double shiftMs = aligned ? m.offsetMs : 0.0;
        const float sign = aligned ? m.sign : 1.0f;
        const int points = 1400;

        // The tiny starting peaks keep the division below defined when a stretch is silent.
        float peakA = 1.0e-9f, peakB = 1.0e-9f;
        std::vector<juce::Point<double>> waveA, waveB;
        for (int i = 0; i <= points; ++i)
        {
            const double ms = -before + (before + after) * i / points;
            const double t = static_cast<double> (loudest) + ms * m.fs * 0.001;
            waveA.push_back ({ ms, sampleAt (m.a, t) });
            // Delaying B by the offset means reading it that much earlier: for +2 ms at 48 kHz,
            // the point at t takes B's sample 96 places before.
            waveB.push_back ({ ms, sign * sampleAt (m.b, t - shiftMs * m.fs * 0.001) });
            peakA = std::max (peakA, std::abs (static_cast<float> (waveA.back().y)));
            peakB = std::max (peakB, std::abs (static_cast<float> (waveB.back().y)));
        }
        // Each wave is scaled by its own peak within the span, so the panel compares timing and
        // shape but not loudness.
        for (auto& v : waveA)
            v.y /= peakA;
        for (auto& v : waveB)
            v.y /= peakB;

        const auto title = aligned ? "After: B moved by " + number (m.offsetMs, 2) + " ms" + (m.sign < 0.0f ? ", polarity flipped" : "")
                                   : juce::String ("Before: A and B around the loudest hit");
        frame (g, p, title, "time from A's loudest sample (ms)", "level (each to its peak)", ticks (-before, after, niceStep (before + after, 8)), { -1.0, 0.0, 1.0 }, 0, 0);
        curve (g, p, waveA, colourA(), 2.0f);
        curve (g, p, waveB, colourB().withAlpha (0.9f), 2.0f);
        legend (g, area.withHeight (26.0f).translated (0.0f, -32.0f), { { "B", colourB() }, { "A", colourA() } });
    }

    void drawCorrelation (juce::Graphics& g, juce::Rectangle<float> area, const Measures& m, const AlignRecord& chosen, const AlignRange& range)
    {
        // The correlation that decided: of the hits' moments, or of the whole window.
        const auto& shown = m.byHits ? m.findings.attack.curve : m.correlations.weighted;
        // The curve holds 2 * searchLag + 1 values with lag 0 in the middle: 961 values give 480,
        // which is 10 ms at 48 kHz.
        const int searchLag = ((int) shown.size() - 1) / 2;
        const double searchMs = searchLag * 1000.0 / m.fs;
        float peak = 1.0e-30f;
        // The peak is taken by magnitude, so a match of opposite polarity shows as a dip to -1.
        for (const auto v : shown)
            peak = std::max (peak, std::abs (v));
        const Plot p{ area, -searchMs, searchMs, -1.05, 1.05 };

        frame (g, p, m.byHits ? "Correlation of the hits" : "Correlation", "B offset (ms; positive delays B)", "correlation (to its peak)", ticks (-searchMs, searchMs, niceStep (2.0 * searchMs, 10)), { -1.0, -0.5, 0.0, 0.5, 1.0 }, 0, 1);
        mark (g, p, -range.correctionMs, limitColour(), true);
        mark (g, p, range.correctionMs, limitColour(), true);

        // Lags count B later than A; an offset that delays B answers a B that is early.
        // rivalMs counts from the answer's peak, as the record has it.
        if (chosen.rivalRatio > 0.0)
            mark (g, p, m.offsetMs + chosen.rivalMs, rivalColour(), false);
        // After the rival, so that the answer stays on top where the two marks overlap.
        if (m.hasOffset)
            mark (g, p, m.offsetMs, answerColour(), false);

        // Over the marks, so that the peak they point at shows.
        std::vector<juce::Point<double>> points;
        // Lags run downwards so that the offsets run left to right: a B that is 48 samples early
        // has lag -48 and appears at +1 ms at 48 kHz.
        for (int lag = searchLag; lag >= -searchLag; --lag)
            points.push_back ({ -lag * 1000.0 / m.fs, shown[(size_t) (lag + searchLag)] / peak });
        curve (g, p, points, colourA(), 1.6f);

        std::vector<std::pair<juce::String, juce::Colour>> entries{ { "range", limitColour() } };
        if (chosen.rivalRatio > 0.0)
            entries.insert (entries.begin(), { "rival " + number (chosen.rivalRatio, 2), rivalColour() });
        // Each insertion goes to the front and the legend fills from the right, so the row reads
        // range, rival, answer.
        if (m.hasOffset)
            entries.insert (entries.begin(), { "answer " + number (m.offsetMs, 2) + " ms", answerColour() });
        legend (g, area.withHeight (26.0f).translated (0.0f, -32.0f), entries);
    }

    /** The blend's power in third-octave bands, with B moved by offsetMs and multiplied
        by sign, in dB. */
    std::vector<double> thirdOctaves (const std::vector<std::complex<float>>& binsA, const std::vector<std::complex<float>>& binsB, int size, double fs, double offsetMs, float sign, const std::vector<double>& centres)
    {
        std::vector<double> power (centres.size(), 0.0);
        // Half a band's width as a ratio: the band around 1000 Hz runs from about 891 to 1122 Hz.
        const double factor = std::pow (2.0, 1.0 / 6.0);
        // Bin 0 is the constant part of the signal and belongs to no band.
        for (size_t k = 1; k < binsA.size(); ++k)
        {
            const double f = static_cast<double> (k) * fs / size;
            // A delay turns each frequency's phase in proportion to it: 1 ms is half a turn at 500
            // Hz, so B then works against A there.
            const auto turn = std::polar (1.0, -juce::MathConstants<double>::twoPi * f * offsetMs * 0.001);
            // The two are added as complex values before the power is taken; adding their powers
            // would hide the cancellations this panel is meant to show.
            const auto sum = std::complex<double> (binsA[k]) + static_cast<double> (sign) * std::complex<double> (binsB[k]) * turn;
            for (size_t band = 0; band < centres.size(); ++band)
                if (f >= centres[band] / factor && f < centres[band] * factor)
                    power[band] += std::norm (sum);
        }
        // The small addition keeps the logarithm finite; a band with no power comes out at -300
        // dB, and the panel lifts it to its floor.
        for (auto& v : power)
            v = 10.0 * std::log10 (v + 1.0e-30);
        return power;
    }

    void drawSpectrum (juce::Graphics& g, juce::Rectangle<float> area, const Measures& m)
    {
        // The smallest power of two that holds the window: 144000 samples would need order 18,
        // which is 262144. What the window does not fill stays zero.
        const int order = static_cast<int> (std::ceil (std::log2 (static_cast<double> (m.a.size()))));
        const int size = 1 << order;
        juce::dsp::FFT fft (order);
        const auto spectrum = [&] (const std::vector<float>& x)
        {
            // JUCE's real-only transform works in place and needs room for twice its size.
            std::vector<float> data (2 * (size_t) size, 0.0f);
            // A Hann window over the samples themselves, not the padding: it fades both ends, so
            // that the cut does not spread a loud band's energy into quiet ones.
            for (size_t i = 0; i < x.size(); ++i)
                data[i] = x[i] * static_cast<float> (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * static_cast<double> (i) / static_cast<double> (x.size())));
            // The flag asks for the non-negative frequencies alone, which are the size / 2 + 1
            // bins copied below as pairs of real and imaginary parts.
            fft.performRealOnlyForwardTransform (data.data(), true);
            std::vector<std::complex<float>> bins ((size_t) size / 2 + 1);
            for (size_t k = 0; k < bins.size(); ++k)
                bins[k] = { data[2 * k], data[2 * k + 1] };
            return bins;
        };
        const auto binsA = spectrum (m.a), binsB = spectrum (m.b);

        std::vector<double> centres;
        // Centres run from about 24.8 Hz to 20.2 kHz. A band whose upper edge reaches half the
        // sample rate is dropped: the last one ends near 22.6 kHz, so it appears at 48 kHz but not
        // at 44.1 kHz.
        for (int n = -16; n <= 13; ++n)
            if (const double f = 1000.0 * std::pow (2.0, n / 3.0); f * std::pow (2.0, 1.0 / 6.0) < m.fs / 2.0)
                centres.push_back (f);
        auto before = thirdOctaves (binsA, binsB, size, m.fs, 0.0, 1.0f, centres);
        auto after = thirdOctaves (binsA, binsB, size, m.fs, m.offsetMs, m.sign, centres);
        // One reference for both curves, so that the distance between them is the level gained or
        // lost by aligning.
        const double top = std::max (*std::max_element (before.begin(), before.end()), *std::max_element (after.begin(), after.end()));
        constexpr double floorDb = -60.0;

        const Plot p{ area, centres.front() / std::pow (2.0, 1.0 / 6.0), centres.back() * std::pow (2.0, 1.0 / 6.0), floorDb, 3.0, true };
        std::vector<double> xTicks;
        for (const double f : { 31.5, 63.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0 })
            if (f > p.x0 && f < p.x1)
                xTicks.push_back (f);
        frame (g, p, "The blend's spectrum, third octaves", "frequency (Hz)", "level (dB to the loudest band)", xTicks, ticks (floorDb, 0.0, 10.0), 0, 0);

        const auto points = [&] (const std::vector<double>& db)
        {
            std::vector<juce::Point<double>> out;
            for (size_t i = 0; i < centres.size(); ++i)
                out.push_back ({ centres[i], std::max (floorDb, db[i] - top) });
            return out;
        };
        curve (g, p, points (before), beforeColour(), 2.5f);
        curve (g, p, points (after), colourB(), 2.5f);
        legend (g, area.withHeight (26.0f).translated (0.0f, -32.0f), { { "aligned", colourB() }, { "as it was", beforeColour() } });
    }

    void drawScan (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<AlignRecord>& scan, const AlignRecord& chosen, const AlignRange& range)
    {
        // Takes the last record as the latest window and needs at least one; draw calls this panel
        // only for a scan that is not empty.
        const double end = scan.back().startSeconds + AlignAnalysis::windowSeconds;
        const double limit = range.searchMs();
        const Plot p{ area, 0.0, end, -limit, limit };
        frame (g, p, "Offset of every window", "time (s), at the middle of each window", "B offset (ms)", ticks (0.0, end, niceStep (end, 10)), ticks (-limit, limit, niceStep (2.0 * limit, 4)), 0, 0);
        for (const double v : { -range.correctionMs, range.correctionMs })
        {
            g.setColour (limitColour());
            for (float x = p.area.getX(); x < p.area.getRight(); x += 24.0f)
                g.fillRect (x, std::round (p.y (v)), 12.0f, 2.0f);
        }
        for (const auto& window : scan)
        {
            // A window without a match has no offset to place, so it leaves a gap.
            if (!window.measuredOffsetMs.has_value())
                continue;
            // The chosen window is recognised by its start time alone.
            const bool isChosen = juce::approximatelyEqual (window.startSeconds, chosen.startSeconds);
            const auto centre = juce::Point<float> (p.x (window.startSeconds + AlignAnalysis::windowSeconds / 2.0), p.y (*window.measuredOffsetMs));
            const float radius = isChosen ? 8.0f : 5.0f;
            // A refused window is a ring in the rival's colour even when it is the chosen one,
            // which then differs by its larger size.
            g.setColour (window.ok ? (isChosen ? answerColour() : colourA()) : rivalColour());
            if (window.ok)
                g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre));
            else
                g.drawEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre), 2.0f);
        }
        legend (g, area.withHeight (26.0f).translated (0.0f, -32.0f), { { "refused", rivalColour() }, { "accepted", colourA() }, { "chosen", answerColour() } });
    }

    juce::Image draw (const Measures& m, const AlignRecord& chosen, const std::vector<AlignRecord>& scan, const AlignRange& range)
    {
        juce::Image image (juce::Image::RGB, reportWidth, reportHeight, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (palette.background);

        auto page = juce::Rectangle<float> (0.0f, 0.0f, reportWidth, reportHeight).reduced (30.0f, 20.0f);
        const auto heading = page.removeFromTop (70.0f);
        text (g, "Corvane Align: " + juce::File::createFileWithoutCheckingPath (chosen.file).getFileName() + " against A, window from " + juce::String (chosen.startSeconds, chosen.startDecimals) + " s", heading.withHeight (36.0f), juce::Justification::centredLeft, 28.0f);
        // A clarity of 0 leaves both figures out of the line.
        text (g, chosen.sentence + (chosen.clarity > 0.0 ? "   clarity " + number (chosen.clarity, 1) + ", coherence " + number (chosen.coherence, 2) : juce::String()), heading.withTrimmedTop (38.0f), juce::Justification::centredLeft, 20.0f, chosen.ok ? palette.text : palette.warn);

        const bool withScan = !scan.empty();
        const int rows = withScan ? 3 : 2;
        const float rowHeight = page.getHeight() / static_cast<float> (rows);
        // The margins hold what frame and legend paint outside the plot: the title above, tick
        // labels and the axis name below, and the turned axis name on the left.
        const auto inner = [] (juce::Rectangle<float> cell)
        { return cell.withTrimmedLeft (90.0f).withTrimmedTop (44.0f).withTrimmedBottom (58.0f).withTrimmedRight (20.0f); };

        auto row = page.removeFromTop (rowHeight);
        const auto half = row.getWidth() / 2.0f;
        drawWaves (g, inner (row.removeFromLeft (half)), m, false);
        drawWaves (g, inner (row), m, true);

        row = page.removeFromTop (rowHeight);
        drawCorrelation (g, inner (row.removeFromLeft (half)), m, chosen, range);
        drawSpectrum (g, inner (row), m);

        // Two rows have been taken off the page, so what remains is the third.
        if (withScan)
            drawScan (g, inner (page), scan, chosen, range);
        return image;
    }
} // namespace

juce::File reportFileFor (const juce::String& reportPath, const juce::String& pathB, bool severalB)
{
    // An absolute path is kept as it is; a relative one counts from the working directory.
    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (reportPath);
    if (!severalB)
        return out;
    const auto b = juce::File::getCurrentWorkingDirectory().getChildFile (pathB).getFileNameWithoutExtension();
    // With report.png and takes/snare.wav this gives report-snare.png, in the folder of the report
    // and not of B.
    return out.getSiblingFile (out.getFileNameWithoutExtension() + "-" + b + ".png");
}

juce::Result writeReport (MicSource& source, const AlignRecord& chosen, const std::vector<AlignRecord>& scan, const AlignRange& range, const juce::File& out)
{
    Measures m;
    m.fs = source.sampleRate();
    const int length = alignWindowLength (m.fs);
    m.a.resize ((size_t) length);
    m.b.resize ((size_t) length);
    // Rounded to the nearest frame: 12.5 s at 48 kHz is frame 600000.
    const auto start = static_cast<juce::int64> (std::llround (chosen.startSeconds * m.fs));
    // A failed read returns before the output file is touched, so an earlier report stays in
    // place.
    if (auto r = source.read (start, length, m.a.data(), m.b.data()); r.failed())
        return r;
    // As the analysis saw them.
    TorviAudioProcessor::sanitiseSource (m.a.data(), m.a.data(), length);
    TorviAudioProcessor::sanitiseSource (m.b.data(), m.b.data(), length);

    AlignAnalysis::Storage storage;
    m.correlations = AlignAnalysis::correlate (m.a.data(), m.b.data(), length, m.fs, storage, range);
    m.findings = AlignAnalysis::examine (m.correlations, m.a.data(), m.b.data(), length, m.fs, storage, range);
    // conclude takes the findings as a whole, so both levels have to be filled in before it runs.
    m.findings.rmsA = AlignAnalysis::bandRms (m.a.data(), length, m.fs);
    m.findings.rmsB = AlignAnalysis::bandRms (m.b.data(), length, m.fs);
    // drawCorrelation sizes its axis from the curve it is given and reads it at lag 0, so an empty
    // hits' curve must fall back to the whole window's.
    m.byHits = AlignAnalysis::conclude (m.findings, m.fs, range).byHits && !m.findings.attack.curve.empty();
    m.hasOffset = chosen.measuredOffsetMs.has_value();
    m.offsetMs = chosen.measuredOffsetMs.value_or (0.0f);
    // An accepted answer is drawn with the polarity that was recorded; for a refused one the sign
    // found just now stands in.
    m.sign = (chosen.ok ? chosen.flip : m.findings.sign < 0.0f) ? -1.0f : 1.0f;

    const auto image = draw (m, chosen, scan, range);
    // JUCE's file stream appends to a file that exists, so an old report has to go first or the
    // new picture would follow its bytes.
    out.deleteFile();
    juce::FileOutputStream stream (out);
    if (!stream.openedOk() || !juce::PNGImageFormat().writeImageToStream (image, stream))
        return juce::Result::fail ("cannot write the report " + out.getFullPathName());
    // The stream buffers its writes, so a full disk may show only here; the status is checked
    // after the flush for that reason.
    stream.flush();
    if (stream.getStatus().failed())
        return juce::Result::fail ("cannot write the report " + out.getFullPathName() + ": " + stream.getStatus().getErrorMessage());
    return juce::Result::ok();
}
} // namespace corvane
