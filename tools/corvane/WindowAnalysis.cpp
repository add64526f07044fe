#include "tools/corvane/WindowAnalysis.h"

#include <cmath>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace corvane
{
namespace
{
    using Processor = TorviAudioProcessor;

    // Each thread holds its windows and an analysis' storage: about 5 MB at 48 kHz, 21 MB
    // from 192 kHz up.
    constexpr unsigned maxThreads = 8;

    /** Hands out the windows in order and reads each for the thread that takes it: the
        readers serve one caller at a time, the analyses run side by side. */
    class WindowQueue final
    {
    public:
        WindowQueue (MicSource& sourceToRead, const std::vector<juce::int64>& windowStarts, int windowLength)
            : source (sourceToRead)
            , starts (windowStarts)
            , length (windowLength)
        {
        }

        /** Reads the next window into a and b and gives its index; false when none is left
            or the search has stopped. */
        bool next (float* a, float* b, size_t& index)
        {
            const std::lock_guard guard (lock);
            if (stopped || taken == starts.size())
                return false;
            index = taken++;
            if (auto r = source.read (starts[index], length, a, b); r.failed())
            {
                stop (r, nullptr);
                return false;
            }
            return true;
        }

        /** Stops the search for a failure; the first one is kept. */
        void fail (std::exception_ptr error)
        {
            const std::lock_guard guard (lock);
            stop (juce::Result::ok(), std::move (error));
        }

        /** After every thread has finished: the first failure, thrown again if it was an
            exception. */
        juce::Result outcome() const
        {
            if (exception != nullptr)
                std::rethrow_exception (exception);
            return status;
        }

    private:
        void stop (const juce::Result& failure, std::exception_ptr error)
        {
            if (!stopped)
            {
                status = failure;
                exception = std::move (error);
            }
            stopped = true;
        }

        MicSource& source;
        const std::vector<juce::int64>& starts;
        const int length;
        std::mutex lock;
        size_t taken = 0;
        bool stopped = false;
        juce::Result status = juce::Result::ok();
        std::exception_ptr exception;
    };

    /** What the threads hand back. A sentence is copied into storage reserved before the
        analyses start: kept in the analysing thread's own heap, between the transform's
        large scratch blocks, each would keep the next block from reusing the space, and the
        heap would grow by about half a megabyte a window. */
    struct Handover
    {
        std::vector<AlignResult> results;
        std::vector<std::string> sentences;

        explicit Handover (size_t windows)
            : results (windows)
            , sentences (windows)
        {
            for (auto& sentence : sentences)
                sentence.reserve (256);
        }

        void put (size_t index, AlignResult result)
        {
            sentences[index].assign (result.message.toRawUTF8());
            result.message = {};
            results[index] = result;
        }
    };

    void analyseFromQueue (WindowQueue& queue, int length, double sampleRate, const AlignRange& range, AlignAnalysis::Storage& storage, Handover& handover)
    {
        try
        {
            std::vector<float> a (static_cast<size_t> (length)), b (static_cast<size_t> (length));
            size_t index = 0;
            while (queue.next (a.data(), b.data(), index))
            {
                // As the processor's capture cleans its inputs.
                Processor::sanitiseSource (a.data(), a.data(), length);
                Processor::sanitiseSource (b.data(), b.data(), length);
                handover.put (index, AlignAnalysis::analyse (a.data(), b.data(), length, sampleRate, storage, range));
            }
        }
        catch (...)
        {
            queue.fail (std::current_exception());
        }
    }
} // namespace

int alignWindowLength (double sampleRate)
{
    return AlignAnalysis::windowLength (sampleRate);
}

int alignWindowStartDecimals (double sampleRate)
{
    const double step = (alignWindowLength (sampleRate) / 2) / sampleRate;
    constexpr int most = 3;
    for (int decimals = 1; decimals < most; ++decimals)
    {
        const double scaled = step * std::pow (10.0, decimals);
        if (std::abs (scaled - std::round (scaled)) < 1.0e-9 * scaled)
            return decimals;
    }
    return most;
}

std::vector<juce::int64> alignWindowStarts (juce::int64 length, double sampleRate)
{
    const juce::int64 window = alignWindowLength (sampleRate);
    const auto hop = window / 2;
    std::vector<juce::int64> starts{ 0 };
    for (auto start = hop; start + window <= length; start += hop)
        starts.push_back (start);
    return starts;
}

juce::Result analyseWindows (MicSource& source, const std::vector<juce::int64>& starts, const AlignRange& range, std::vector<AlignResult>& results)
{
    const int length = alignWindowLength (source.sampleRate());
    Handover handover (starts.size());
    WindowQueue queue (source, starts, length);

    const double rate = source.sampleRate();
    const auto threads = juce::jlimit<size_t> (1, juce::jmin<size_t> (maxThreads, starts.size()), std::thread::hardware_concurrency());

    // Every thread's storage is built here, one after the other, before any thread starts:
    // the transform's plans are made one at a time, and memory that is short is found
    // before the work begins.
    std::vector<AlignAnalysis::Storage> storages (threads);
    for (auto& storage : storages)
        storage.prepare (length, rate, range);

    std::vector<std::thread> helpers;
    for (size_t i = 1; i < threads; ++i)
    {
        // A thread the system will not start leaves the work to the others.
        try
        {
            helpers.emplace_back ([&, i]
                                  { analyseFromQueue (queue, length, rate, range, storages[i], handover); });
        }
        catch (const std::system_error&)
        {
            break;
        }
    }
    analyseFromQueue (queue, length, rate, range, storages[0], handover);
    for (auto& helper : helpers)
        helper.join();

    const auto outcome = queue.outcome();
    results = std::move (handover.results);
    for (size_t i = 0; i < results.size(); ++i)
        results[i].message = juce::String::fromUTF8 (handover.sentences[i].c_str());
    return outcome;
}
} // namespace corvane
