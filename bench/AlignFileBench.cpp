// 'corvane align' on whole recordings as a user runs it: the built tool on a 10-minute pair
// at 48 kHz (24-bit WAV), every window searched, timed from start to exit. Beside it, in
// the same run, the time to read the two files alone (JUCE's readers, front to back, in
// blocks of Align's window), and the tool's peak memory on a 1-minute pair of the same kind,
// which shows whether memory grows with the length of the files. The files are written
// first, so both are read from the page cache.

#include "bench/ToolRun.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
using namespace corvane::bench;

/** Reads both files front to back, as floats, in blocks of Align's window. */
double readAlone (const juce::File& a, const juce::File& b)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto start = Clock::now();
    std::vector<float> samples ((size_t) (3.0 * sampleRate));
    float sum = 0.0f;
    for (const auto& file : { a, b })
    {
        const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr)
            return -1.0;
        float* const channels[] = { samples.data() };
        for (juce::int64 at = 0; at < reader->lengthInSamples; at += (juce::int64) samples.size())
        {
            reader->read (channels, 1, at, (int) samples.size());
            sum += samples[0];
        }
    }
    const auto seconds = secondsSince (start);
    return sum == sum ? seconds : -1.0;
}

} // namespace

int main (int argc, char** argv)
{
    // Arguments: how many times each is run (5), and a corvane other than the one built here.
    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    const std::string tool = argc > 2 ? argv[2] : CORVANE_TOOL;

    const ScratchFolder folder ("corvane-align-bench");
    const auto& dir = folder.dir;
    const auto a10 = dir.getChildFile ("a10.wav"), b10 = dir.getChildFile ("b10.wav");
    const auto a1 = dir.getChildFile ("a1.wav"), b1 = dir.getChildFile ("b1.wav");
    if (!writePair (a10, b10, 600.0, 24) || !writePair (a1, b1, 60.0, 24))
    {
        std::fprintf (stderr, "writing the test files failed\n");
        return 1;
    }

    std::vector<double> wall, cpu, memory, memoryShort, reading;
    for (int i = 0; i < runs; ++i)
    {
        const auto run = runTool ({ tool, "align", a10.getFullPathName().toStdString(), b10.getFullPathName().toStdString() });
        const auto shortRun = runTool ({ tool, "align", a1.getFullPathName().toStdString(), b1.getFullPathName().toStdString() });
        if (run.status != 0 || shortRun.status != 0)
        {
            std::fprintf (stderr, "corvane align failed (exit status %d, %d)\n", run.status, shortRun.status);
            return 1;
        }
        wall.push_back (run.wallSeconds);
        cpu.push_back (run.cpuSeconds);
        memory.push_back (run.peakMegabytes);
        memoryShort.push_back (shortRun.peakMegabytes);
        reading.push_back (readAlone (a10, b10));
    }

    std::printf ("corvane align on a 10-minute pair at 48 kHz, 24-bit (2 x %.0f MB), median of %d runs\n", (double) a10.getSize() / 1.0e6, runs);
    std::printf ("  wall time           %6.2f s (fastest %.2f, slowest %.2f)\n", median (wall), *std::min_element (wall.begin(), wall.end()), *std::max_element (wall.begin(), wall.end()));
    std::printf ("  CPU time            %6.2f s on %u cores\n", median (cpu), std::thread::hardware_concurrency());
    std::printf ("  reading both alone  %6.2f s\n", median (reading));
    std::printf ("  peak memory         %6.1f MB (1-minute pair: %.1f MB)\n", median (memory), median (memoryShort));
    return 0;
}
