#include "plugin/AlignAnalysis.h"
#include "tests/helpers/KitRoom.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>

namespace room = corvane::kitroom;

namespace
{
const double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0, 88200.0 };
constexpr int pairsPerKind = 10;

room::KitPair pairOf (room::Kind kind, int i) { return room::session (kind, rates[i % (int) std::size (rates)], 100u + (std::uint32_t) i); }

// The kinds the analysis must master: nine in ten right, none wrong, whatever B's level.
const std::set<room::Kind> mastered{ room::Kind::snareTopBottom, room::Kind::snareTopBottomInBeat, room::Kind::snareOverheadBeat, room::Kind::overheadSnareBeat, room::Kind::snareOverheadAlone, room::Kind::bleedOnly, room::Kind::twoHits, room::Kind::farRoom };

AlignResult analyse (const room::KitPair& pair)
{
    const int length = juce::jmin ((int) pair.a.size(), AlignAnalysis::windowLength (pair.fs));
    return AlignAnalysis::analyse (pair.a.data(), pair.b.data(), length, pair.fs);
}
} // namespace

TEST (AlignOnAKit, SimulatedSessionsShowTheirTruth)
{
    // The simulator's own physics, before any analysis judges it: the direct sound of the
    // drum a close mic is on reaches it first, and a mic under the snare hears it inverted.
    const auto pair = room::session (room::Kind::snareTopBottom, 48000.0, 7);
    ASSERT_FALSE (pair.a.empty()) << "missing drum samples (Debian's hydrogen-drumkits)";
    EXPECT_GT (pair.truth.latestMs, pair.truth.earliestMs + 0.3);
    EXPECT_EQ (pair.truth.polarity, -1);

    // Moved by the truth and inverted, the bottom follows the top from the first hit's
    // rise until its bulk arrives; upright it does not.
    const auto lag = (int) std::round (pair.truth.earliestMs * 0.001 * pair.fs);
    size_t onset = 0;
    while (onset < pair.a.size() && std::abs (pair.a[onset]) < 0.05f)
        ++onset;
    ASSERT_LT (onset, pair.a.size());
    double inverted = 0.0, upright = 0.0, energyA = 0.0, energyB = 0.0;
    for (size_t i = onset > 8 ? onset - 8 : 0; i < onset + (size_t) ((pair.truth.latestMs - pair.truth.earliestMs) * 0.001 * pair.fs); ++i)
    {
        const double x = pair.a[i], y = pair.b[(size_t) ((long) i + lag)];
        inverted += x * -y;
        upright += x * y;
        energyA += x * x;
        energyB += y * y;
    }
    EXPECT_GT (inverted / std::sqrt (energyA * energyB), 0.3);
    EXPECT_LT (upright, 0.0);

    // Bleed at natural levels: the overhead hears the cymbal 10 to 20 dB above the snare,
    // the snare mic, its back to the hat, hears hat and cymbal far under it.
    const auto full = room::session (room::Kind::snareOverheadBeat, 48000.0, 8);
    ASSERT_EQ (full.parts.size(), 4u);
    for (const auto& part : full.parts)
    {
        if (juce::String (part.name) == "cymbal")
        {
            EXPECT_GT (part.atBDb, 8.0);
            EXPECT_LT (part.atBDb, 20.0);
        }
        if (juce::String (part.name) == "hat" || juce::String (part.name) == "cymbal")
        {
            EXPECT_LT (part.atADb, -10.0) << part.name;
        }
        std::cout << part.name << ": " << part.lagMs << " ms later at B, " << part.atADb << " dB at A, " << part.atBDb << " dB at B\n";
    }
}

TEST (AlignOnAKit, TableOfSessions)
{
    // Each kind of pair a drum session holds, judged as an engineer lines up mics on a kit:
    // the table prints what the analysis gets right, refuses and gets wrong, and holds the
    // kinds it must master.
    for (int k = 0; k < (int) room::Kind::kinds; ++k)
    {
        const auto kind = (room::Kind) k;
        int counts[3]{};
        for (int i = 0; i < pairsPerKind; ++i)
        {
            const auto pair = pairOf (kind, i);
            ASSERT_FALSE (pair.a.empty()) << "missing drum samples (Debian's hydrogen-drumkits)";
            const auto r = analyse (pair);
            const auto verdict = room::judge (pair.truth, r.ok, r.offsetMs, r.flip);
            ++counts[(int) verdict];
            if (verdict != room::Verdict::right)
                std::cout << "  " << pair.name << ": " << r.message << " (truth " << pair.truth.earliestMs << " to " << pair.truth.latestMs << " ms"
                          << (pair.truth.refuse ? ", refuse" : "") << "; coherence " << r.coherence << ", clarity " << r.peakRatio << ", rival " << r.rivalRatio << ")\n";
        }
        std::cout << room::nameOf (kind) << ": " << counts[0] << " right, " << counts[1] << " refused, " << counts[2] << " wrong of " << pairsPerKind << "\n";
        if (mastered.count (kind) > 0)
        {
            EXPECT_GE (counts[0], (pairsPerKind * 9 + 9) / 10) << room::nameOf (kind);
            EXPECT_EQ (counts[2], 0) << room::nameOf (kind);
        }
    }
}

TEST (AlignOnAKit, LevelOfB)
{
    // An answer is a matter of where B lies, never of how loud it was recorded: B from 30 dB
    // under to 20 dB over its level (where it still sounds). The table prints the pairs whose
    // answer moves by more than a sample or changes verdict or polarity, and holds the kinds
    // the analysis must master.
    int moved = 0, pairs = 0;
    for (int k = 0; k < (int) room::Kind::kinds; ++k)
        for (int i = 0; i < pairsPerKind; i += 3)
        {
            const auto kind = (room::Kind) k;
            const auto pair = pairOf (kind, i);
            ASSERT_FALSE (pair.a.empty()) << "missing drum samples (Debian's hydrogen-drumkits)";
            const auto reference = analyse (pair);
            ++pairs;
            for (const double db : { -30.0, -10.0, 20.0 })
            {
                auto scaled = pair;
                for (auto& v : scaled.b)
                    v *= static_cast<float> (std::pow (10.0, db / 20.0));
                if (!AlignAnalysis::SoundMeter::sounds (AlignAnalysis::bandRms (scaled.b.data(), (int) scaled.b.size(), scaled.fs)))
                    continue;
                const auto r = analyse (scaled);
                const bool same = r.ok == reference.ok && r.flip == reference.flip && std::abs (r.offsetMs - reference.offsetMs) * 0.001 * pair.fs <= 1.0;
                if (mastered.count (kind) > 0)
                {
                    EXPECT_TRUE (same) << pair.name << ", B " << db << " dB: " << r.message << " instead of " << reference.message;
                }
                if (!same)
                {
                    std::cout << "  " << pair.name << ", B " << db << " dB: " << r.message << " instead of " << reference.message << "\n";
                    ++moved;
                    break;
                }
            }
        }
    std::cout << moved << " of " << pairs << " pairs answer otherwise with B at another level\n";
}

TEST (AlignOnAKit, SteadySessionScanned)
{
    // Nine seconds of one session, windows half a window apart as the tool scans them: the
    // windows that are accepted keep one polarity and offsets within 0.1 ms of each other.
    // The table prints the sessions whose windows disagree and holds the kinds the analysis
    // must master.
    int unsteady = 0, sessions = 0;
    for (int k = 0; k < (int) room::Kind::kinds; ++k)
        for (int i = 0; i < 3; ++i)
        {
            const auto kind = (room::Kind) k;
            const auto pair = room::session (kind, rates[(k + i) % (int) std::size (rates)], 300u + (std::uint32_t) i, 9.0);
            ASSERT_FALSE (pair.a.empty()) << "missing drum samples (Debian's hydrogen-drumkits)";
            const int window = AlignAnalysis::windowLength (pair.fs);
            juce::Range<float> offsets;
            bool anyAccepted = false, flips[2]{};
            for (int start = 0; start + window <= (int) pair.a.size(); start += window / 2)
            {
                const auto r = AlignAnalysis::analyse (pair.a.data() + start, pair.b.data() + start, window, pair.fs);
                if (!r.ok)
                    continue;
                offsets = anyAccepted ? offsets.getUnionWith (r.offsetMs) : juce::Range<float> (r.offsetMs, r.offsetMs);
                anyAccepted = true;
                flips[r.flip ? 1 : 0] = true;
            }
            ++sessions;
            const bool steady = offsets.getLength() <= 0.1f && !(flips[0] && flips[1]);
            if (mastered.count (kind) > 0)
            {
                EXPECT_TRUE (steady) << pair.name << ": offsets " << offsets.getStart() << " to " << offsets.getEnd() << " ms";
            }
            if (!steady)
            {
                ++unsteady;
                std::cout << "  " << pair.name << ": offsets " << offsets.getStart() << " to " << offsets.getEnd() << " ms" << (flips[0] && flips[1] ? ", both polarities" : "") << "\n";
            }
        }
    std::cout << unsteady << " of " << sessions << " sessions answer otherwise from window to window\n";
}
