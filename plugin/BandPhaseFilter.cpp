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
    stateA = {};
    stateB = {};
}

void BandPhaseFilter::Chain::run (const Design::Path& path, std::array<State, BandPhase::maxSections>& state, const float* in, double* out, int n) noexcept
{
    // Transposed direct form II: its two states hold sums of the same size as the signal,
    // so that double precision keeps the low sections exact. b = (a2, a1, 1).
    for (int k = 0; k < path.count; ++k)
    {
        const double a1 = path.stages[(size_t) k].a1, a2 = path.stages[(size_t) k].a2;
        double s1 = state[(size_t) k].s1, s2 = state[(size_t) k].s2;
        for (int i = 0; i < n; ++i)
        {
            const double x = k == 0 ? static_cast<double> (in[i]) : out[i];
            const double y = a2 * x + s1;
            s1 = a1 * (x - y) + s2;
            s2 = x - a2 * y;
            out[i] = y;
        }
        state[(size_t) k] = { s1, s2 };
    }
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
    // The same ramp for both paths: the new chain's share of each of the fade's samples,
    // short of 1 on the last one, after which the new chain plays alone.
    double ramp[maxBlock];
    const int fadeSamples = juce::jmin (n, fadeLeft);
    const int done = fadeLength - fadeLeft;
    for (int i = 0; i < fadeSamples; ++i)
        ramp[i] = static_cast<double> (done + i + 1) / static_cast<double> (fadeLength + 1);

    processPath (a, true, ramp, n);
    processPath (b, false, ramp, n);
    fadeLeft -= fadeSamples;
}

void BandPhaseFilter::processPath (float* x, bool pathA, const double* ramp, int n) noexcept
{
    auto& now = chains[(size_t) live];
    const auto& newPath = pathA ? now.design.a : now.design.b;
    auto& newState = pathA ? now.stateA : now.stateB;
    double* y = work[0];

    if (!fading())
    {
        if (newPath.count == 0)
            return;
        Chain::run (newPath, newState, x, y, n);
        for (int i = 0; i < n; ++i)
            x[i] = static_cast<float> (y[i]);
        return;
    }

    auto& before = chains[(size_t) (1 - live)];
    const auto& oldPath = pathA ? before.design.a : before.design.b;
    if (newPath.count == 0 && oldPath.count == 0)
        return;

    // Either side of the fade without sections on this path is the unfiltered signal.
    double* old = work[1];
    const auto runOrCopy = [x, n] (const Design::Path& path, std::array<Chain::State, BandPhase::maxSections>& state, double* out)
    {
        if (path.count > 0)
            Chain::run (path, state, x, out, n);
        else
            std::copy (x, x + n, out);
    };
    runOrCopy (newPath, newState, y);
    runOrCopy (oldPath, pathA ? before.stateA : before.stateB, old);

    const int fadeSamples = juce::jmin (n, fadeLeft);
    for (int i = 0; i < fadeSamples; ++i)
        x[i] = static_cast<float> (old[i] + ramp[i] * (y[i] - old[i]));
    for (int i = fadeSamples; i < n; ++i)
        x[i] = static_cast<float> (y[i]);
}
