#include "plugin/AlignAnalysis.h"
#include "tests/helpers/KitRoom.h"
#include "tools/corvane/SignalKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace room = corvane::kitroom;
namespace kit = corvane::signals;
using Signal = std::vector<float>;

namespace
{
/** A burst of noise dying away with a 6 ms time constant over 40 ms, as a drum's attack
    reaches a close mic, added into x from start. */
void addBurst (Signal& x, size_t start, double fs, float gain, std::uint32_t take)
{
    const auto length = (size_t) (0.04 * fs);
    const auto noise = kit::whiteNoise (length, 0.3f, take);
    for (size_t i = 0; i < length && start + i < x.size(); ++i)
        x[start + i] += gain * noise[i] * (float) std::exp (-(double) i / (0.006 * fs));
}

AlignAnalysis::Onsets onsetsOf (const Signal& x, double fs) { return AlignAnalysis::onsets (x.data(), (int) x.size(), fs); }

AlignAnalysis::AttackFindings attacksOf (const Signal& a, const Signal& b, double fs)
{
    AlignAnalysis::Storage storage;
    return AlignAnalysis::attacks (a.data(), b.data(), (int) juce::jmin (a.size(), b.size()), fs, storage);
}

Signal scaledBy (Signal x, double db)
{
    for (auto& v : x)
        v *= (float) std::pow (10.0, db / 20.0);
    return x;
}

/** x later by whole samples, as long as x. */
Signal later (const Signal& x, int samples)
{
    Signal out (x.size());
    for (size_t i = (size_t) samples; i < x.size(); ++i)
        out[i] = x[i - (size_t) samples];
    return out;
}

/** A correlation curve over lags -searchLag ... searchLag, zero but for the given points. */
struct Point
{
    int lag;
    float value;
};
std::vector<float> curveOf (int searchLag, std::initializer_list<Point> points)
{
    std::vector<float> curve ((size_t) (2 * searchLag + 1), 0.0f);
    for (const auto& p : points)
        curve[(size_t) (p.lag + searchLag)] = p.value;
    return curve;
}

constexpr double fs48 = 48000.0;
constexpr int search48 = 200, correction48 = 100;
} // namespace

//==============================================================================
TEST (AlignStages, OnsetsFindEachAttackWhereItStartsAtEveryRate)
{
    const double starts[] = { 0.10, 0.33, 0.61, 0.87, 1.20 };
    for (const double fs : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        Signal x ((size_t) (1.5 * fs));
        for (size_t h = 0; h < std::size (starts); ++h)
            addBurst (x, (size_t) (starts[h] * fs), fs, 1.0f, 10u + (std::uint32_t) h);

        const auto found = onsetsOf (x, fs);
        ASSERT_EQ (found.hits.size(), std::size (starts)) << fs;
        for (size_t h = 0; h < std::size (starts); ++h)
        {
            EXPECT_NEAR (found.hits[h].at, starts[h] * fs, 0.001 * fs) << fs << " Hz, hit " << h;
            EXPECT_GT (found.hits[h].strength, 0.0) << fs << " Hz, hit " << h;
        }
    }
}

TEST (AlignStages, OnsetsCountOnlyAttacksThatStandOut)
{
    // The second burst is the first one's noise exactly, at a level under it: what decides
    // is the level alone. A tenth of the loudest step's energy is the floor.
    const double fs = 48000.0;
    const auto at = [&] (double seconds)
    { return (size_t) (seconds * fs); };
    struct Case
    {
        const char* name;
        double secondDb;
        double apartMs;
        size_t hits;
    };
    const Case cases[] = {
        { "5 dB under", -5.0, 300.0, 2 },
        { "15 dB under", -15.0, 300.0, 1 },
        { "equal, 60 ms apart", 0.0, 60.0, 2 },
        // Too close to be another hit, even where it rises louder over the first.
        { "6 dB louder, 20 ms apart", 6.0, 20.0, 1 },
    };
    for (const auto& c : cases)
    {
        Signal x (at (1.0));
        // Short clicks, so that 20 ms on the rise over the first still counts.
        const auto click = kit::whiteNoise (at (0.0005), 0.3f, 5u);
        const auto first = at (0.2), second = first + at (c.apartMs * 0.001);
        for (size_t i = 0; i < click.size(); ++i)
        {
            x[first + i] += click[i];
            x[second + i] += click[i] * (float) std::pow (10.0, c.secondDb / 20.0);
        }
        const auto found = onsetsOf (x, fs);
        ASSERT_EQ (found.hits.size(), c.hits) << c.name;
        EXPECT_NEAR (found.hits[0].at, (double) first, 0.001 * fs) << c.name;
        if (c.hits == 2)
        {
            EXPECT_NEAR (found.hits[1].at, (double) second, 0.001 * fs) << c.name;
        }
    }

    // Nothing rises in steady sound, and a DC offset is no sound at all.
    const auto n = (int) at (1.0);
    Signal sine ((size_t) n);
    for (int i = 0; i < n; ++i)
        sine[(size_t) i] = 0.3f * (float) std::sin (2.0 * room::pi * 220.0 * i / fs);
    const std::pair<const char*, Signal> steady[] = {
        { "DC offset", Signal ((size_t) n, 0.4f) },
        { "white noise", kit::whiteNoise ((size_t) n, 0.2f, 3u) },
        { "sine", sine },
    };
    for (const auto& [name, x] : steady)
    {
        const auto found = onsetsOf (x, fs);
        EXPECT_TRUE (found.hits.empty()) << name << ": " << found.hits.size() << " hits";
        EXPECT_EQ (found.prominence, 0.0) << name;
    }

    // Riding on a DC offset ten times their level, the same bursts are found where they are.
    Signal bursts ((size_t) n), onDc ((size_t) n);
    for (const double start : { 0.2, 0.5, 0.8 })
        addBurst (bursts, at (start), fs, 0.1f, 7u);
    for (size_t i = 0; i < bursts.size(); ++i)
        onDc[i] = bursts[i] + 0.3f;
    const auto clean = onsetsOf (bursts, fs), offset = onsetsOf (onDc, fs);
    ASSERT_EQ (clean.hits.size(), 3u);
    ASSERT_EQ (offset.hits.size(), 3u);
    for (size_t h = 0; h < 3; ++h)
        EXPECT_NEAR (offset.hits[h].at, clean.hits[h].at, 0.001 * fs) << h;
}

TEST (AlignStages, HitsStandFarOutOfSilenceButNotOutOfSteadyNoise)
{
    const double fs = 48000.0;
    Signal hits ((size_t) (2.0 * fs));
    for (int h = 0; h < 7; ++h)
        addBurst (hits, (size_t) ((0.1 + 0.27 * h) * fs), fs, 1.0f, 20u + (std::uint32_t) h);

    const auto withFloor = [&] (double rms, std::uint32_t take)
    {
        auto x = hits;
        const auto floor = kit::whiteNoise (x.size(), (float) rms, take);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += floor[i];
        return onsetsOf (x, fs);
    };
    const auto inSilence = withFloor (1.0e-5, 1u);        // a mic's own hiss, 80 dB under the hits
    const auto inNoise = withFloor (kit::rms (hits), 2u); // steady noise as loud as the hits
    ASSERT_EQ (inSilence.hits.size(), 7u);
    ASSERT_EQ (inNoise.hits.size(), 7u) << "the hits still rise out of the noise";
    EXPECT_GT (inSilence.prominence, 200.0);
    EXPECT_GT (inSilence.prominence, 1000.0 * inNoise.prominence) << inSilence.prominence << " against " << inNoise.prominence;
}

TEST (AlignStages, LooksCountIndependentHits)
{
    const auto hitsOf = [] (std::initializer_list<double> strengths)
    {
        std::vector<AlignAnalysis::Onset> hits;
        int at = 0;
        for (const auto s : strengths)
            hits.push_back ({ at += 4800, s });
        return hits;
    };
    const struct
    {
        std::vector<AlignAnalysis::Onset> hits;
        double looks;
    } cases[] = {
        { hitsOf ({}), 0.0 },
        { hitsOf ({ 0.7 }), 1.0 },
        { hitsOf ({ 0.3, 0.3, 0.3, 0.3 }), 4.0 },
        { hitsOf ({ 2.0, 1.0 }), 9.0 / 5.0 },
        { hitsOf ({ 1.0, 0.05, 0.05, 0.05 }), 1.15 * 1.15 / 1.0075 }, // one loud among faint echoes
    };
    for (const auto& c : cases)
        EXPECT_NEAR (AlignAnalysis::looks (c.hits), c.looks, 1e-12) << c.hits.size() << " hits";
}

//==============================================================================
TEST (AlignStages, PeakIsTheTallestMagnitudeWithItsSign)
{
    const struct
    {
        const char* name;
        std::vector<float> curve;
        int lag;
        float sign;
    } cases[] = {
        { "upside down beats upright", curveOf (search48, { { 7, -1.0f }, { -30, 0.6f } }), 7, -1.0f },
        { "upright beats upside down", curveOf (search48, { { 7, -0.6f }, { -30, 1.0f } }), -30, 1.0f },
        { "beyond the correction range", curveOf (search48, { { 150, 0.8f }, { 3, 0.5f } }), 150, 1.0f },
        { "a tie goes to the more negative lag", curveOf (search48, { { 15, 1.0f }, { -20, -1.0f } }), -20, -1.0f },
        { "a tie, the other way round", curveOf (search48, { { -15, 1.0f }, { 20, -1.0f } }), -15, 1.0f },
    };
    for (const auto& c : cases)
    {
        const auto p = AlignAnalysis::peakOf (c.curve, search48, correction48, fs48);
        EXPECT_EQ (p.lag, c.lag) << c.name;
        EXPECT_EQ (p.sign, c.sign) << c.name;
    }

    // Clarity over the correction range's lags only; the floor beyond the peak's lobe,
    // which is at least 0.1 ms (5 lags) either side of it.
    const auto two = curveOf (search48, { { 7, -1.0f }, { -30, 0.6f }, { 150, 0.4f } });
    const auto p = AlignAnalysis::peakOf (two, search48, correction48, fs48);
    EXPECT_NEAR (p.ratio, 1.0 / (1.6 / 201.0), 1e-4);
    EXPECT_NEAR (p.floorRatio, 1.0 / (2 * search48 - 1 - 11), 1e-6);
    EXPECT_NEAR (p.rivalRatio, 0.6, 1e-6);
    EXPECT_EQ (p.rivalLag, -30);
}

TEST (AlignStages, PeakIsRefinedBetweenSamplesByAParabola)
{
    // Samples of a parabola: the three around its top give its vertex exactly.
    const struct
    {
        double vertex;
        float sign;
        int lag;
    } cases[] = {
        { 12.3, 1.0f, 12 },
        { 12.3, -1.0f, 12 }, // the magnitudes decide, whatever the sign
        { -40.7, 1.0f, -41 },
        { 11.55, 1.0f, 12 },
        { 0.0, 1.0f, 0 },
    };
    for (const auto& c : cases)
    {
        std::vector<float> curve ((size_t) (2 * search48 + 1), 0.0f);
        for (int lag = juce::roundToInt (c.vertex) - 2; lag <= juce::roundToInt (c.vertex) + 2; ++lag)
            curve[(size_t) (lag + search48)] = c.sign * (float) (1.0 - 0.05 * (lag - c.vertex) * (lag - c.vertex));
        const auto p = AlignAnalysis::peakOf (curve, search48, correction48, fs48);
        EXPECT_EQ (p.lag, c.lag) << c.vertex;
        EXPECT_NEAR (p.lag + p.delta, c.vertex, 1e-5) << c.vertex;
        EXPECT_EQ (p.sign, c.sign) << c.vertex;
    }

    // At the search's edge there is no sample beyond to refine with.
    const auto edge = AlignAnalysis::peakOf (curveOf (search48, { { search48, 1.0f }, { search48 - 1, 0.9f } }), search48, correction48, fs48);
    EXPECT_EQ (edge.lag, search48);
    EXPECT_EQ (edge.delta, 0.0);
}

TEST (AlignStages, RivalLiesBeyondThePeaksOwnLobe)
{
    // A wide lobe, as a dark mic's: positive from -19 to 19 with a shoulder of its own at
    // 12, then a slightly negative stretch, then a second bump at 60 and a trough at -70.
    std::vector<float> curve ((size_t) (2 * search48 + 1), 0.0f);
    const auto set = [&] (int lag, double v)
    { curve[(size_t) (lag + search48)] = (float) v; };
    for (int lag = -19; lag <= 19; ++lag)
        set (lag, std::cos (room::pi * lag / 40.0) + (std::abs (lag - 12) < 4 ? 0.3 * (1.0 - std::abs (lag - 12) / 3.5) : 0.0));
    for (int lag = 20; lag < 55; ++lag)
        set (lag, -0.05);
    for (int lag = 55; lag <= 65; ++lag)
        set (lag, 0.5 * (1.0 - std::abs (lag - 60) / 6.0));
    for (int lag = -75; lag <= -65; ++lag)
        set (lag, -0.3 * (1.0 - std::abs (lag + 70) / 6.0));
    ASSERT_GT (curve[(size_t) (12 + search48)], curve[(size_t) (11 + search48)]) << "the shoulder is a local top";
    ASSERT_GT (curve[(size_t) (12 + search48)], 0.5f) << "and taller than the rival";

    auto p = AlignAnalysis::peakOf (curve, search48, correction48, fs48);
    EXPECT_EQ (p.lag, 0);
    EXPECT_NEAR (p.rivalRatio, 0.5, 1e-6);
    EXPECT_EQ (p.rivalLag, 60);

    // Upside down, a trough is as much a rival as a bump.
    for (int lag = -75; lag <= -65; ++lag)
        set (lag, -0.7 * (1.0 - std::abs (lag + 70) / 6.0));
    p = AlignAnalysis::peakOf (curve, search48, correction48, fs48);
    EXPECT_NEAR (p.rivalRatio, 0.7, 1e-6);
    EXPECT_EQ (p.rivalLag, -70);

    // Nothing beyond the lobe: no rival.
    const auto alone = AlignAnalysis::peakOf (curveOf (search48, { { 5, 1.0f } }), search48, correction48, fs48);
    EXPECT_EQ (alone.rivalRatio, 0.0);
    EXPECT_EQ (alone.floorRatio, 0.0);
}

TEST (AlignStages, PolarityIsThePeakOverTheSwingTheOtherWayNearIt)
{
    // Half a millisecond is 24 lags at 48 kHz.
    const struct
    {
        const char* name;
        std::vector<float> curve;
        double polarity;
    } cases[] = {
        { "the nearest swing counts", curveOf (search48, { { 7, -1.0f }, { 17, 0.4f }, { 9, 0.25f } }), 1.0 / 0.4 },
        { "a taller one beyond 0.5 ms does not", curveOf (search48, { { 7, -1.0f }, { 17, 0.4f }, { 37, 0.8f } }), 1.0 / 0.4 },
        { "within 0.5 ms before", curveOf (search48, { { 7, 1.0f }, { 7 - 24, -0.8f } }), 1.0 / 0.8 },
        { "the same sign is no swing", curveOf (search48, { { 7, 1.0f }, { 12, 0.9f } }), 1.0e6 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (AlignAnalysis::peakOf (c.curve, search48, correction48, fs48).polarity, c.polarity, 1e-6 * c.polarity) << c.name;
}

//==============================================================================
TEST (AlignStages, TheCloserMicIsTheReferenceInEitherOrder)
{
    struct Take
    {
        std::uint32_t take;
        double fs;
        bool snareStandsOut; // the snare mic's hits stand out more than the overhead's
    };
    // In takes 4 and 7 the overhead's cymbals stand out more than the snare mic's hits, so
    // the overhead is taken for the closer mic (in take 4 the answer is then 1.67 ms the
    // wrong way); whichever is taken, swapping the mics must swap the answer exactly.
    const Take takes[] = { { 0, 44100.0, true }, { 1, 48000.0, true }, { 2, 96000.0, true }, { 3, 192000.0, true }, { 4, 88200.0, false }, { 7, 96000.0, false } };
    for (const auto& t : takes)
    {
        const auto pair = room::session (room::Kind::snareOverheadBeat, t.fs, t.take);
        ASSERT_FALSE (pair.a.empty()) << "missing drum samples (Debian's hydrogen-drumkits)";
        const double truth = pair.truth.earliestMs * 0.001 * t.fs, tolerance = pair.truth.toleranceMs * 0.001 * t.fs;
        ASSERT_GT (truth, 2.0 * tolerance) << "the overhead is clearly later";

        const auto snareFirst = attacksOf (pair.a, pair.b, t.fs);
        const auto overheadFirst = attacksOf (pair.b, pair.a, t.fs);
        EXPECT_NE (snareFirst.referenceIsA, overheadFirst.referenceIsA) << pair.name;
        EXPECT_EQ (snareFirst.peak.lag, -overheadFirst.peak.lag) << pair.name;
        EXPECT_NEAR (snareFirst.peak.delta, -overheadFirst.peak.delta, 1e-3) << pair.name;
        EXPECT_EQ (snareFirst.peak.sign, overheadFirst.peak.sign) << pair.name;
        EXPECT_EQ (snareFirst.usable, overheadFirst.usable) << pair.name;
        if (!t.snareStandsOut)
            continue;
        EXPECT_TRUE (snareFirst.referenceIsA) << pair.name;
        EXPECT_TRUE (snareFirst.usable) << pair.name;
        EXPECT_NEAR (snareFirst.peak.lag + snareFirst.peak.delta, truth, tolerance) << pair.name;
    }
}

TEST (AlignStages, ALaterMicDarkAboveTwoKilohertzIsNotUsable)
{
    const double fs = 48000.0;
    const auto pair = room::session (room::Kind::snareOverheadAlone, fs, 6u);
    ASSERT_FALSE (pair.a.empty()) << "missing drum samples (Debian's hydrogen-drumkits)";
    const int delay = 96; // 2 ms
    const auto hiss = kit::whiteNoise (pair.a.size(), (float) (1.0e-4 * kit::rms (pair.a)), 9u);
    const auto withHiss = [&] (Signal x)
    {
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += hiss[i];
        return x;
    };

    const auto bright = attacksOf (pair.a, withHiss (later (pair.a, delay)), fs);
    EXPECT_TRUE (bright.usable);
    EXPECT_EQ (bright.peak.lag, delay);
    EXPECT_EQ (bright.peak.sign, 1.0f);
    EXPECT_NEAR (bright.highShareA, bright.highShareB, 0.05 * bright.highShareA);

    const auto dark = attacksOf (pair.a, withHiss (later (room::lowPass (pair.a, fs, 300.0), delay)), fs);
    EXPECT_FALSE (dark.usable) << "share above 2 kHz " << dark.highShareB << " against " << dark.highShareA;
    EXPECT_LT (dark.highShareB, 0.1 * dark.highShareA);

    // Dark but earlier, it does not matter: the later mic carries its attack.
    const auto darkEarlier = attacksOf (room::lowPass (pair.a, fs, 300.0), withHiss (later (pair.a, delay)), fs);
    EXPECT_TRUE (darkEarlier.usable) << "lag " << darkEarlier.peak.lag;
    EXPECT_GT (darkEarlier.peak.lag, 0);
    EXPECT_LT (darkEarlier.highShareA, 0.1 * darkEarlier.highShareB);
}

TEST (AlignStages, OneHitLooksOnce)
{
    // One snare hit, heard by a close mic and an overhead in one room.
    const double fs = 48000.0;
    room::Random random (11u);
    const auto& drums = room::kits()[0];
    const room::Vec snareAt{ 2.0, 2.0, 0.65 };
    const auto source = room::drum (room::snare, room::sample (drums.snare, fs), snareAt, fs, random, 0.0005);
    ASSERT_FALSE (source.front.empty()) << "missing drum samples (Debian's hydrogen-drumkits)";
    room::Mic close, overhead;
    close.at = snareAt + room::Vec{ -0.1, 0.0, 0.05 };
    close.aim = room::unit (snareAt - close.at);
    overhead.at = snareAt + room::Vec{ 0.0, 0.2, 1.0 };
    room::Room space;
    const auto samples = (size_t) (1.5 * fs);
    const std::vector<room::Hit> once{ { (size_t) (0.4 * fs), 1.0f } };
    const auto a = room::plus (room::play (room::record (source, close, space, fs), once, samples), room::noise (samples, 1.0e-5, 1u), 1.0);
    const auto b = room::plus (room::play (room::record (source, overhead, space, fs), once, samples), room::noise (samples, 1.0e-5, 2u), 1.0);

    const auto found = attacksOf (a, b, fs);
    EXPECT_TRUE (found.referenceIsA);
    EXPECT_NEAR (found.looks, 1.0, 0.1);
    EXPECT_LT (found.looks, 1.5) << "too few to answer";
    const double truth = (room::arrival (snareAt, overhead) - room::arrival (snareAt, close)) * fs;
    EXPECT_NEAR (found.peak.lag + found.peak.delta, truth, 0.25 * 0.001 * fs);
}

TEST (AlignStages, BsLevelMovesNoAttackAnswer)
{
    for (const auto kind : { room::Kind::snareOverheadBeat, room::Kind::snareTopBottomInBeat, room::Kind::tomOverheadFills })
    {
        const auto pair = room::session (kind, 48000.0, 7u);
        ASSERT_FALSE (pair.a.empty()) << "missing drum samples (Debian's hydrogen-drumkits)";
        const auto asRecorded = attacksOf (pair.a, pair.b, pair.fs);
        ASSERT_TRUE (asRecorded.usable) << pair.name;
        for (const double db : { -30.0, 20.0 })
        {
            const auto moved = attacksOf (pair.a, scaledBy (pair.b, db), pair.fs);
            const auto what = pair.name + ", B " + juce::String (db) + " dB";
            EXPECT_EQ (moved.usable, asRecorded.usable) << what;
            EXPECT_EQ (moved.referenceIsA, asRecorded.referenceIsA) << what;
            EXPECT_EQ (moved.peak.lag, asRecorded.peak.lag) << what;
            EXPECT_EQ (moved.peak.sign, asRecorded.peak.sign) << what;
            EXPECT_NEAR (moved.peak.delta, asRecorded.peak.delta, 0.01) << what;
            EXPECT_NEAR (moved.coherence, asRecorded.coherence, 0.01) << what;
        }
    }
}

//==============================================================================
namespace
{
/** Findings whose whole window would answer B 0.5 ms early, flipped, with confidence high;
    the attack's own peak lies 10 samples (0.21 ms) late, upright. */
AlignAnalysis::Findings attackFindings (double coherence, double looks, double ratio, double rivalRatio)
{
    AlignAnalysis::Findings found;
    found.rmsA = found.rmsB = 0.1;
    found.coherence = 0.9;
    found.ratio = 50.0;
    found.peakLag = found.lag = -24;
    found.sign = -1.0f;
    auto& at = found.attack;
    at.usable = true;
    at.percussive = true;
    at.coherence = coherence;
    at.looks = looks;
    at.peak.ratio = ratio;
    at.peak.lag = 10;
    at.peak.sign = 1.0f;
    at.peak.rivalRatio = rivalRatio;
    at.peak.rivalLag = 10 - 96; // 2 ms earlier as a lag, so 2 ms later as B's offset
    at.peak.floorRatio = 0.1;
    at.peak.polarity = 3.0;
    return found;
}

const juce::String unclear = "No clear match found. Try a section with sharper hits.";
const juce::String byTheWholeWindow = "Delayed B by 0.50 ms, flipped B polarity (confidence high)";
} // namespace

TEST (AlignStages, AttackVerdictWalksItsGatesInOrder)
{
    struct Case
    {
        double coherence, looks, ratio, rivalRatio;
        const char* decidedBy;
        juce::String message;
    };
    // Each refusal with every later test failing too: the first decides.
    const Case cases[] = {
        { 0.199, 1.0, 2.0, 0.99, "relatedness", unclear },
        { 0.2, 1.49, 2.0, 0.99, "looks", unclear },
        { 0.2, 1.5, 4.49, 0.99, "clarity", unclear },
        { 0.2, 1.5, 3.0, 0.0, "clarity", unclear }, // clear enough for the whole window, not for hits
        { 0.2, 1.5, 4.5, 0.911, "rival", unclear },
        // The rival counts when the peak stands less than 0.9 floors (here 0.09) above it.
        { 0.2, 1.5, 4.5, 0.909, "", "Delayed A by 0.21 ms (confidence medium)" },
        { 0.2, 1.5, 4.5, 0.0, "", "Delayed A by 0.21 ms (confidence medium)" },
        { 0.499, 9.0, 50.0, 0.0, "", "Delayed A by 0.21 ms (confidence medium)" },
        { 0.5, 9.0, 7.99, 0.0, "", "Delayed A by 0.21 ms (confidence medium)" },
        { 0.5, 9.0, 8.0, 0.0, "", "Delayed A by 0.21 ms (confidence high)" },
    };
    const char* gates[] = { "relatedness", "looks", "clarity", "rival", "" };
    for (const auto& c : cases)
    {
        const auto r = AlignAnalysis::conclude (attackFindings (c.coherence, c.looks, c.ratio, c.rivalRatio), fs48);
        const auto what = juce::String (c.coherence) + " " + juce::String (c.looks) + " " + juce::String (c.ratio) + " " + juce::String (c.rivalRatio);
        const bool accepted = juce::String (c.decidedBy).isEmpty();
        EXPECT_EQ (r.ok, accepted) << what;
        EXPECT_EQ (r.decidedBy, juce::String (c.decidedBy)) << what;
        EXPECT_EQ (r.message, c.message) << what;
        EXPECT_EQ (r.coherence, c.coherence) << what;
        EXPECT_EQ (r.peakRatio, c.ratio) << what;

        // Every test up to the deciding one has its margin, measure over threshold; none after.
        int reached = 0;
        while (juce::String (gates[reached]) != juce::String (c.decidedBy))
            ++reached;
        const auto& m = r.margins;
        EXPECT_DOUBLE_EQ (m.relatedness, c.coherence / 0.2) << what;
        EXPECT_EQ (m.looks, reached >= 1 ? c.looks / 1.5 : 0.0) << what;
        EXPECT_EQ (m.clarity, reached >= 2 ? c.ratio / 4.5 : 0.0) << what;
        if (reached >= 3 && c.rivalRatio > 0.0)
        {
            EXPECT_NEAR (m.rival, (1.0 - c.rivalRatio) / (0.9 * 0.1), 1e-6) << what;
        }
        else if (reached < 3)
        {
            EXPECT_EQ (m.rival, 0.0) << what;
        }
        EXPECT_EQ (m.polarity, accepted ? 3.0 : 0.0) << what;

        // The rival is reported once weighed, where it lies as B's offset from the answer's.
        EXPECT_EQ (r.rivalRatio, reached >= 3 ? c.rivalRatio : 0.0) << what;
        EXPECT_EQ (r.rivalMs, reached >= 3 && c.rivalRatio > 0.0 ? 2.0f : 0.0f) << what;

        // An answer is the attack's, not the whole window's.
        if (accepted)
        {
            EXPECT_NEAR (r.offsetMs, -10.0 / 48.0, 1e-6) << what;
            EXPECT_FALSE (r.flip) << what;
        }
    }
}

TEST (AlignStages, RefusedNotesFallBackToTheWholeWindowRefusedHitsDoNot)
{
    struct Case
    {
        const char* name;
        bool usable, percussive;
        double attackRatio;
        int attackLag;
        double wholeCoherence;
        bool ok;
        const char* decidedBy;
        juce::String message;
        bool wholeWindow; // whose verdict it is
    };
    const juce::String byAttacks = "Delayed A by 0.21 ms (confidence high)";
    const juce::String outOfRange = "Offset is beyond +/-10 ms, so Corvane can't correct it. (B is 12.5 ms late)";
    const Case cases[] = {
        { "hits, refused", true, true, 3.0, 10, 0.9, false, "clarity", unclear, false },
        { "notes, refused: the whole window answers", true, false, 3.0, 10, 0.9, true, "", byTheWholeWindow, true },
        { "notes, refused, and the whole window refuses too", true, false, 3.0, 10, 0.1, false, "relatedness", unclear, true },
        { "notes, accepted", true, false, 50.0, 10, 0.9, true, "", byAttacks, false },
        // Out of range is an answer, not a refusal: the whole window is not asked.
        { "notes, beyond the range", true, false, 50.0, 600, 0.9, false, "", outOfRange, false },
        { "not usable: the whole window decides", false, true, 50.0, 10, 0.9, true, "", byTheWholeWindow, true },
    };
    for (const auto& c : cases)
    {
        auto found = attackFindings (0.9, 9.0, c.attackRatio, 0.0);
        found.attack.usable = c.usable;
        found.attack.percussive = c.percussive;
        found.attack.peak.lag = c.attackLag;
        found.coherence = c.wholeCoherence;
        const auto r = AlignAnalysis::conclude (found, fs48);
        EXPECT_EQ (r.ok, c.ok) << c.name;
        EXPECT_EQ (r.decidedBy, juce::String (c.decidedBy)) << c.name;
        EXPECT_EQ (r.message, c.message) << c.name;
        EXPECT_EQ (r.coherence, c.wholeWindow ? c.wholeCoherence : 0.9) << c.name;
        EXPECT_EQ (r.peakRatio, c.wholeWindow ? 50.0 : c.attackRatio) << c.name;
    }
}
