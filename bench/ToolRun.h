#pragma once

// What the benchmarks that run the built tools share: a long pair of mics written to WAV
// files, and a tool run to its end with its time and peak memory.

#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace corvane::bench
{
using Clock = std::chrono::steady_clock;

inline constexpr double sampleRate = 48000.0;
inline constexpr int delaySamples = 48;

/** A folder of its own in the temporary folder, removed with what it holds. */
struct ScratchFolder
{
    explicit ScratchFolder (const char* name)
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, {}))
    {
        dir.createDirectory();
    }

    ~ScratchFolder() { dir.deleteRecursively(); }

    const juce::File dir;
};

template <typename Value>
Value median (std::vector<Value> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

inline double secondsSince (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

/** A and B of a source that plays in phrases with pauses between them, B 1 ms late with
    its own noise, written as WAV of the given bits (32: float). */
inline bool writePair (const juce::File& a, const juce::File& b, double seconds, int bitsPerSample)
{
    juce::WavAudioFormat wav;
    const auto open = [&] (const juce::File& file)
    {
        file.deleteFile();
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (stream != nullptr ? wav.createWriterFor (stream.get(), sampleRate, 1, bitsPerSample, {}, 0) : nullptr);
        if (writer != nullptr)
            stream.release();
        return writer;
    };
    auto writerA = open (a), writerB = open (b);
    if (writerA == nullptr || writerB == nullptr)
        return false;

    constexpr int block = 48000;
    juce::Random random (5);
    std::vector<float> source ((size_t) (block + delaySamples)), outA ((size_t) block), outB ((size_t) block);
    const auto total = static_cast<juce::int64> (seconds * sampleRate);
    for (juce::int64 done = 0; done < total; done += block)
    {
        // Keep the last samples of the source for B's delay.
        std::copy (source.end() - delaySamples, source.end(), source.begin());
        const bool playing = (done / block) % 8 != 7;
        for (int i = 0; i < block; ++i)
            source[(size_t) (i + delaySamples)] = playing ? (random.nextFloat() - 0.5f) * 0.5f : 0.0f;
        for (int i = 0; i < block; ++i)
        {
            outA[(size_t) i] = source[(size_t) (i + delaySamples)] + (random.nextFloat() - 0.5f) * 0.01f;
            outB[(size_t) i] = source[(size_t) i] + (random.nextFloat() - 0.5f) * 0.01f;
        }
        const float* channelA[] = { outA.data() };
        const float* channelB[] = { outB.data() };
        const int n = (int) std::min<juce::int64> (block, total - done);
        if (!writerA->writeFromFloatArrays (channelA, 1, n) || !writerB->writeFromFloatArrays (channelB, 1, n))
            return false;
    }
    return true;
}

struct Run
{
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
    double peakMegabytes = 0.0;
    int status = -1;
};

/** Runs the tool to its end, its standard output and error into /dev/null. */
inline Run runTool (const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    Run run;
    const auto start = Clock::now();
    pid_t child = 0;
    if (posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        rusage usage{};
        if (wait4 (child, &status, 0, &usage) == child)
        {
            run.wallSeconds = secondsSince (start);
            run.cpuSeconds = (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec * 1e-6 + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec * 1e-6;
            run.peakMegabytes = (double) usage.ru_maxrss / 1024.0;
            run.status = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        }
    }
    posix_spawn_file_actions_destroy (&actions);
    return run;
}
} // namespace corvane::bench
