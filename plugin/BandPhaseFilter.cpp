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

/** N sections in a row over n samples, in direct form I in double precision: each section
    reads its input's last two samples and its own, which are the next section's input, so
    that N sections keep N + 1 signals' taps. An all-pass needs two products per sample,
    y = a2 (x - y2) + a1 (x1 - y1) + x2; here a1 y1 is taken apart, so that a section waits
    for its own last output only for one product and one sum, and sections further down
    run on while the next sample enters. The taps stay in registers for the whole block. */
template <int N>
void BandPhaseFilter::Chain::runSections (const Design::Stage* stages, Taps& taps, const float* in, double* out, int n) noexcept
{
    double z1[N + 1], z2[N + 1], a1[N], a2[N];
    for (int k = 0; k <= N; ++k)
    {
        z1[k] = taps[(size_t) k].z1;
        z2[k] = taps[(size_t) k].z2;
    }
    for (int k = 0; k < N; ++k)
    {
        a1[k] = stages[k].a1;
        a2[k] = stages[k].a2;
    }

    for (int i = 0; i < n; ++i)
    {
        double x = static_cast<double> (in[i]);
        for (int k = 0; k < N; ++k)
        {
            const double y = (a2[k] * (x - z2[k + 1]) + (a1[k] * z1[k] + z2[k])) - a1[k] * z1[k + 1];
            z2[k] = z1[k];
            z1[k] = x;
            x = y;
        }
        z2[N] = z1[N];
        z1[N] = x;
        out[i] = x;
    }

    for (int k = 0; k <= N; ++k)
        taps[(size_t) k] = { z1[k], z2[k] };
}

void BandPhaseFilter::Chain::run (const Design::Path& path, Taps& taps, const float* in, double* out, int n) noexcept
{
    const auto* stages = path.stages.data();
    switch (path.count)
    {
        case 1:
            return runSections<1> (stages, taps, in, out, n);
        case 2:
            return runSections<2> (stages, taps, in, out, n);
        case 3:
            return runSections<3> (stages, taps, in, out, n);
        case 4:
            return runSections<4> (stages, taps, in, out, n);
        case 5:
            return runSections<5> (stages, taps, in, out, n);
        case 6:
            return runSections<6> (stages, taps, in, out, n);
        default:
            std::copy (in, in + n, out);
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
    auto& newState = pathA ? now.tapsA : now.tapsB;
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
    const auto runOrCopy = [x, n] (const Design::Path& path, Chain::Taps& state, double* out)
    {
        if (path.count > 0)
            Chain::run (path, state, x, out, n);
        else
            std::copy (x, x + n, out);
    };
    runOrCopy (newPath, newState, y);
    runOrCopy (oldPath, pathA ? before.tapsA : before.tapsB, old);

    const int fadeSamples = juce::jmin (n, fadeLeft);
    for (int i = 0; i < fadeSamples; ++i)
        x[i] = static_cast<float> (old[i] + ramp[i] * (y[i] - old[i]));
    for (int i = fadeSamples; i < n; ++i)
        x[i] = static_cast<float> (y[i]);
}
