#pragma once

#include "plugin/PluginProcessor.h"
#include "tests/TestSupport.h"

#include <optional>
#include <vector>

namespace corvane::test
{
using Signal = std::vector<float>;

/** A host's transport, playing or stopped. */
struct HostTransport final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        return info;
    }

    bool playing = false;
};

/** A prepared processor on a chosen bus layout, fed from whole signals in blocks. */
struct ProcessorRig
{
    ProcessorRig (double rate,
                  juce::AudioChannelSet in = juce::AudioChannelSet::mono(),
                  juce::AudioChannelSet side = juce::AudioChannelSet::disabled(),
                  juce::AudioChannelSet out = juce::AudioChannelSet::mono())
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.inputBuses.add (side);
        layout.outputBuses.add (out);
        ok = processor.setBusesLayout (layout);
        numIn = in.size();
        numSide = side.size();
        numOut = out.size();
        processor.prepareToPlay (rate, 512);
    }

    /** Sets a parameter to a real (not normalised) value, as a host would. */
    void set (const char* id, float value)
    {
        auto* param = processor.parameterState().getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    float get (const char* id) const { return processor.parameterState().getRawParameterValue (id)->load(); }

    int latency() const { return processor.getLatencySamples(); }

    /** Runs the inputs (main channels, then side chain) through in blocks; returns the
        output channels. */
    std::vector<Signal> run (const std::vector<Signal>& inputs, int blockSize = 512)
    {
        const int length = inputs.empty() ? 0 : static_cast<int> (inputs[0].size());
        const int channels = juce::jmax (numIn + numSide, numOut, 1);
        std::vector<Signal> outputs ((size_t) numOut, Signal ((size_t) length));
        juce::AudioBuffer<float> buffer (channels, blockSize);

        for (int start = 0; start < length; start += blockSize)
        {
            const int n = juce::jmin (blockSize, length - start);
            buffer.setSize (channels, n, false, false, true);
            buffer.clear();
            for (size_t c = 0; c < inputs.size(); ++c)
                buffer.copyFrom ((int) c, 0, inputs[c].data() + start, n);

            process (processor, buffer);

            for (int c = 0; c < numOut; ++c)
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, outputs[(size_t) c].begin() + start);
        }
        return outputs;
    }

    TorviAudioProcessor processor;
    bool ok = false;
    int numIn = 0, numSide = 0, numOut = 0;
};

/** The saved state of a fresh processor, with the project's "darkMode" set or absent. */
inline juce::MemoryBlock savedProject (std::optional<bool> dark)
{
    TorviAudioProcessor source;
    if (dark)
        source.parameterState().state.setProperty ("darkMode", *dark, nullptr);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);
    return blob;
}

inline Signal noise (int length, int take, float level = 0.5f)
{
    juce::Random random (take);
    Signal s ((size_t) length);
    for (auto& x : s)
        x = (random.nextFloat() * 2.0f - 1.0f) * level;
    return s;
}

inline Signal constant (int length, float value) { return Signal ((size_t) length, value); }

/** x[n] = slope * n: Lagrange interpolation reproduces it exactly, so a fractional delay
    d shows as y[n] = slope * (n - d). */
inline Signal ramp (int length, float slope)
{
    Signal s ((size_t) length);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = slope * static_cast<float> (i);
    return s;
}

inline Signal delayed (const Signal& s, int samples)
{
    Signal out (s.size(), 0.0f);
    for (size_t i = (size_t) juce::jmax (0, samples); i < s.size(); ++i)
        out[i] = s[i - (size_t) samples];
    return out;
}

inline Signal scaled (const Signal& s, float gain)
{
    Signal out (s);
    for (auto& x : out)
        x *= gain;
    return out;
}
} // namespace corvane::test
