#include "tools/corvane/ProcessorDriver.h"

#include <algorithm>
#include <cmath>

namespace corvane
{
namespace
{
    using Set = juce::AudioChannelSet;
    using Processor = TorviAudioProcessor;

    Set setFor (const juce::AudioBuffer<float>& audio)
    {
        switch (audio.getNumChannels())
        {
            case 0:
                return Set::disabled();
            case 1:
                return Set::mono();
            default:
                return Set::stereo();
        }
    }

} // namespace

// setLayout uses pair and processor, so both must be initialised before layoutStatus. A refused
// layout does not throw; its message is kept in layoutStatus.
ProcessorDriver::ProcessorDriver (const MicPair& pairToProcess)
    : pair (pairToProcess)
    , layoutStatus (setLayout())
{
    // processBlock works in place, so the buffer needs the larger of the two counts: a stereo A
    // with a mono B has 3 inputs and 2 outputs, hence 3 channels.
    block.setSize (juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), blockSize);
}

juce::Result ProcessorDriver::setLayout()
{
    juce::AudioProcessor::BusesLayout layout;
    const auto track = setFor (pair.track);
    layout.inputBuses.add (track);
    // Without B this bus is added as disabled rather than left out, because JUCE expects a layout
    // to list every bus the processor has.
    layout.inputBuses.add (setFor (pair.sideChain));
    // A stereo track needs a stereo output; the blend is mono on every channel anyway.
    layout.outputBuses.add (track);

    if (!processor.setBusesLayout (layout))
        return juce::Result::fail ("Corvane cannot take A as " + track.getDescription() + " with B as " + setFor (pair.sideChain).getDescription());
    return juce::Result::ok();
}

void ProcessorDriver::prepare()
{
    // Set first, so that getSampleRate and getBlockSize already give the new values inside
    // prepareToPlay.
    processor.setRateAndBufferSizeDetails (pair.sampleRate, blockSize);
    processor.prepareToPlay (pair.sampleRate, blockSize);
}

void ProcessorDriver::processSilence (int numSamples)
{
    block.setSize (block.getNumChannels(), numSamples, false, false, true);
    block.clear();
    processor.processBlock (block, midi);
}

AlignOutcome ProcessorDriver::applyAnalysis (const Processor::AlignResult& result)
{
    AlignOutcome outcome;
    outcome.ok = result.ok;
    outcome.sentence = result.message;
    outcome.clarity = result.peakRatio;
    outcome.rivalRatio = result.rivalRatio;
    outcome.rivalMs = result.rivalMs;
    outcome.coherence = result.coherence;
    outcome.decidedBy = result.decidedBy;
    outcome.margins = result.margins;
    if (result.ok)
    {
        applyAlignResult (result.offsetMs, result.flip, result.bandPhase);
        outcome.bandPhase = result.bandPhase;
    }
    outcome.offsetMs = static_cast<float> (static_cast<double> (shiftOfB) * msPerSample() + processor.parameterState().getRawParameterValue ("delayB")->load());
    outcome.flip = processor.parameterState().getRawParameterValue ("flipB")->load() > 0.5f;
    // An accepted offset as it was applied, so that it reads as offset_ms does.
    outcome.measuredOffsetMs = result.ok ? std::optional<float> (outcome.offsetMs) : result.measuredOffsetMs;
    return outcome;
}

juce::int64 ProcessorDriver::shiftFor (double offsetMs)
{
    if (std::abs (offsetMs) <= offsetRangeMs())
        return 0;
    return std::llround (offsetMs / msPerSample());
}

void ProcessorDriver::applyAlignResult (float offsetMs, bool flip, const BandPhase& correction)
{
    shiftOfB = shiftFor (offsetMs);
    const auto rest = static_cast<float> (offsetMs - static_cast<double> (shiftOfB) * msPerSample());
    // The correction was fitted for the whole offset; the processor holds what is left of
    // it after B's move by whole samples.
    auto held = correction;
    held.offsetMs = rest;
    processor.applyAlignResult (rest, flip, held);
}

juce::Result ProcessorDriver::apply (const BlendSettings& settings, double rangeMs)
{
    if (settings.delayMs.has_value() && std::abs (*settings.delayMs) > rangeMs)
        return juce::Result::fail ("--delay-ms must lie between " + juce::String::formatted ("%g and %g", -rangeMs, rangeMs) + ", not " + juce::String::formatted ("%g", *settings.delayMs));
    const auto shift = settings.delayMs.has_value() ? shiftFor (*settings.delayMs) : shiftOfB;
    auto delayMs = settings.delayMs;
    if (delayMs.has_value())
        *delayMs -= static_cast<double> (shift) * msPerSample();

    const auto asNumber = [] (const std::optional<bool>& b)
    { return b.has_value() ? std::optional<double> (*b ? 1.0 : 0.0) : std::nullopt; };
    const std::tuple<const char*, const char*, std::optional<double>> items[] = {
        { "tilt", "--tilt", settings.tilt },
        { "law", "--law", asNumber (settings.equalPower) },
        { "delayB", "--delay-ms", delayMs },
        { "flipB", "--flip", asNumber (settings.flip) },
        { "inGain", "--in-gain", settings.inGainDb },
        { "trim", "--out-gain", settings.outGainDb },
    };

    for (const auto& [id, option, value] : items)
    {
        const auto range = processor.parameterState().getParameter (id)->getNormalisableRange();
        if (value.has_value() && (*value < range.start || *value > range.end))
            return juce::Result::fail (juce::String (option) + " must lie between " + juce::String::formatted ("%g and %g", range.start, range.end) + ", not " + juce::String::formatted ("%g", *value));
    }

    for (const auto& [id, option, value] : items)
    {
        if (!value.has_value())
            continue;
        auto* parameter = processor.parameterState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (static_cast<float> (*value)));
    }
    shiftOfB = shift;
    return juce::Result::ok();
}

double ProcessorDriver::offsetRangeMs()
{
    return processor.parameterState().getParameter ("delayB")->getNormalisableRange().end;
}

juce::Result ProcessorDriver::render (const BusReader& read, const BlendWriter& write)
{
    prepare();

    // prepareToPlay starts the smoothers from the defaults, so the settings would glide
    // in over the first 50 ms of the file. A pre-roll of silence lets them arrive while
    // the delay lines hold nothing but zeros, as after the reset.
    const int preRoll = static_cast<int> (std::ceil (0.1 * pair.sampleRate));
    for (int done = 0; done < preRoll; done += blockSize)
        processSilence (blockSize);

    // The blend comes out `latency` samples late: skip that much of the output and feed
    // as much silence after the end, so the result has A's length and lines up with it.
    const juce::int64 latency = processor.getLatencySamples();
    const juce::int64 length = pair.lengthOfA;
    const auto total = length + latency;

    for (juce::int64 position = 0; position < total; position += blockSize)
    {
        const auto n = static_cast<int> (std::min<juce::int64> (blockSize, total - position));
        block.setSize (block.getNumChannels(), n, false, false, true);
        block.clear();
        if (auto r = read (position, n, block); r.failed())
            return r;
        processor.processBlock (block, midi);

        // This block's samples of the blend are one run: from the latency on, up to A's end.
        const auto first = std::max<juce::int64> (0, latency - position);
        const auto end = std::min<juce::int64> (n, length + latency - position);
        if (end > first)
            if (auto r = write (block.getReadPointer (0, static_cast<int> (first)), static_cast<int> (end - first)); r.failed())
                return r;
    }
    return juce::Result::ok();
}
} // namespace corvane
