/*
 * Serves two microphone signals in spans of any length, from a pair in memory or straight from
 * files. The base class's read cuts a looping request into spans that stay inside the length, and
 * each source's readSpan fills them, mixing A by one shared rule so that both sources agree. The
 * file source also has a second path, readBuses, which hands over unmixed channels with B moved
 * and does not loop. Both paths use the same scratch buffers, so calls on one source must not
 * overlap.
 */
#include "tools/corvane/MicSource.h"

#include "tools/corvane/InputFiles.h"

#include <algorithm>

namespace corvane
{
namespace
{
    /** A as the capture takes it: the average of a stereo track beside a side chain, the
        left channel otherwise. */
    void mixA (const float* left, const float* right, bool average, float* a, int n)
    {
        // Halving the sum keeps identical channels at their own level: 0.8 and 0.4 give 0.6.
        for (int i = 0; i < n; ++i)
            a[i] = average ? (left[i] + right[i]) * 0.5f : left[i];
    }
} // namespace

// With a length of 10, start 8 and count 15 become spans of 2, 10 and 3 samples, the last two from
// position 0. The length must be above zero, as start is taken modulo it, and start must not be
// negative.
juce::Result MicSource::read (juce::int64 start, int count, float* a, float* b)
{
    const auto total = length();
    auto position = start % total;
    for (int done = 0; done < count;)
    {
        const auto n = static_cast<int> (std::min<juce::int64> (count - done, total - position));
        if (auto r = readSpan (position, n, a + done, b + done); r.failed())
            return r;
        done += n;
        position = 0;
    }
    return juce::Result::ok();
}

// Without a side chain b takes the track's right channel; a mono track would give its one channel
// to both.
juce::Result PairSource::readSpan (juce::int64 position64, int n, float* a, float* b)
{
    // A pair in memory is counted in int.
    const auto position = static_cast<int> (position64);
    const bool sideChain = pair.sideChain.getNumChannels() > 0;
    const bool stereoTrack = pair.track.getNumChannels() > 1;
    const float* left = pair.track.getReadPointer (0, position);
    const float* right = pair.track.getReadPointer (stereoTrack ? 1 : 0, position);
    mixA (left, right, sideChain && stereoTrack, a, n);
    std::copy_n (sideChain ? pair.sideChain.getReadPointer (0, position) : right, n, b);
    return juce::Result::ok();
}

juce::Result FileSource::open (const juce::String& pathA, const juce::String& pathB, std::unique_ptr<FileSource>& into)
{
    std::unique_ptr<juce::AudioFormatReader> a, b;
    if (auto r = openMicFile (pathA, a); r.failed())
        return r;
    if (pathB.isNotEmpty())
        if (auto r = openMicFile (pathB, b); r.failed())
            return r;
    // A rate of 0 stands in when there is no B; the empty pathB is what tells the check so.
    if (auto r = checkPairing (static_cast<int> (a->numChannels), a->sampleRate, pathA, b != nullptr ? b->sampleRate : 0.0, pathB); r.failed())
        return r;

    into.reset (new FileSource (std::move (a), std::move (b), pathA, pathB));
    return juce::Result::ok();
}

// The total is taken from the members, because the parameters have been moved from by then; the
// readers must stay declared before it.
FileSource::FileSource (std::unique_ptr<juce::AudioFormatReader> a, std::unique_ptr<juce::AudioFormatReader> b, const juce::String& pathA, const juce::String& pathB)
    : readerA (std::move (a))
    , readerB (std::move (b))
    , nameA (pathA)
    , nameB (pathB)
    , total (juce::jmax (readerA->lengthInSamples, readerB != nullptr ? readerB->lengthInSamples : juce::int64 (0)))
{
}

MicPair FileSource::shape() const
{
    MicPair pair;
    pair.track.setSize (static_cast<int> (readerA->numChannels), 0);
    pair.sideChain.setSize (readerB != nullptr ? static_cast<int> (readerB->numChannels) : 0, 0);
    pair.sampleRate = sampleRate();
    pair.lengthOfA = static_cast<int> (lengthOfA());
    return pair;
}

juce::Result FileSource::readBuses (juce::int64 position, int n, juce::AudioBuffer<float>& inputs, juce::int64 delayOfB)
{
    // The readers give silence past a file's end, as the pair's padding does, and before
    // its start.
    const auto channelsOfA = static_cast<int> (readerA->numChannels);
    if (!readerA->read (inputs.getArrayOfWritePointers(), channelsOfA, position, n))
        return cutShortFailure (nameA, readerA->lengthInSamples);
    // A positive delay makes B later: at position 0 with a delay of 100, B's first 100 samples are
    // silence and its own sample 0 follows.
    const auto positionOfB = position - delayOfB;
    if (readerB != nullptr && !readerB->read (inputs.getArrayOfWritePointers() + channelsOfA, static_cast<int> (readerB->numChannels), positionOfB, n))
        return cutShortFailure (nameB, readerB->lengthInSamples);
    if (readerB == nullptr && delayOfB != 0)
    {
        // B is A's right channel: read again where B is moved to.
        const auto size = static_cast<size_t> (n);
        left.resize (juce::jmax (left.size(), size));
        right.resize (juce::jmax (right.size(), size));
        float* const channels[] = { left.data(), right.data() };
        if (!readerA->read (channels, 2, positionOfB, n))
            return cutShortFailure (nameA, readerA->lengthInSamples);
        std::copy_n (right.data(), n, inputs.getWritePointer (1));
    }
    return juce::Result::ok();
}

juce::Result FileSource::readSpan (juce::int64 position, int n, float* a, float* b)
{
    const auto lastEnd = lastPosition + static_cast<juce::int64> (lastA.size());
    // Just an overlap at the start of the request is reused. After a span of 1000 from 0, a
    // request for 1000 from 500 copies 500 and reads 500 from position 1000.
    const int kept = position >= lastPosition && position < lastEnd ? static_cast<int> (std::min<juce::int64> (n, lastEnd - position)) : 0;
    if (kept > 0)
    {
        std::copy_n (lastA.data() + (position - lastPosition), kept, a);
        std::copy_n (lastB.data() + (position - lastPosition), kept, b);
    }
    if (auto r = readFiles (position + kept, n - kept, a + kept, b + kept); r.failed())
    {
        // Emptied, the last span ends where it starts, so the next call finds no overlap and goes
        // to the files.
        lastA.clear();
        lastB.clear();
        return r;
    }

    lastA.assign (a, a + n);
    lastB.assign (b, b + n);
    lastPosition = position;
    return juce::Result::ok();
}

juce::Result FileSource::readFiles (juce::int64 position, int n, float* a, float* b)
{
    if (n == 0)
        return juce::Result::ok();

    const auto size = static_cast<size_t> (n);
    left.resize (juce::jmax (left.size(), size));
    right.resize (juce::jmax (right.size(), size));

    // The readers give silence past a file's end, as the pair's padding does.
    const bool stereoTrack = readerA->numChannels > 1;
    float* const trackChannels[] = { left.data(), right.data() };
    if (!readerA->read (trackChannels, stereoTrack ? 2 : 1, position, n))
        return juce::Result::fail (nameA + " could not be read to its end");

    if (readerB != nullptr)
    {
        float* const sideChannels[] = { b };
        if (!readerB->read (sideChannels, 1, position, n))
            return juce::Result::fail (nameB + " could not be read to its end");
    }
    else
    {
        // Opening without B requires a stereo A, so the right channel was filled by the read
        // above.
        std::copy_n (right.data(), n, b);
    }
    mixA (left.data(), right.data(), readerB != nullptr && stereoTrack, a, n);
    return juce::Result::ok();
}
} // namespace corvane
