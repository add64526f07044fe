// The band-phase correction as it runs: the filter's measured response against the
// sections' analytic one, its crossfades, and where the processor lets it play.
#include "plugin/BandPhaseFilter.h"
#include "tests/ProcessorTestHook.h"
#include "tests/unit/ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <initializer_list>

using namespace corvane::test;
using Set = juce::AudioChannelSet;

namespace
{
using Path = BandPhase::Path;

// Sections are stored in the order listed, and count ends as the list's length. The list must fit
// the sections array, since its length is not checked here.
BandPhase correctionOf (std::initializer_list<BandPhase::Section> sections, float offsetMs = 0.0f, bool flip = false)
{
    BandPhase c;
    for (const auto& s : sections)
        c.sections[(size_t) c.count++] = s;
    c.offsetMs = offsetMs;
    c.flip = flip;
    return c;
}

/** Six sections, three on each path, from the bass to the presence band. */
BandPhase sixSections (float offsetMs = 0.0f, bool flip = false)
{
    // The highest section, 9000 Hz, lies well under 0.45 of 44.1 kHz (19845 Hz), so the tests can
    // use this correction at each of their rates.
    return correctionOf ({ { 80.0, 0.7, Path::b }, { 250.0, 2.0, Path::a }, { 700.0, 1.2, Path::b }, { 1800.0, 4.0, Path::a }, { 4000.0, 0.9, Path::b }, { 9000.0, 3.0, Path::a } }, offsetMs, flip);
}

/** The filter's response on one path: its impulse response, transformed. */
std::vector<std::complex<double>> measuredResponse (const BandPhase& correction, double rate, bool pathA, int order)
{
    // The order is the power of two the transform needs: 17 gives 131072 samples. It must be at
    // least 9, because the loop below always hands the filter 512 samples at a time.
    const int length = 1 << order;
    BandPhaseFilter filter;
    filter.prepare (rate);
    // The target is set before the first block so that it plays from sample 0. Had the filter
    // begun dry and faded over, the impulse would have passed partly uncorrected and the response
    // would not be the sections' alone.
    filter.setTarget (BandPhaseFilter::Design::of (correction, rate));
    // Only the path under test receives the impulse; the other stays silent.
    std::vector<float> a ((size_t) length, 0.0f), b ((size_t) length, 0.0f);
    (pathA ? a : b)[0] = 1.0f;
    for (int start = 0; start < length; start += 512)
        filter.process (a.data() + start, b.data() + start, 512);

    // The transform works in place and needs room for twice the length: the real samples go in at
    // the front, and pairs of real and imaginary parts come out.
    std::vector<float> h ((size_t) 2 * (size_t) length, 0.0f);
    std::copy_n ((pathA ? a : b).begin(), length, h.begin());
    juce::dsp::FFT fft (order);
    // With true, only the bins from zero up to half the rate are asked for, which is why length /
    // 2 + 1 of them are read below.
    fft.performRealOnlyForwardTransform (h.data(), true);
    std::vector<std::complex<double>> bins ((size_t) length / 2 + 1);
    for (size_t k = 0; k < bins.size(); ++k)
        bins[k] = { h[2 * k], h[2 * k + 1] };
    return bins;
}

// Cascaded sections multiply, so the expected response is the product over the sections on the
// asked path. A path without sections gives 1, the untouched signal.
std::complex<double> analyticResponse (const BandPhase& correction, double rate, bool pathA, double f)
{
    std::complex<double> product = 1.0;
    for (int i = 0; i < correction.count; ++i)
    {
        const auto& s = correction.sections[(size_t) i];
        if ((s.path == Path::a) == pathA)
            product *= BandPhase::response (BandPhase::design (s, rate), f, rate);
    }
    return product;
}

// The phase is computed from the index in double precision for each sample, so no rounding error
// builds up along the signal and its largest step stays that of a pure sine.
Signal sine (int length, double hz, double rate, float level = 0.5f)
{
    Signal s ((size_t) length);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = level * static_cast<float> (std::sin (2.0 * M_PI * hz * static_cast<double> (i) / rate));
    return s;
}

// Largest jump between neighbours, counting the one into sample from. The start is raised to 1
// because each step looks back one sample; to must not exceed the length.
float largestStep (const Signal& x, int from, int to)
{
    float step = 0.0f;
    for (int i = juce::jmax (1, from); i < to; ++i)
        step = juce::jmax (step, std::abs (x[(size_t) i] - x[(size_t) i - 1]));
    return step;
}

/** Runs A and B through a freshly prepared filter in blocks, with a new target from chosen
    samples on (from the start of the block holding them); none until the first. */
struct FilterRun
{
    // The position is in samples. A list of changes has to be sorted by it, as the run only ever
    // looks at the next one.
    struct Change
    {
        int at;
        BandPhaseFilter::Design target;
    };

    // A and B are taken by value: the filter overwrites these copies, and the caller keeps its
    // inputs to compare with. A change takes hold at the first block starting at or after its
    // position, so with blocks of 64 a change at 1000 would begin at 1024. The tests place theirs
    // on block boundaries to know the exact sample.
    static std::pair<Signal, Signal> of (double rate, Signal a, Signal b, const std::vector<Change>& changes, int blockSize = 64)
    {
        BandPhaseFilter filter;
        filter.prepare (rate);
        // A default Design stands for no correction, so a run with an empty list of changes stays
        // dry.
        BandPhaseFilter::Design target;
        size_t next = 0;
        for (int start = 0; start < (int) a.size(); start += blockSize)
        {
            // As the processor does: the target of the moment before every block.
            while (next < changes.size() && changes[next].at <= start)
                target = changes[next++].target;
            // The current target is handed over again before each block, changed or not. The
            // filter must therefore not restart a fade for a target it already has: a fade of 384
            // samples spans six blocks of 64.
            filter.setTarget (target);
            const int n = juce::jmin (blockSize, (int) a.size() - start);
            filter.process (a.data() + start, b.data() + start, n);
        }
        return { a, b };
    }
};

// Compares exactly, over from up to but not including to. The index returned counts from the start
// of the signals, and -1 means no sample differs.
int firstDifference (const Signal& x, const Signal& y, int from, int to)
{
    for (int i = from; i < to; ++i)
        if (x[(size_t) i] != y[(size_t) i])
            return i;
    return -1;
}

// The same range and the same -1, searched from the end. The decrement in the condition makes to -
// 1 the first sample looked at.
int lastDifference (const Signal& x, const Signal& y, int from, int to)
{
    for (int i = to; --i >= from;)
        if (x[(size_t) i] != y[(size_t) i])
            return i;
    return -1;
}
} // namespace

// Measures each path through the running filter and compares it bin by bin with the analytic
// product, so an error in the design's use, the section order or the precision shows up as
// magnitude or phase.
TEST (BandPhaseFilter, FlatMagnitudeAndTheSectionsPhaseAtEveryRate)
{
    struct Case
    {
        double rate;
        BandPhase correction;
    };
    // Low sections at high rates have their poles closest to z = 1, where a filter held in
    // single precision drifts; the top sections reach 0.45 of each rate.
    const Case cases[] = {
        { 44100.0, correctionOf ({ { 100.0, 0.7, Path::b }, { 2000.0, 3.0, Path::a }, { 19000.0, 1.0, Path::b } }) },
        { 48000.0, correctionOf ({ { 60.0, 0.5, Path::a }, { 1000.0, 0.707, Path::b }, { 12000.0, 8.0, Path::b }, { 21600.0, 0.3, Path::a } }) },
        { 96000.0, correctionOf ({ { 40.0, 2.0, Path::b }, { 5000.0, 1.0, Path::a }, { 40000.0, 0.3, Path::b } }) },
        { 192000.0, correctionOf ({ { 60.0, 0.7, Path::b }, { 60.0, 4.0, Path::a }, { 20.0, 0.5, Path::a }, { 86000.0, 1.0, Path::b } }) },
        { 192000.0, sixSections() },
        { 44100.0, sixSections() },
        // Many on one path: the longer path's sections run on after those A and B share.
        { 48000.0, correctionOf ({ { 50.0, 0.6, Path::a }, { 200.0, 1.0, Path::a }, { 800.0, 2.0, Path::a }, { 3000.0, 1.5, Path::a }, { 7000.0, 0.8, Path::a }, { 15000.0, 3.0, Path::a } }) },
        { 96000.0, correctionOf ({ { 30.0, 1.0, Path::a }, { 120.0, 5.0, Path::b }, { 500.0, 0.4, Path::b }, { 2500.0, 1.1, Path::b }, { 10000.0, 2.0, Path::b }, { 30000.0, 0.7, Path::b } }) },
    };

    for (const auto& c : cases)
    {
        // An invalid case would say nothing about the filter, so the test stops here rather than
        // measure it.
        ASSERT_TRUE (BandPhase::isValid (c.correction, c.rate)) << c.rate;
        constexpr int order = 17; // 0.68 s at 192 kHz: the slowest section has rung down
        for (bool pathA : { true, false })
        {
            const auto bins = measuredResponse (c.correction, c.rate, pathA, order);
            double worstDb = 0.0, worstPhase = 0.0;
            for (size_t k = 0; k < bins.size(); ++k)
            {
                // Bin k lies at k times the rate over 131072; at 48 kHz the bins are about 0.37 Hz
                // apart, close enough to resolve the lowest sections.
                const double f = c.rate * static_cast<double> (k) / static_cast<double> (1 << order);
                const auto expected = analyticResponse (c.correction, c.rate, pathA, f);
                // All-pass sections have a gain of 1 everywhere, so the distance from 0 dB is the
                // whole magnitude error and no expected value is needed.
                worstDb = std::max (worstDb, std::abs (20.0 * std::log10 (std::abs (bins[k]))));
                // Dividing first gives the phase difference already wrapped. Angles of 3.14 and
                // -3.14 come out about 0.003 apart, where subtracting them would give 6.28.
                worstPhase = std::max (worstPhase, std::abs (std::arg (bins[k] / expected)));
            }
            EXPECT_LT (worstDb, 0.01) << c.rate << " Hz, path " << (pathA ? "A" : "B");
            EXPECT_LT (worstPhase, 1.0e-3) << c.rate << " Hz, path " << (pathA ? "A" : "B");
        }
    }
}

TEST (BandPhaseFilter, WithoutACorrectionSamplesPassUntouched)
{
    const double rate = 48000.0;
    const int length = 9600;
    const auto a = noise (length, 1), b = noise (length, 2);
    const auto six = BandPhaseFilter::Design::of (sixSections(), rate);
    const auto onB = BandPhaseFilter::Design::of (correctionOf ({ { 300.0, 1.0, Path::b } }), rate);

    // Never a correction; one faded in and out again; one on B's path alone.
    const auto never = FilterRun::of (rate, a, b, {});
    // Whole signals are compared for equality, not closeness: with no correction the filter may
    // not even round a sample.
    EXPECT_EQ (never.first, a);
    EXPECT_EQ (never.second, b);

    const auto inAndOut = FilterRun::of (rate, a, b, { { 1024, six }, { 3072, {} } });
    // The very first sample of the fade must already differ, and nothing before it may.
    EXPECT_EQ (firstDifference (inAndOut.first, a, 0, length), 1024);
    // 8 ms at 48 kHz are 384 samples, so the last one changed is 3072 + 383 = 3455. From 3456 on
    // the output is the input again, bit for bit.
    EXPECT_EQ (lastDifference (inAndOut.first, a, 0, length), 3072 + 383) << "the fade ends after 8 ms";
    EXPECT_EQ (lastDifference (inAndOut.second, b, 0, length), 3072 + 383);

    // A has no section here, so it must stay exact all along, through the fade out at 4096 as
    // well.
    const auto bAlone = FilterRun::of (rate, a, b, { { 0, onB }, { 4096, {} } });
    EXPECT_EQ (bAlone.first, a);
    EXPECT_NE (bAlone.second, b);
}

TEST (BandPhaseFilter, ChangesCrossfadeOverEightMillisecondsWithoutAClick)
{
    const double rate = 48000.0;
    // The change at 4800 falls on a block boundary (75 blocks of 64), so the fade starts on
    // exactly that sample.
    const int length = 14400, at = 4800;
    const int fade = 384;
    const auto x = BandPhaseFilter::Design::of (sixSections(), rate);
    const auto y = BandPhaseFilter::Design::of (correctionOf ({ { 1100.0, 6.0, Path::a }, { 1000.0, 0.5, Path::b }, { 150.0, 1.0, Path::b } }), rate);

    struct Case
    {
        const char* name;
        BandPhaseFilter::Design from, to;
    };
    const Case cases[] = { { "none to six sections", {}, x }, { "six sections to none", x, {} }, { "six sections to three others", x, y } };

    for (double hz : { 1000.0, 120.0 })
    {
        // B a few samples behind A.
        const auto a = sine (length, hz, rate), b = sine (length + 12, hz, rate);
        // b was made 12 samples longer than a, so length samples remain once its first 12 are
        // dropped. At 1 kHz those 12 are a quarter of a cycle, at 120 Hz about 11 degrees.
        const Signal bShifted (b.begin() + 12, b.end());
        for (const auto& c : cases)
        {
            const auto run = FilterRun::of (rate, a, bShifted, { { 0, c.from }, { at, c.to } });

            // The new correction alone, started where the fade starts: the fade has ended
            // exactly 8 ms later.
            const Signal tailA (a.begin() + at, a.end()), tailB (bShifted.begin() + at, bShifted.end());
            // This filter starts from silence at the sample where the fade began. The two can only
            // match after the fade if the new correction also started there with cleared state and
            // nothing of the old one is left in the output.
            const auto settled = FilterRun::of (rate, tailA, tailB, { { 0, c.to } });
            for (const auto& [out, alone, name] : { std::tuple (run.first, settled.first, "A"), std::tuple (run.second, settled.second, "B") })
            {
                const Signal outTail (out.begin() + at, out.end());
                // Equality from sample 384 on, with sample 383 still different, pins the fade's
                // length from both sides.
                EXPECT_EQ (lastDifference (outTail, alone, 0, length - at), fade - 1) << c.name << ", " << hz << " Hz, " << name;

                // No step in the fade larger than the sine's own, but for the ramp's share of
                // the difference between the two outputs (at most twice the level per fade).
                const float own = largestStep (a, 1, length);
                // The window reaches 100 samples past both ends of the fade, so a jump where it
                // begins or ends is caught too.
                EXPECT_LE (largestStep (out, at - 100, at + fade + 100), own * 1.01f + 2.0f * 0.5f / fade) << c.name << ", " << hz << " Hz, " << name;
            }
        }
    }
}

TEST (BandPhaseFilter, AChangeAskedForDuringAFadeFollowsItsEnd)
{
    const double rate = 48000.0;
    // The later requests, at 1088 and 1152, both fall inside the first fade, which runs from 1024
    // to 1407.
    const int length = 6000, at = 1024, fade = 384;
    const auto a = noise (length, 3), b = noise (length, 4);
    const auto x = BandPhaseFilter::Design::of (sixSections(), rate);
    const auto y = BandPhaseFilter::Design::of (correctionOf ({ { 500.0, 1.0, Path::a }, { 3000.0, 2.0, Path::b } }), rate);

    // X is asked for, then none and Y while it fades in: the fade to X runs to its end,
    // then Y, the latest, fades in.
    const auto run = FilterRun::of (rate, a, b, { { at, x }, { at + 64, {} }, { at + 128, y } });
    // The first fade ends at 1408, which is 22 blocks of 64, so the tails keep the same block grid
    // as the full run and Y's fade is expected to begin on their first sample.
    const Signal tailA (a.begin() + at + fade, a.end()), tailB (b.begin() + at + fade, b.end());
    const auto alone = FilterRun::of (rate, tailA, tailB, { { 0, y } });
    const Signal outA (run.first.begin() + at + fade, run.first.end());
    // Y must reach full share 384 samples after X did. Had the dropped request for none been
    // played in between, Y would have arrived later.
    EXPECT_EQ (lastDifference (outA, alone.first, 0, (int) alone.first.size()), fade - 1);

    // Up to the end of the first fade the output must equal a run in which only X was ever asked
    // for.
    const auto toX = FilterRun::of (rate, a, b, { { at, x } });
    EXPECT_EQ (lastDifference (run.first, toX.first, 0, at + fade), -1) << "the fade to X is not cut short";
}

//==============================================================================
namespace
{
/** A stereo track, A on the left and B on the right, B 1.5 ms late and inverted, with
    the offset and polarity applied and, for `with`, a correction fitted for them. */
struct BlendPair
{
    static constexpr double rate = 48000.0;
    static constexpr float offsetMs = 1.5f;

    // Both rigs receive the same offset and polarity and differ only in the correction, so any
    // difference between their outputs is the correction's doing.
    explicit BlendPair (const BandPhase& correction)
    {
        // The fatal assertions return from the function they stand in, which a constructor does
        // not allow, so this one only records the failure.
        for (auto* rig : { &with, &without })
            EXPECT_TRUE (rig->ok);
        with.processor.applyAlignResult (offsetMs, true, correction);
        without.processor.applyAlignResult (offsetMs, true);
    }

    // 1.5 ms at 48 kHz are 72 samples.
    static std::vector<Signal> inputs (int length)
    {
        const auto a = noise (length, 11);
        return { a, scaled (delayed (a, 72), -0.8f) };
    }

    ProcessorRig with{ rate, Set::stereo(), Set::disabled(), Set::stereo() };
    ProcessorRig without{ rate, Set::stereo(), Set::disabled(), Set::stereo() };
};

Signal slice (const Signal& s, int from, int to) { return Signal (s.begin() + from, s.begin() + to); }
} // namespace

TEST (BandPhaseBlend, OffOrWithoutACorrectionTheBlendIsTheOffsetAndPolarityAnswer)
{
    const int length = 24000;
    const auto in = BlendPair::inputs (length);

    // The counter-check comes first: if the correction never played, the equalities below would
    // hold without proving anything.
    BlendPair on (sixSections (BlendPair::offsetMs, true));
    EXPECT_TRUE (on.with.processor.bandPhaseInUse().inUse);
    EXPECT_NE (on.with.run (in)[0], on.without.run (in)[0]) << "the correction plays";

    BlendPair off (sixSections (BlendPair::offsetMs, true));
    // Switched off before any audio has run, so there is no fade to hear and the outputs must
    // agree from the first sample.
    off.with.set ("bandPhase", 0.0f);
    EXPECT_FALSE (off.with.processor.bandPhaseInUse().inUse);
    EXPECT_EQ (off.with.run (in)[0], off.without.run (in)[0]);

    BlendPair empty ({});
    EXPECT_EQ (empty.with.run (in)[0], empty.without.run (in)[0]);
}

TEST (BandPhaseBlend, PlaysOnlyWhileItsOffsetAndPolarityHold)
{
    // All marks are multiples of the block, so a parameter changes exactly between two blocks.
    // Each of the three parts is 20 blocks, 10240 samples, far longer than the fade of 384.
    const int block = 512, length = 60 * block, moved = 20 * block, back = 40 * block, fade = 384;
    const auto in = BlendPair::inputs (length);

    struct Case
    {
        const char* name;
        const char* id;
        float value, original;
        bool plays;
    };
    // The offset cases bracket the tolerance: 0.05 and 0.1 ms away, in either direction, the
    // correction still plays, and 0.2 ms away it no longer does.
    const Case cases[] = {
        { "B Offset moved by 0.05 ms", "delayB", BlendPair::offsetMs + 0.05f, BlendPair::offsetMs, true },
        { "B Offset moved by 0.1 ms", "delayB", BlendPair::offsetMs - 0.1f, BlendPair::offsetMs, true },
        { "B Offset moved by 0.2 ms", "delayB", BlendPair::offsetMs + 0.2f, BlendPair::offsetMs, false },
        { "Flip B Polarity off", "flipB", 0.0f, 1.0f, false },
        { "Alignment off", "alignOn", 0.0f, 1.0f, false },
        { "Band Phase off", "bandPhase", 0.0f, 1.0f, false },
    };

    for (const auto& c : cases)
    {
        BlendPair pair (sixSections (BlendPair::offsetMs, true));
        std::vector<Signal> out[2];
        // Each call sends the next stretch of the input through the same two rigs and appends
        // their left outputs. out[0] belongs to the corrected rig and out[1] to the plain one; the
        // second index is the part: before, during and after the move.
        const auto runBoth = [&] (int from, int to)
        {
            std::vector<Signal> part;
            for (const auto& s : in)
                part.push_back (slice (s, from, to));
            for (int k = 0; k < 2; ++k)
            {
                const auto y = (k == 0 ? pair.with : pair.without).run (part, block);
                out[k].push_back (y[0]);
            }
        };

        runBoth (0, moved);
        // Both rigs are moved, so what the move itself does to the sound is the same in each and
        // only the correction separates them.
        for (auto* rig : { &pair.with, &pair.without })
            rig->set (c.id, c.value);
        // Asked before another block runs: the answer must follow the parameters, not the audio.
        EXPECT_EQ (pair.with.processor.bandPhaseInUse().inUse, c.plays) << c.name;
        runBoth (moved, back);
        for (auto* rig : { &pair.with, &pair.without })
            rig->set (c.id, c.original);
        runBoth (back, length);

        EXPECT_NE (out[0][0], out[1][0]) << c.name << ": before the move";
        const auto& withMoved = out[0][1];
        const auto& withoutMoved = out[1][1];
        if (c.plays)
        {
            EXPECT_NE (lastDifference (withMoved, withoutMoved, 0, back - moved), -1) << c.name;
            // A difference somewhere in the last block shows that the correction lasted to the end
            // of the part; one that had faded out would stop differing at sample 383.
            EXPECT_GE (lastDifference (withMoved, withoutMoved, 0, back - moved), back - moved - block) << c.name << ": still plays";
        }
        else
        {
            // Faded out over 8 ms, not cut: it is still heard in the fade's second half.
            EXPECT_EQ (lastDifference (withMoved, withoutMoved, 0, back - moved), fade - 1) << c.name;
        }
        // Back where it was fitted, it plays again.
        EXPECT_GE (lastDifference (out[0][2], out[1][2], 0, length - back), length - back - block) << c.name << ": after the return";
    }
}

TEST (BandPhaseBlend, EachRateDesignsItsOwnAndAnInvalidSectionSilencesIt)
{
    // The top section lies below 0.45 of 48 kHz, above 0.45 of 44.1 kHz.
    const auto correction = correctionOf ({ { 21000.0, 1.0, Path::b }, { 400.0, 1.5, Path::a } }, 0.0f, false);
    const int length = 9600;
    const auto a = noise (length, 5);
    const std::vector<Signal> in{ a, delayed (a, 3) };

    struct Case
    {
        double rate;
        bool plays;
    };
    // 21000 Hz is under 0.45 of 48 kHz (21600) but over that of 44.1 kHz (19845). The last case
    // prepares again at the rate the rig already had, which must not lose the correction.
    for (const auto& c : { Case{ 96000.0, true }, Case{ 44100.0, false }, Case{ 48000.0, true } })
    {
        // Moved to the rate after the correction arrived, against one that arrived there.
        ProcessorRig moved (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
        moved.processor.applyAlignResult (0.0f, false, correction);
        // Leaves history in the rig. After the next prepare its output must equal that of a rig
        // that never played, so preparing has to clear the old state as well as redesign the
        // sections.
        moved.run (in);
        moved.processor.prepareToPlay (c.rate, 512);

        ProcessorRig there (c.rate, Set::stereo(), Set::disabled(), Set::stereo());
        there.processor.applyAlignResult (0.0f, false, correction);
        ProcessorRig none (c.rate, Set::stereo(), Set::disabled(), Set::stereo());
        none.processor.applyAlignResult (0.0f, false);

        EXPECT_EQ (moved.processor.bandPhaseInUse().inUse, c.plays) << c.rate;
        const auto out = moved.run (in)[0];
        EXPECT_EQ (out, there.run (in)[0]) << c.rate;
        // At 44.1 kHz the output must equal the one without a correction, although the 400 Hz
        // section alone would be valid there: one invalid section silences them all.
        EXPECT_EQ (out == none.run (in)[0], !c.plays) << c.rate;
    }
}

TEST (BandPhaseBlend, AlignsResultCarriesItsCorrectionToTheMessageThread)
{
    ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
    auto& p = rig.processor;
    const auto measured = sixSections (-2.25f, true);

    TorviAudioProcessorTestHook::postResult (p, "Delayed A by 2.25 ms", true, -2.25f, true, measured);
    // The result is posted, not applied on the spot, so messages are pumped until the processor is
    // idle again. The reads below would otherwise come too early.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return p.alignView().state == TorviAudioProcessor::alignIdle; },
                                    5000));
    const auto held = p.bandPhaseInUse();
    EXPECT_TRUE (held.inUse);
    // The count must match before the loop below uses it for both lists.
    ASSERT_EQ (held.correction.count, measured.count);
    for (int i = 0; i < measured.count; ++i)
    {
        EXPECT_EQ (held.correction.sections[(size_t) i].hz, measured.sections[(size_t) i].hz);
        EXPECT_EQ (held.correction.sections[(size_t) i].q, measured.sections[(size_t) i].q);
        EXPECT_EQ (held.correction.sections[(size_t) i].path, measured.sections[(size_t) i].path);
    }
    EXPECT_FLOAT_EQ (rig.get ("delayB"), -2.25f);

    // The next answer without a correction takes it away.
    TorviAudioProcessorTestHook::postResult (p, "Delayed B by 1.00 ms", true, 1.0f, false);
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return p.alignView().state == TorviAudioProcessor::alignIdle; },
                                    5000));
    // The old correction must be gone, not merely unused; otherwise moving the controls back to
    // its offset and polarity could bring it back.
    EXPECT_TRUE (p.bandPhaseInUse().correction.empty());
    EXPECT_FALSE (p.bandPhaseInUse().inUse);
}
