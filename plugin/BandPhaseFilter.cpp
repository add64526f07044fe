#include "plugin/BandPhaseFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
bool samePath (const BandPhaseFilter::Design::Path& x, const BandPhaseFilter::Design::Path& y) noexcept
{
    if (x.count != y.count)
        return false;
    for (int k = 0; k < x.count; ++k)
        if (x.stages[(size_t) k].a1 != y.stages[(size_t) k].a1 || x.stages[(size_t) k].a2 != y.stages[(size_t) k].a2)
            return false;
    return true;
}
} // namespace

bool BandPhaseFilter::Design::operator== (const Design& other) const noexcept
{
    return samePath (a, other.a) && samePath (b, other.b);
}

BandPhaseFilter::Design BandPhaseFilter::Design::of (const BandPhase& correction, double rate) noexcept
{
    Design d;
    if (!BandPhase::isValid (correction, rate))
        return d;

    for (int i = 0; i < correction.count; ++i)
    {
        const auto& section = correction.sections[(size_t) i];
        auto& path = section.path == BandPhase::Path::a ? d.a : d.b;
        path.stages[(size_t) path.count++] = BandPhase::design (section, rate);
    }
    return d;
}

//==============================================================================
void BandPhaseFilter::Chain::start (const Design& d) noexcept
{
    design = d;
    tapsA = {};
    tapsB = {};
}

namespace
{
// Two doubles in one register: A's sample and B's go through their sections side by side.
using Pair = double __attribute__ ((vector_size (16)));

/** N sections in a row over n samples, in direct form I in double precision: each section
    reads its input's last two samples and its own, which are the next section's input, so
    that N sections keep N + 1 signals' taps. An all-pass needs two products per sample,
    y = a2 (x - y2) + a1 (x1 - y1) + x2; here a1 y1 is taken apart, so that a section waits
    for its own last output only for one product and one sum, and sections further down
    run on while the next sample enters. The taps stay in registers for the whole block.
    Value is a double (one path) or a Pair (A and B at once); read gives input sample i,
    write takes output sample i. */
template <int N, typename Value, typename Read, typename Write>
void runSections (const Value* a1, const Value* a2, Value* z1, Value* z2, int n, Read read, Write write) noexcept
{
    Value c1[N], c2[N], t1[N + 1], t2[N + 1];
    for (int k = 0; k < N; ++k)
    {
        c1[k] = a1[k];
        c2[k] = a2[k];
    }
    for (int k = 0; k <= N; ++k)
    {
        t1[k] = z1[k];
        t2[k] = z2[k];
    }

    for (int i = 0; i < n; ++i)
    {
        Value x = read (i);
        for (int k = 0; k < N; ++k)
        {
            const Value y = (c2[k] * (x - t2[k + 1]) + (c1[k] * t1[k] + t2[k])) - c1[k] * t1[k + 1];
            t2[k] = t1[k];
            t1[k] = x;
            x = y;
        }
        t2[N] = t1[N];
        t1[N] = x;
        write (i, x);
    }

    for (int k = 0; k <= N; ++k)
    {
        z1[k] = t1[k];
        z2[k] = t2[k];
    }
}

// The longest run of sections over a block; A and B side by side never run more, since
// the two paths hold at most six between them.
constexpr int runLength = 3;

/** Up to runLength sections; none copies. */
template <typename Value, typename Read, typename Write>
void runAny (int count, const Value* a1, const Value* a2, Value* z1, Value* z2, int n, Read read, Write write) noexcept
{
    switch (count)
    {
        case 1:
            return runSections<1> (a1, a2, z1, z2, n, read, write);
        case 2:
            return runSections<2> (a1, a2, z1, z2, n, read, write);
        case 3:
            return runSections<3> (a1, a2, z1, z2, n, read, write);
        default:
            for (int i = 0; i < n; ++i)
                write (i, read (i));
    }
}

/** Coefficients and taps laid out for runSections. */
template <typename Value>
struct Lanes
{
    Value a1[runLength], a2[runLength], z1[runLength + 1], z2[runLength + 1];
};
} // namespace

void BandPhaseFilter::Chain::run (const float* a, const float* b, double* outA, double* outB, int n) noexcept
{
    const int paired = juce::jmin (design.a.count, design.b.count);

    // The sections A and B both have run side by side, on their first taps.
    if (paired > 0)
    {
        Lanes<Pair> both;
        for (int k = 0; k < paired; ++k)
        {
            both.a1[k] = Pair{ design.a.stages[(size_t) k].a1, design.b.stages[(size_t) k].a1 };
            both.a2[k] = Pair{ design.a.stages[(size_t) k].a2, design.b.stages[(size_t) k].a2 };
        }
        for (int k = 0; k <= paired; ++k)
        {
            both.z1[k] = Pair{ tapsA[(size_t) k].z1, tapsB[(size_t) k].z1 };
            both.z2[k] = Pair{ tapsA[(size_t) k].z2, tapsB[(size_t) k].z2 };
        }
        runAny (
            paired,
            both.a1,
            both.a2,
            both.z1,
            both.z2,
            n,
            [a, b] (int i)
            { return Pair{ static_cast<double> (a[i]), static_cast<double> (b[i]) }; },
            [outA, outB] (int i, Pair y)
            {
                outA[i] = y[0];
                outB[i] = y[1];
            });
        for (int k = 0; k <= paired; ++k)
        {
            tapsA[(size_t) k] = { both.z1[k][0], both.z2[k][0] };
            tapsB[(size_t) k] = { both.z1[k][1], both.z2[k][1] };
        }
    }

    // The rest of each path alone, on from the paired output or from the input, in runs of
    // at most three sections over the block: more would not keep their taps in registers.
    // Each run starts on a tap of its own, a copy of the last one's output tap.
    const auto rest = [paired, n] (const Design::Path& path, Taps& taps, const float* in, double* out)
    {
        int tap = paired > 0 ? paired + 1 : 0;
        bool fromInput = paired == 0;
        for (int first = paired; first < path.count || fromInput; first += runLength)
        {
            const int count = juce::jmin (runLength, path.count - first);
            Lanes<double> one;
            for (int k = 0; k < count; ++k)
            {
                one.a1[k] = path.stages[(size_t) (first + k)].a1;
                one.a2[k] = path.stages[(size_t) (first + k)].a2;
            }
            for (int k = 0; k <= count; ++k)
            {
                one.z1[k] = taps[(size_t) (tap + k)].z1;
                one.z2[k] = taps[(size_t) (tap + k)].z2;
            }
            const auto write = [out] (int i, double y)
            { out[i] = y; };
            const auto fromFloat = [in] (int i)
            { return static_cast<double> (in[i]); };
            const auto fromOutput = [out] (int i)
            { return out[i]; };
            if (fromInput)
                runAny (count, one.a1, one.a2, one.z1, one.z2, n, fromFloat, write);
            else
                runAny (count, one.a1, one.a2, one.z1, one.z2, n, fromOutput, write);
            for (int k = 0; k <= count; ++k)
                taps[(size_t) (tap + k)] = { one.z1[k], one.z2[k] };
            tap += count + 1;
            fromInput = false;
        }
    };
    rest (design.a, tapsA, a, outA);
    rest (design.b, tapsB, b, outB);
}

//==============================================================================
void BandPhaseFilter::prepare (double rate) noexcept
{
    fadeLength = juce::jmax (1, static_cast<int> (std::lround (fadeSeconds * rate)));
    fadeLeft = 0;
    for (auto& chain : chains)
        chain.start ({});
    wanted = {};
    takeAtOnce = true;
}

void BandPhaseFilter::setTarget (const Design& target) noexcept
{
    wanted = target;
    if (takeAtOnce)
    {
        chains[(size_t) live].start (target);
        takeAtOnce = false;
    }
}

void BandPhaseFilter::beginFade() noexcept
{
    live = 1 - live;
    chains[(size_t) live].start (wanted);
    fadeLeft = fadeLength;
}

void BandPhaseFilter::process (float* a, float* b, int n) noexcept
{
    for (int start = 0; start < n; start += maxBlock)
    {
        if (!fading() && wanted != chains[(size_t) live].design)
            beginFade();
        if (idle())
            return;
        processSlice (a + start, b + start, juce::jmin (maxBlock, n - start));
    }
}

void BandPhaseFilter::processSlice (float* a, float* b, int n) noexcept
{
    auto& now = chains[(size_t) live];
    now.run (a, b, work[0], work[1], n);

    if (!fading())
    {
        // A path without sections is left untouched.
        if (now.design.a.count > 0)
            std::transform (work[0], work[0] + n, a, [] (double y)
                            { return static_cast<float> (y); });
        if (now.design.b.count > 0)
            std::transform (work[1], work[1] + n, b, [] (double y)
                            { return static_cast<float> (y); });
        return;
    }

    // The same ramp for both paths: the new chain's share of each of the fade's samples,
    // short of 1 on the last one, after which the new chain plays alone. Either side of
    // the fade without sections on a path is the unfiltered signal.
    auto& before = chains[(size_t) (1 - live)];
    before.run (a, b, work[2], work[3], n);
    const int fadeSamples = juce::jmin (n, fadeLeft);
    const int done = fadeLength - fadeLeft;
    const auto mix = [&] (float* x, const double* y, const double* old, bool untouched)
    {
        if (untouched)
            return;
        for (int i = 0; i < fadeSamples; ++i)
        {
            const double share = static_cast<double> (done + i + 1) / static_cast<double> (fadeLength + 1);
            x[i] = static_cast<float> (old[i] + share * (y[i] - old[i]));
        }
        for (int i = fadeSamples; i < n; ++i)
            x[i] = static_cast<float> (y[i]);
    };
    mix (a, work[0], work[2], now.design.a.count == 0 && before.design.a.count == 0);
    mix (b, work[1], work[3], now.design.b.count == 0 && before.design.b.count == 0);
    fadeLeft -= fadeSamples;
}
