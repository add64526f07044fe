#include "plugin/PluginProcessor.h"

#include "family/ScalingEditor.h"
#include "family/SharedSettings.h"
#include "family/XmlGuard.h"
#include "plugin/Lv2Lifetime.h"
#include "plugin/PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <optional>

namespace
{
using Layout = juce::AudioChannelSet;

juce::ParameterID pid (const char* id) { return juce::ParameterID{ id, 1 }; }

float dbToGain (float db) noexcept { return juce::Decibels::decibelsToGain (db, -100.0f); }

bool isOn (const std::atomic<float>* raw) noexcept { return raw->load() > 0.5f; }

// The type of the saved correction's child, as BandPhase::toState names it.
const juce::Identifier correctionType ("BandPhase");

constexpr BandPhaseFilter::Design noCorrection{};

// Far above any real signal, yet small enough that squares and products of it stay finite
// in the running means. A sample that is not finite (a broken plug-in upstream, a corrupt
// file) becomes silence, so it can neither stick in the averages nor ring through the
// delay lines and the dry history.
constexpr float inputLimit = 1.0e6f;

// Written with comparisons only, so that loops over it vectorise: a NaN fails both tests.
float sanitise (float x) noexcept
{
    const float magnitude = std::abs (x);
    if (magnitude <= inputLimit)
        return x;
    return magnitude <= std::numeric_limits<float>::max() ? std::copysign (inputLimit, x) : 0.0f;
}

void sanitise (const float* input, float* output, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        output[i] = sanitise (input[i]);
}

/** The largest magnitude of n finite samples, at least +0. */
float peakOf (const float* x, int n) noexcept
{
    if (n == 0)
        return 0.0f;
    const auto range = juce::FloatVectorOperations::findMinAndMax (x, n);
    return juce::jmax (0.0f, range.getEnd(), -range.getStart());
}

/** The values a smoother gives for the next n samples. */
void fill (juce::SmoothedValue<float>& smoother, float* values, int n) noexcept
{
    if (!smoother.isSmoothing())
    {
        std::fill (values, values + n, smoother.getTargetValue());
        return;
    }
    for (int i = 0; i < n; ++i)
        values[i] = smoother.getNextValue();
}

} // namespace

//==============================================================================
TorviAudioProcessor::LagrangeDelay::LagrangeDelay (int maximumDelayInSamples)
{
    setMaximumDelayInSamples (maximumDelayInSamples);
}

void TorviAudioProcessor::LagrangeDelay::setMaximumDelayInSamples (int maximumDelayInSamples)
{
    size = juce::jmax (4, maximumDelayInSamples + 2);
    length = size - 1 + maxBlock;
    // A fresh vector, so that a shorter line also gives back the memory of a longer one
    // (the constructor's, for a host that processes before it prepares).
    std::vector<float> (2 * (size_t) length, 0.0f).swap (buffer);
    reset();
}

void TorviAudioProcessor::LagrangeDelay::reset() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writeAt = 0;
    lastPushed = nullptr;
}

void TorviAudioProcessor::LagrangeDelay::setDelay (float newDelay) noexcept
{
    const float delay = juce::jlimit (0.0f, static_cast<float> (size - 2), newDelay);
    delayInt = static_cast<int> (std::floor (delay));
    delayFrac = delay - static_cast<float> (delayInt);

    // The four points sit around the delay: one newer, two older.
    if (delayFrac < 2.0f && delayInt >= 1)
    {
        delayFrac += 1.0f;
        --delayInt;
    }
}

float* TorviAudioProcessor::LagrangeDelay::push (const float* input, int n) noexcept
{
    const int start = writeAt;
    const int first = juce::jmin (n, length - start);
    for (float* copy : { buffer.data(), buffer.data() + length })
    {
        std::copy (input, input + first, copy + start);
        std::copy (input + first, input + n, copy);
    }
    writeAt = start + n < length ? start + n : start + n - length;

    // The block with the size - 1 samples before it in one run: in the first copy when they
    // fit there, else in the second, which carries on where the first ends.
    float* block = buffer.data() + (start >= size - 1 ? start : start + length);
    lastPushed = block;
    return block;
}

void TorviAudioProcessor::LagrangeDelay::readBack (int delay, float* output, int n) const noexcept
{
    const int back = juce::jlimit (0, size - 1, delay);
    if (lastPushed == nullptr)
    {
        std::fill (output, output + n, 0.0f);
        return;
    }
    std::copy (lastPushed - back, lastPushed - back + n, output);
}

void TorviAudioProcessor::LagrangeDelay::process (const float* input, const float* delays, float* output, int n) noexcept
{
    const float* newest = push (input, n);

    for (int i = 0; i < n; ++i)
    {
        if (delays[i] >= 0.0f)
            setDelay (delays[i]);

        // At the longest delay the oldest point wraps round to the newest sample, as it
        // does in a ring of `size` samples.
        const auto at = [&] (int back)
        { return newest[i - (back < size ? back : back - size)]; };

        const float d1 = delayFrac - 1.0f, d2 = delayFrac - 2.0f, d3 = delayFrac - 3.0f;
        const float c1 = -d1 * d2 * d3 / 6.0f, c2 = d2 * d3 * 0.5f, c3 = -d1 * d3 * 0.5f, c4 = d1 * d2 / 6.0f;
        output[i] = at (delayInt) * c1 + delayFrac * (at (delayInt + 1) * c2 + at (delayInt + 2) * c3 + at (delayInt + 3) * c4);
    }
}

void TorviAudioProcessor::LagrangeDelay::process (const float* input, float delay, float* output, int n) noexcept
{
    if (delay >= 0.0f)
        setDelay (delay);

    if (delayInt + 3 >= size)
    {
        float delays[maxBlock];
        std::fill (delays, delays + n, delay);
        process (input, delays, output, n);
        return;
    }

    const float* newest = push (input, n);

    const float d1 = delayFrac - 1.0f, d2 = delayFrac - 2.0f, d3 = delayFrac - 3.0f;
    const float c1 = -d1 * d2 * d3 / 6.0f, c2 = d2 * d3 * 0.5f, c3 = -d1 * d3 * 0.5f, c4 = d1 * d2 / 6.0f;
    const float frac = delayFrac;
    const float* __restrict x0 = newest - delayInt;
    const float* __restrict x1 = x0 - 1;
    const float* __restrict x2 = x0 - 2;
    const float* __restrict x3 = x0 - 3;
    float* __restrict out = output;

    for (int i = 0; i < n; ++i)
        out[i] = x0[i] * c1 + frac * (x1[i] * c2 + x2[i] * c3 + x3[i] * c4);
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout TorviAudioProcessor::createParameterLayout()
{
    using Float = juce::AudioParameterFloat;
    using Attributes = juce::AudioParameterFloatAttributes;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<Float> (pid ("tilt"), "Torvi", juce::NormalisableRange<float> (-100.0f, 100.0f, 0.1f), 0.0f, Attributes().withLabel ("%")));
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid ("law"), "Blend Law", juce::StringArray{ "Linear", "Equal Power" }, 0));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("flipB"), "Flip B Polarity", false));
    layout.add (std::make_unique<Float> (pid ("delayB"), "B Offset", juce::NormalisableRange<float> (-10.0f, 10.0f, 0.01f), 0.0f, Attributes().withLabel ("ms")));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("alignOn"), "Alignment", true));
    layout.add (std::make_unique<Float> (pid ("trim"), "Output", juce::NormalisableRange<float> (-24.0f, 12.0f, 0.1f), 0.0f, Attributes().withLabel ("dB")));
    layout.add (std::make_unique<Float> (pid ("inGain"), "Input Gain", juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f), 0.0f, Attributes().withLabel ("dB")));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("bypass"), "Bypass", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{ "bandPhase", 2 }, "Band Phase", true));
    return layout;
}

//==============================================================================
TorviAudioProcessor::TorviAudioProcessor()
    // Stereo by default: hosts that take the default layout (Ardour, Bitwig) then run one
    // instance on a stereo track, mic A on the left and mic B on the right; hosts that
    // negotiate ask for mono on a mono track.
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", Layout::stereo(), true)
                                .withInput ("Sidechain", Layout::mono(), false)
                                .withOutput ("Output", Layout::stereo(), true))
    , parameters (*this, nullptr, "STATE", createParameterLayout())
    , bypassRing{ std::vector<float> (ringSize, 0.0f), std::vector<float> (ringSize, 0.0f) }
    , theme (parameters.state, family::readDarkModeSetting())
{
    bypassValue = parameters.getRawParameterValue ("bypass");
    inGainValue = parameters.getRawParameterValue ("inGain");
    tiltValue = parameters.getRawParameterValue ("tilt");
    lawValue = parameters.getRawParameterValue ("law");
    flipValue = parameters.getRawParameterValue ("flipB");
    delayValue = parameters.getRawParameterValue ("delayB");
    alignValue = parameters.getRawParameterValue ("alignOn");
    trimValue = parameters.getRawParameterValue ("trim");
    bandPhaseValue = parameters.getRawParameterValue ("bandPhase");

    // Creates the weak-reference master's shared pointer here on the message thread, so
    // the worker never races to create it in finishAlign.
    juce::WeakReference<TorviAudioProcessor> self (this);

    worker = std::make_unique<AlignWorker> (*this);
    worker->startThread (juce::Thread::Priority::normal);
}

TorviAudioProcessor::~TorviAudioProcessor()
{
    worker->stopThread (2000);
    {
        // A result being applied finishes first; one still queued then finds no processor.
        const std::scoped_lock lock (*resultLock);
        masterReference.clear();
    }
    worker.reset();
}

const juce::String TorviAudioProcessor::getName() const { return "Corvane"; }

void TorviAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    bypassRate = newSampleRate;

    for (auto& ring : bypassRing)
        std::fill (ring.begin(), ring.end(), 0.0f);
    ringWrite = 0;
    bypassMix = isOn (bypassValue) ? 1.0f : 0.0f;

    latency = static_cast<int> (std::ceil (10.0 * newSampleRate * 0.001)) + 4;
    if (latency != getLatencySamples())
        setLatencySamples (latency);

    for (auto* line : { &lineA, &lineB })
        line->setMaximumDelayInSamples (latency + 4);

    const auto setUp = [newSampleRate] (juce::SmoothedValue<float>& s, double seconds, float start)
    {
        s.reset (newSampleRate, seconds);
        s.setCurrentAndTargetValue (start);
    };
    setUp (smoothGainA, 0.03, 0.5f);
    setUp (smoothGainB, 0.03, 0.5f);
    setUp (smoothOut, 0.03, 1.0f);
    setUp (smoothDelayA, 0.05, static_cast<float> (latency));
    setUp (smoothDelayB, 0.05, static_cast<float> (latency));

    setUp (smoothInGain, 0.03, 1.0f);
    meanSqA = meanSqB = meanAB = 0.0f;
    rightWatch.reset (newSampleRate);
    sideWatch.reset (newSampleRate);
    withB = wrapperType == wrapperType_LV2 ? 0.0f : 1.0f;

    // The correction is held in Hz and Q: designed anew for this rate, or silent at a rate
    // where one of its sections cannot run.
    bandFilter.prepare (newSampleRate);
    {
        const std::scoped_lock posting (correctionLock);
        postCorrection();
    }

    // A capture holds one rate only: a rate change while listening starts it again, in
    // windows of the new rate's length. Windows made already grow here, where no audio is
    // processed, never later on the audio thread: into new memory, which replaces the old
    // only once it exists, while the worker is not reading a window. A capture that has
    // ended keeps its rate: its answer is on its way.
    if (newSampleRate != captureRate.load())
    {
        const int length = AlignAnalysis::windowLength (newSampleRate);
        if (!windowSamples.empty() && windowStride < length)
        {
            std::vector<float> grown;
            try
            {
                grown.resize ((size_t) (2 * captureWindows) * (size_t) length);
            }
            catch (const std::bad_alloc&)
            {
                endCapture (AlignWorker::outOfMemoryMessage());
                return;
            }
            const std::scoped_lock replacing (captureMemory);
            windowSamples.swap (grown);
            windowStride = length;
        }

        const std::scoped_lock restarting (captureMemory);
        for (auto word = phase.load(); isListening (word);)
        {
            captureLength.store (length);
            captureRate.store (newSampleRate);
            captureCount.store (0);
            captureWaiting.store (false);
            if (phase.compare_exchange_strong (word, makePhase (serialOf (word) + 1, phaseListening)))
                break;
        }
    }
}

void TorviAudioProcessor::endCapture (const juce::String& message)
{
    for (auto word = phase.load(); isListening (word);)
    {
        const auto ended = makePhase (serialOf (word), phaseEnded);
        if (phase.compare_exchange_strong (word, ended))
        {
            finishAlign (message, false, 0.0f, false, ended);
            return;
        }
    }
}

void TorviAudioProcessor::releaseResources() {}

double TorviAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool TorviAudioProcessor::acceptsMidi() const { return false; }
bool TorviAudioProcessor::producesMidi() const { return false; }

juce::AudioProcessorParameter* TorviAudioProcessor::getBypassParameter() const
{
    // JUCE's LV2 wrapper writes the bypass parameter from the host's lv2:enabled port before
    // every block, which would silence the plug-in's own Bypass and its automation, and
    // notify from the audio thread. Without one, the host's switch comes through
    // processBlockBypassed, which fades the same way.
    if (wrapperType == wrapperType_LV2)
        return nullptr;
    return parameters.getParameter ("bypass");
}

juce::AudioProcessorEditor* TorviAudioProcessor::createEditor() { return new family::ScalingEditor (*this, std::make_unique<TorviAudioProcessorEditor> (*this)); }

bool TorviAudioProcessor::hasEditor() const { return true; }

int TorviAudioProcessor::getNumPrograms() { return 1; }
int TorviAudioProcessor::getCurrentProgram() { return 0; }
void TorviAudioProcessor::setCurrentProgram (int) {}

// VST3 hosts see the single program, and the validator rejects one without a name.
const juce::String TorviAudioProcessor::getProgramName (int) { return "Default"; }

void TorviAudioProcessor::changeProgramName (int, const juce::String&) {}

void TorviAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Hosts save on a thread of their own, the theme button writes the tree on the
    // message thread.
    auto state = [this]
    {
        const juce::ScopedLock themeWriter (theme.treeLock());
        return parameters.copyState();
    }();
    {
        // A child of its own, which no parameter reads: a project without one is a project
        // without a correction.
        const std::scoped_lock reading (correctionLock);
        if (!correction.empty())
            state.appendChild (correction.toState(), nullptr);
    }
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TorviAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A damaged project must not freeze the host: text the framework's parser would never
    // finish is refused before it gets there.
    if (!family::isSafeStateBlob (data, sizeInBytes))
        return;

    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName ("STATE"))
        {
            // Each child keeps only what the framework reads of it: its first "id", and its
            // "value" as the number it reads, so that a damaged child (an attribute given
            // twice, a value with stray characters) saves and loads back as it was read. A
            // value that is not a number would become the parameter's value: the parameter
            // keeps the value it has instead.
            auto state = juce::ValueTree::fromXml (*xml);

            // The correction's child leaves the tree before the parameters are read from
            // it: the framework takes any child with a parameter's "id" for that parameter.
            // Kept only when there is exactly one and it is sound at some rate; a project
            // saved before there were corrections has none, and plays as it did.
            std::optional<BandPhase> restored;
            int corrections = 0;
            for (int i = state.getNumChildren(); --i >= 0;)
            {
                const auto child = state.getChild (i);
                if (!child.hasType (correctionType))
                    continue;
                restored = BandPhase::fromState (child, highestRate);
                ++corrections;
                state.removeChild (i, nullptr);
            }
            holdCorrection (corrections == 1 && restored.has_value() ? *restored : BandPhase{});

            for (auto child : state)
            {
                const auto id = child.getProperty ("id");
                const bool hasValue = child.hasProperty ("value");
                auto value = static_cast<float> (child.getProperty ("value"));
                if (auto* raw = parameters.getRawParameterValue (id.toString()); raw != nullptr && std::isnan (value))
                    value = raw->load();

                child.removeAllProperties (nullptr);
                child.setProperty ("id", id, nullptr);
                if (hasValue)
                    child.setProperty ("value", value, nullptr);
            }
            // The theme follows the new tree as it replaces the old one.
            const juce::ScopedLock themeWriter (theme.treeLock());
            parameters.replaceState (state);
            // A project opened plays from its start the same way every time.
            sourcesRestored.store (true);
        }
}

bool TorviAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in != Layout::mono() && in != Layout::stereo())
        return false;

    if (out != in && !(in == Layout::mono() && out == Layout::stereo()))
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        const auto& side = layouts.inputBuses.getReference (1);
        if (!side.isDisabled() && side != Layout::mono() && side != Layout::stereo())
            return false;
    }

    return true;
}

//==============================================================================
juce::AudioProcessorValueTreeState& TorviAudioProcessor::ioState() { return parameters; }
family::IoStage& TorviAudioProcessor::ioStage() { return stage; }
const char* TorviAudioProcessor::ioOutputId() const { return "trim"; }
bool TorviAudioProcessor::ioHasMatch() const { return false; }
bool TorviAudioProcessor::ioDark() const { return theme.isDark(); }

//==============================================================================
void TorviAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    process (buffer, midi, false);
}

void TorviAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    process (buffer, midi, true);
}

void TorviAudioProcessor::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool hostBypassed)
{
    // Covers the true-peak filters and the crossfade as well as the main path.
    juce::ScopedNoDenormals noDenormals;

    // The ring holds 65536 samples and the dry path reaches back dryDelay of them, so a
    // longer block is processed in slices that each still find their exact dry signal.
    const int dryDelay = dryDelayInSamples();
    const int maxSlice = ringSize - dryDelay;
    const int total = buffer.getNumSamples();

    if (total <= maxSlice)
    {
        processSlice (buffer, midi, hostBypassed);
        return;
    }

    for (int start = 0; start < total; start += maxSlice)
    {
        const int length = juce::jmin (maxSlice, total - start);
        juce::AudioBuffer<float> slice (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        processSlice (slice, midi, hostBypassed);
    }
}

void TorviAudioProcessor::processSlice (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool hostBypassed)
{
    const auto input = getBusBuffer (buffer, true, 0);
    stage.feedMeter (stage.inTap, input);

    const bool on = hostBypassed || isOn (bypassValue);
    auto output = getBusBuffer (buffer, false, 0);
    const int n = buffer.getNumSamples();
    const int outChannels = output.getNumChannels();

    if (n == 0 || outChannels == 0)
    {
        processMain (buffer, midi);
        stage.feedMeter (stage.outTap, output);
        return;
    }

    const int dryDelay = dryDelayInSamples();
    const int pairs = juce::jmin (2, outChannels);

    // On a mono track the right channel's dry signal is the track as well: channel 1 holds
    // no input of the track (it is output-only, or the live side chain).
    const bool monoToStereo = input.getNumChannels() == 1 && outChannels == 2;

    // In at most two runs, up to the ring's end and on from its start.
    const int firstRun = juce::jmin (n, ringSize - ringWrite);
    for (int k = 0; k < pairs; ++k)
    {
        const float* src = output.getReadPointer (monoToStereo ? 0 : k);
        float* ring = bypassRing[(size_t) k].data();
        sanitise (src, ring + ringWrite, firstRun);
        sanitise (src + firstRun, ring, n - firstRun);
    }

    const int w = ringWrite;
    ringWrite = (w + n) & (ringSize - 1);

    if (on && bypassMix >= 1.0f)
    {
        for (int k = 0; k < pairs; ++k)
        {
            float* dst = output.getWritePointer (k);
            const float* ring = bypassRing[(size_t) k].data();
            for (int i = 0; i < n; ++i)
                dst[i] = ring[(w - dryDelay + i) & (ringSize - 1)];
        }
    }
    else
    {
        processMain (buffer, midi);

        if (on)
            crossfade (output, pairs, w, dryDelay, 1.0f);
        else if (bypassMix > 0.0f)
            crossfade (output, pairs, w, dryDelay, 0.0f);
    }

    stage.feedMeter (stage.outTap, output);
}

void TorviAudioProcessor::crossfade (juce::AudioBuffer<float>& out, int pairs, int dryStart, int dryDelay, float target) noexcept
{
    const float u = 1.0f / static_cast<float> (bypassRate * 0.008);
    float* dst[2] = { out.getWritePointer (0), pairs > 1 ? out.getWritePointer (1) : nullptr };

    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        bypassMix += juce::jlimit (-u, u, target - bypassMix);
        const int at = (dryStart - dryDelay + i) & (ringSize - 1);

        for (int k = 0; k < pairs; ++k)
            dst[k][i] = dst[k][i] * (1.0f - bypassMix) + bypassRing[(size_t) k][(size_t) at] * bypassMix;
    }
}

//==============================================================================
void TorviAudioProcessor::SoundWatch::reset (double newRate) noexcept
{
    rate = newRate;
    step = 1.0 / (0.02 * newRate);
    meanSquare = 0.0;
    primed = heard = false;
}

void TorviAudioProcessor::SoundWatch::listen (const float* x, int n) noexcept
{
    if (heard || n <= 0)
        return;
    if (!primed)
    {
        meter.reset (rate, x[0]);
        primed = true;
    }
    // A port nothing reaches carries exact zeros: once the filter has settled they leave it
    // at rest, and only the running mean decays, which needs no filter.
    if (meter.atRest() && std::all_of (x, x + n, [] (float v)
                                       { return v == 0.0f; }))
    {
        meanSquare *= std::pow (1.0 - step, n);
        return;
    }

    // A block counts from its first sample once any of it sounds: a B that starts with a
    // song is blended from its first sample, before the latency lets any of it out.
    double loudest = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double y = meter.next (x[i]);
        meanSquare += step * (y * y - meanSquare);
        loudest = std::max (loudest, meanSquare);
    }
    heard = AlignAnalysis::SoundMeter::sounds (std::sqrt (loudest));
}

TorviAudioProcessor::Sources TorviAudioProcessor::chooseSources (const SourceLayout& layout, const SourcesHeard& heard, const juce::AudioBuffer<float>& buffer) noexcept
{
    Sources s;
    const int nIn = juce::jmin (layout.inputs, buffer.getNumChannels());
    if (nIn == 0)
        return s;

    const bool sideChain = layout.sideChain && nIn < buffer.getNumChannels();
    const bool side = sideChain && (!layout.fixedPorts || heard.side);
    const bool right = nIn > 1 && (!layout.fixedPorts || heard.right);
    s.a = buffer.getReadPointer (0);
    s.secondSource = nIn > 1 || sideChain;
    s.sidechainActive = side;
    if (side)
    {
        s.alsoA = right ? buffer.getReadPointer (1) : nullptr;
        s.b = buffer.getReadPointer (nIn);
        s.key = right ? 3 : 2;
    }
    else if (right)
    {
        s.b = buffer.getReadPointer (1);
        s.key = 1;
    }
    else
    {
        // A mono track alone blends A with itself; a fixed port not yet heard is no B.
        s.b = layout.fixedPorts ? nullptr : s.a;
        s.key = 0;
    }
    return s;
}

void TorviAudioProcessor::listenForSources (const juce::AudioBuffer<float>& buffer, const SourceLayout& layout) noexcept
{
    // An LV2 host connects every port, and feeds silence to those nothing reaches: the
    // right channel and the side chain count from their first sound in this play. A
    // transport start or a restored project forgets them, so that every play from any
    // point begins alike.
    const int n = buffer.getNumSamples();
    bool playing = false;
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            playing = position->getIsPlaying();
    const bool restart = (playing && !wasPlaying) || sourcesRestored.exchange (false);
    wasPlaying = playing;
    if (restart)
    {
        // At once rather than faded, so that the play sounds as a first one does.
        rightWatch.reset (rightWatch.rate);
        sideWatch.reset (sideWatch.rate);
        withB = 0.0f;
    }
    if (layout.inputs > 1)
        rightWatch.listen (buffer.getReadPointer (1), n);
    if (layout.sideChain)
        sideWatch.listen (buffer.getReadPointer (layout.inputs), n);
}

float TorviAudioProcessor::setBlendTargets (double rate) noexcept
{
    const float p = (tiltValue->load() + 100.0f) / 200.0f;
    float gA, gB;
    if (lawValue->load() < 0.5f)
    {
        gA = 1.0f - p;
        gB = p;
    }
    else
    {
        gA = std::cos (p * 1.5707964f);
        gB = std::sin (p * 1.5707964f);
    }

    const bool alignOn = isOn (alignValue);
    const float s = alignOn && isOn (flipValue) ? -1.0f : 1.0f;
    const float gIn = dbToGain (inGainValue->load());
    smoothGainA.setTargetValue (gA * gIn);
    smoothGainB.setTargetValue (gB * s * gIn);
    smoothOut.setTargetValue (dbToGain (trimValue->load()));
    smoothInGain.setTargetValue (gIn);

    const float d = alignOn ? static_cast<float> (delayValue->load() * 0.001 * rate) : 0.0f;
    smoothDelayA.setTargetValue (static_cast<float> (latency) - juce::jmax (0.0f, d));
    smoothDelayB.setTargetValue (static_cast<float> (latency) - juce::jmax (0.0f, -d));
    return s;
}

bool TorviAudioProcessor::beginCaptureBlock (juce::uint32 word, bool secondSource, bool sourcesChanged) noexcept
{
    // Listening goes on while the worker judges a window, until the capture ends.
    auto& l = listening;
    while (const auto back = returnedWindows.pop())
        l.held |= 1u << *back;
    if (!isListening (word))
        return false;

    if (serialOf (word) != l.serial)
    {
        // A new capture; the window being filled is kept and filled from its start.
        l.serial = serialOf (word);
        l.window = -1;
        l.count = 0;
        l.heard = 0;
        l.handedOver = 0;
        l.ended = l.primed = l.heardA = l.heardB = false;
    }
    // Without a second source A would be captured against itself; another B starts the
    // capture again.
    if (!secondSource && !l.ended)
        l.ended = tell ({ CaptureEvent::lostSource, l.serial });
    else if (sourcesChanged && !l.ended && l.heard > 0)
        l.ended = tell ({ CaptureEvent::sourcesChanged, l.serial });
    return !l.ended;
}

void TorviAudioProcessor::endCaptureBlock() noexcept
{
    auto& l = listening;
    captureCount.store (l.count);
    const auto limit = static_cast<juce::int64> (listenLimitSeconds * captureRate.load (std::memory_order_relaxed));
    if (l.heard >= limit)
    {
        CaptureEvent told{ CaptureEvent::limit, l.serial };
        told.heardA = l.heardA;
        told.heardB = l.heardB;
        l.ended = tell (told);
    }
}

//==============================================================================
void TorviAudioProcessor::processMain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int bufferChannels = buffer.getNumChannels();
    const int nIn = juce::jmin (getMainBusNumInputChannels(), bufferChannels);
    const int nOut = juce::jmin (getMainBusNumOutputChannels(), bufferChannels);

    if (nIn == 0)
        return;

    const auto* side = getBusCount (true) > 1 ? getBus (true, 1) : nullptr;
    const int n = buffer.getNumSamples();
    const bool lv2 = wrapperType == wrapperType_LV2;
    const SourceLayout layout{ nIn, side != nullptr && side->isEnabled() && side->getNumberOfChannels() > 0 && nIn < bufferChannels, lv2 };

    if (lv2)
        listenForSources (buffer, layout);

    const auto sources = chooseSources (layout, { rightWatch.heard, sideWatch.heard }, buffer);
    const bool secondSource = sources.secondSource;
    sidechainActive.store (sources.sidechainActive);
    hasSecondSource.store (secondSource);
    // The phase word once per block: a capture seen under way has its length and rate stored.
    const auto word = phase.load();

    const float* in0 = sources.a;
    const float* in1 = sources.alsoA;
    // Until the LV2 hears its B, Align's B is silence, so that Listening waits for the sound
    // rather than comparing A with itself; the blend plays A alone.
    const float* bIn = sources.b != nullptr ? sources.b : scratch.silence;
    const bool averageA = in1 != nullptr;
    const float withBTarget = sources.b != nullptr ? 1.0f : 0.0f;
    const bool sourcesChanged = sources.key != sourcesKey;
    sourcesKey = sources.key;

    const double rate = sampleRate.load (std::memory_order_relaxed);
    const float s = setBlendTargets (rate);

    {
        const auto& held = correctionPost.take();
        const bool applies = !held.design.empty() && correctionApplies (held.offsetMs, held.flip, delayValue->load(), isOn (flipValue), isOn (alignValue), isOn (bandPhaseValue));
        bandFilter.setTarget (applies ? held.design : noCorrection);
    }

    const float c = 1.0f - std::exp (-1.0f / (0.3f * static_cast<float> (rate)));

    const bool capturing = beginCaptureBlock (word, secondSource, sourcesChanged);

    float* out0 = nOut > 0 ? buffer.getWritePointer (0) : nullptr;
    float pA = 0.0f, pB = 0.0f;
    float sqA = meanSqA, sqB = meanSqB, ab = meanAB;
    auto& x = scratch;

    // Whole slices at a time; every slice is read in full before its output is written,
    // so processing in place is safe.
    for (int start = 0; start < n; start += Scratch::length)
    {
        const int m = juce::jmin (Scratch::length, n - start);

        if (averageA)
        {
            for (int i = 0; i < m; ++i)
                x.a[i] = (in0[start + i] + in1[start + i]) * 0.5f;
            sanitise (x.a, x.a, m);
        }
        else
        {
            sanitise (in0 + start, x.a, m);
        }
        sanitise (bIn + (bIn == x.silence ? 0 : start), x.b, m);

        pA = juce::jmax (pA, peakOf (x.a, m));
        pB = juce::jmax (pB, peakOf (x.b, m));

        if (capturing)
            capture (x.a, x.b, m);

        // Delays glide only for 0.05 s after a change; a settled one is one value per slice.
        if (smoothDelayA.isSmoothing())
        {
            fill (smoothDelayA, x.delayA, m);
            lineA.process (x.a, x.delayA, x.outA, m);
        }
        else
        {
            lineA.process (x.a, smoothDelayA.getTargetValue(), x.outA, m);
        }

        if (smoothDelayB.isSmoothing())
        {
            fill (smoothDelayB, x.delayB, m);
            lineB.process (x.b, x.delayB, x.outB, m);
        }
        else
        {
            lineB.process (x.b, smoothDelayB.getTargetValue(), x.outB, m);
        }

        // The correction turns the delayed mics' phases before they are weighed and summed.
        bandFilter.process (x.outA, x.outB, m);

        for (int i = 0; i < m; ++i)
        {
            const float dA = x.outA[i];
            const float e = s * x.outB[i];
            sqA += c * (dA * dA - sqA);
            sqB += c * (e * e - sqB);
            ab += c * (dA * e - ab);
        }

        fill (smoothGainA, x.gainA, m);
        fill (smoothGainB, x.gainB, m);
        fill (smoothOut, x.gainOut, m);
        if (out0 != nullptr)
        {
            float* out = out0 + start;
            for (int i = 0; i < m; ++i)
                out[i] = (x.outA[i] * x.gainA[i] + x.outB[i] * x.gainB[i]) * x.gainOut[i];

            // Without a B, A as the bypass plays it: delayed by the whole latency, with the
            // input gain and the trim, neither blended, flipped nor offset against itself.
            fill (smoothInGain, x.gainIn, m);
            if (withB < 1.0f || withBTarget < 1.0f)
            {
                lineA.readBack (latency, x.aAlone, m);
                if (withB == 0.0f && withBTarget == 0.0f)
                {
                    // No B and no fade: A alone, in one loop the compiler vectorises.
                    for (int i = 0; i < m; ++i)
                        out[i] = x.aAlone[i] * x.gainIn[i] * x.gainOut[i];
                }
                else
                {
                    const float step = 1.0f / (0.008f * static_cast<float> (rate));
                    for (int i = 0; i < m; ++i)
                    {
                        withB = withBTarget > withB ? juce::jmin (withBTarget, withB + step) : juce::jmax (withBTarget, withB - step);
                        out[i] = out[i] * withB + x.aAlone[i] * x.gainIn[i] * x.gainOut[i] * (1.0f - withB);
                    }
                }
            }
        }
    }

    meanSqA = sqA;
    meanSqB = sqB;
    meanAB = ab;

    // The other output channels carry the same mono blend; their inputs were read above.
    for (int ch = 1; ch < nOut; ++ch)
        buffer.copyFrom (ch, 0, buffer, 0, 0, n);

    if (capturing)
        endCaptureBlock();

    levelA.store (pA);
    levelB.store (pB);
    correlation.store (meanAB / std::sqrt (meanSqA * meanSqB + 1e-20f));
}

int TorviAudioProcessor::freeWindow() const noexcept
{
    // The window not filled last goes first, so that the worker meets them in turn.
    const int preferred = listening.handedOver % captureWindows;
    for (int k = 0; k < captureWindows; ++k)
    {
        const int w = (preferred + k) % captureWindows;
        if ((listening.held & (1u << w)) != 0)
            return w;
    }
    return -1;
}

bool TorviAudioProcessor::tell (const CaptureEvent& event) noexcept
{
    if (!events.push (event))
        return false;
    // The one lock of the audio thread: a window's or the limit's wake-up. The rest waits
    // for the worker's next look, at most 100 ms away while a capture is under way.
    if (event.kind == CaptureEvent::windowFull || event.kind == CaptureEvent::limit)
    {
        worker->notify();
        ++listening.told;
    }
    return true;
}

void TorviAudioProcessor::capture (const float* a, const float* b, int n) noexcept
{
    auto& l = listening;
    const double rate = captureRate.load (std::memory_order_relaxed);
    if (!l.primed)
    {
        l.meterA.reset (rate, a[0]);
        l.meterB.reset (rate, b[0]);
        l.primed = true;
    }
    const bool soundA = AlignAnalysis::SoundMeter::sounds (l.meterA.process (a, n));
    const bool soundB = AlignAnalysis::SoundMeter::sounds (l.meterB.process (b, n));
    l.heardA = l.heardA || soundA;
    l.heardB = l.heardB || soundB;
    l.heard += n;
    const int length = captureLength.load (std::memory_order_relaxed);

    while (n > 0)
    {
        if (l.window < 0)
        {
            l.window = freeWindow();
            l.count = 0;
            if (l.window < 0)
                return; // the worker holds both; what is heard meanwhile is let go
        }

        // A window begins with sound in both mics: silence before the music is not
        // listened to, in the sense the analysis judges it.
        if (l.count == 0)
        {
            const bool silent = !(soundA && soundB);
            captureWaiting.store (silent, std::memory_order_relaxed);
            if (silent)
                return;
        }

        const int taken = juce::jmin (n, length - l.count);
        float* samples = windowSamples.data();
        const auto at = [&] (int channel)
        { return samples + (size_t) (2 * l.window + channel) * (size_t) windowStride + (size_t) l.count; };
        std::copy (a, a + taken, at (0));
        std::copy (b, b + taken, at (1));
        l.count += taken;
        a += taken;
        b += taken;
        n -= taken;

        if (l.count >= length)
        {
            CaptureEvent full{ CaptureEvent::windowFull, l.serial, l.window, rate };
            if (tell (full))
            {
                l.held &= ~(1u << l.window);
                ++l.handedOver;
            }
            l.window = -1;
            l.count = 0;
        }
    }
}

//==============================================================================
void TorviAudioProcessor::requestAlign()
{
    auto word = phase.load();
    if (stateOf (word) == phaseListening)
    {
        // Only while Listening: a window the worker is judging may end the capture itself.
        if (phase.compare_exchange_strong (word, makePhase (serialOf (word), phaseIdle)))
            alignStatus = AlignWorker::cancelledMessage();
        return;
    }

    if (stateOf (word) != phaseIdle)
        return;

    if (!hasSecondSource.load())
    {
        alignStatus = AlignWorker::noSecondSourceMessage();
        return;
    }

    // The windows are made by the first Align, here, and kept: the audio thread only ever
    // receives them ready. Later growth belongs to prepareToPlay, where no audio runs;
    // when it found no memory, this capture cannot run either.
    const double rate = sampleRate.load();
    const int length = AlignAnalysis::windowLength (rate);
    if (windowStride < length)
    {
        if (!windowSamples.empty())
        {
            alignStatus = AlignWorker::outOfMemoryMessage();
            return;
        }
        try
        {
            std::vector<float> made ((size_t) (2 * captureWindows) * (size_t) length);
            const std::scoped_lock replacing (captureMemory);
            windowSamples.swap (made);
            windowStride = length;
        }
        catch (const std::bad_alloc&)
        {
            alignStatus = AlignWorker::outOfMemoryMessage();
            return;
        }
    }

    alignStatus = juce::String();
    captureLength.store (length);
    captureRate.store (rate);
    captureCount.store (0);
    captureWaiting.store (false);
    // Publishes the length and the rate with the capture's new serial. The worker looks
    // at a capture under way every 100 ms from now on.
    phase.compare_exchange_strong (word, makePhase (serialOf (word) + 1, phaseListening));
    worker->notify();
}

TorviAudioProcessor::AlignView TorviAudioProcessor::alignView() const
{
    AlignView view;
    const auto word = phase.load();
    view.state = stateOf (word) == phaseIdle ? alignIdle : stateOf (word) == phaseListening ? alignListening
                                                                                            : alignAnalysing;
    view.length = captureLength.load();
    view.count = captureCount.load();
    view.waiting = captureWaiting.load();
    view.status = alignStatus;
    return view;
}

TorviAudioProcessor::DisplayValues TorviAudioProcessor::displayValues() const noexcept
{
    return { levelA.load(), levelB.load(), correlation.load(), sidechainActive.load(), hasSecondSource.load() };
}

size_t TorviAudioProcessor::captureBytes() const noexcept { return windowSamples.size() * sizeof (float); }

size_t TorviAudioProcessor::analysisBytes() const noexcept { return worker->storageBytes(); }

struct TorviAudioProcessor::PostedResult
{
    juce::WeakReference<TorviAudioProcessor> processor;
    std::shared_ptr<std::mutex> lock;
    juce::String message;
    bool ok;
    float offsetMs;
    bool flip;
    juce::uint32 ended; // the phase word of the capture this ends
    bool lv2;
    BandPhase correction;
};

void TorviAudioProcessor::finishAlign (const juce::String& message, bool ok, float offsetMs, bool flip, juce::uint32 ended, const BandPhase& measured)
{
    auto posted = std::make_shared<PostedResult> (PostedResult{ juce::WeakReference<TorviAudioProcessor> (this), resultLock, message, ok, offsetMs, flip, ended, wrapperType == wrapperType_LV2, measured });
    juce::MessageManager::callAsync ([posted]
                                     { deliverAlignResult (posted); });
}

void TorviAudioProcessor::deliverAlignResult (const std::shared_ptr<PostedResult>& posted)
{
    // JUCE's LV2 client cleans up on the host's thread and drops its parameter listener
    // there before this processor's destructor could wait for a result being applied; the
    // gestures walk that listener. Our LV2 entry point holds this mutex for the whole
    // cleanup. Never waited for: the last instance's cleanup joins the thread this runs on.
    std::unique_lock<std::mutex> noCleanup (lv2InstanceLifetime(), std::defer_lock);
    if (posted->lv2 && !noCleanup.try_lock())
    {
        constexpr int retryMs = 10;
        juce::Timer::callAfterDelay (retryMs, [posted]
                                     { deliverAlignResult (posted); });
        return;
    }

    const std::scoped_lock applying (*posted->lock);
    auto* self = posted->processor.get();
    if (self == nullptr || self->phase.load() != posted->ended)
        return;

    if (posted->ok)
        self->applyAlignResult (posted->offsetMs, posted->flip, posted->correction);

    self->alignStatus = posted->message;
    auto expected = posted->ended;
    self->phase.compare_exchange_strong (expected, makePhase (serialOf (posted->ended), phaseIdle));
}

void TorviAudioProcessor::setAlignAnalysis (AlignWorker::Analysis analysis) noexcept { worker->setAnalysis (analysis); }

void TorviAudioProcessor::applyAlignResult (float offsetMs, bool flip, const BandPhase& measured)
{
    holdCorrection (measured);

    if (auto* delay = parameters.getParameter ("delayB"))
    {
        delay->beginChangeGesture();
        delay->setValueNotifyingHost (delay->convertTo0to1 (offsetMs));
        delay->endChangeGesture();
    }

    if (auto* flipParam = parameters.getParameter ("flipB"))
    {
        flipParam->beginChangeGesture();
        flipParam->setValueNotifyingHost (flip ? 1.0f : 0.0f);
        flipParam->endChangeGesture();
    }
}

bool TorviAudioProcessor::correctionApplies (float fittedMs, bool fittedFlip, float delayMs, bool flip, bool alignOn, bool bandPhaseOn) noexcept
{
    // The slack covers the float rounding of B Offset's 0.01 ms steps.
    constexpr float slack = 1.0e-4f;
    return bandPhaseOn && alignOn && flip == fittedFlip && std::abs (delayMs - fittedMs) <= bandPhaseToleranceMs + slack;
}

void TorviAudioProcessor::holdCorrection (const BandPhase& measured)
{
    const std::scoped_lock holding (correctionLock);
    correction = measured;
    postCorrection();
}

void TorviAudioProcessor::postCorrection()
{
    correctionPost.post ({ BandPhaseFilter::Design::of (correction, sampleRate.load()), correction.offsetMs, correction.flip });
}

TorviAudioProcessor::BandPhaseView TorviAudioProcessor::bandPhaseInUse() const
{
    const std::scoped_lock reading (correctionLock);
    const bool plays = BandPhase::isValid (correction, sampleRate.load())
                       && correctionApplies (correction.offsetMs, correction.flip, delayValue->load(), isOn (flipValue), isOn (alignValue), isOn (bandPhaseValue));
    return { correction, plays };
}

void TorviAudioProcessor::sanitiseSource (const float* input, float* output, int n) noexcept { sanitise (input, output, n); }

//==============================================================================
TorviAudioProcessor::AlignWorker::AlignWorker (TorviAudioProcessor& processor)
    : juce::Thread ("Torvi align")
    , owner (processor)
{
}

TorviAudioProcessor::AlignWorker::~AlignWorker() = default;

void TorviAudioProcessor::AlignWorker::run()
{
    while (!threadShouldExit())
    {
        // Whatever fails in a pass, the worker lives on: a pass that could not even post its
        // outcome (no memory left for the message) keeps it for the next pass.
        // Exceptions of std's kind only: the unwinding of a cancelled thread must go through.
        bool underWay = true;
        try
        {
            underWay = drainEvents();
        }
        catch (const std::exception&)
        {
        }

        // Asleep until woken while nothing is captured; a capture under way is also
        // looked at every 100 ms.
        wait (underWay ? 100 : -1);
    }
}

void TorviAudioProcessor::AlignWorker::reached (WorkerStep step)
{
    if (auto* seam = owner.workerSeam.load())
        seam->reached (step);
}

bool TorviAudioProcessor::AlignWorker::drainEvents()
{
    for (;;)
    {
        reached (WorkerStep::look);
        const auto word = owner.phase.load();
        if (serialOf (word) != verdicts.serial)
        {
            verdicts = Verdicts();
            verdicts.serial = serialOf (word);
        }

        // An outcome whose post failed is posted again first.
        if (verdicts.unposted.has_value() && isListening (word))
        {
            conclude (*verdicts.unposted, word);
            continue;
        }

        const auto event = owner.events.pop();
        if (!event.has_value())
        {
            // Only a cancelled capture leaves storage behind; an empty one is left untouched,
            // so that a reader between captures never meets a write.
            if (stateOf (word) == phaseIdle && storage.bytes() > 0)
                storage = AlignAnalysis::Storage();
            return stateOf (word) != phaseIdle;
        }
        reached (WorkerStep::taken);

        // Events of a capture that was cancelled, restarted or has its answer are let go.
        const bool current = event->serial == serialOf (word) && isListening (word);
        if (event->kind == CaptureEvent::windowFull)
        {
            if (current)
                judgeWindow (event->window, event->rate, word);
            else
                owner.returnedWindows.push (event->window);
            continue;
        }
        if (!current)
            continue;

        if (event->kind == CaptureEvent::sourcesChanged)
        {
            // What was heard was of other mics: the capture starts again from nothing.
            auto expected = word;
            owner.phase.compare_exchange_strong (expected, makePhase (serialOf (word) + 1, phaseListening));
            continue;
        }

        AlignResult result;
        if (event->kind == CaptureEvent::lostSource)
            result.message = noSecondSourceMessage();
        else if (verdicts.accepted)
            result = verdicts.best; // Listening reached its limit: the best medium match
        else if (verdicts.lastRefusal.isNotEmpty())
            result.message = verdicts.lastRefusal;
        else
            result.message = event->heardA && !event->heardB ? bSilentMessage() : tooQuietMessage();
        conclude (result, word);
    }
}

void TorviAudioProcessor::AlignWorker::judgeWindow (int w, double rate, juce::uint32 word)
{
    // The worker takes the capture to Analysing itself, which a cancel cannot interrupt.
    const auto analysing = makePhase (serialOf (word), phaseAnalysing);
    if (stateOf (word) == phaseListening && !owner.phase.compare_exchange_strong (word, analysing))
    {
        owner.returnedWindows.push (w); // cancelled or restarted meanwhile
        return;
    }
    reached (WorkerStep::analysing);

    AlignResult result;
    bool decisive = false;
    {
        // A restart for a new rate may have replaced the windows before the lock was ours;
        // it also started a new capture.
        const std::scoped_lock reading (owner.captureMemory);
        if (owner.phase.load() != analysing)
        {
            owner.returnedWindows.push (w);
            return;
        }

        // The analysis allocates megabytes: a failure becomes a refusal, so that the state
        // returns to Idle and Align can be pressed again.
        try
        {
            const float* samples = owner.windowSamples.data();
            const auto stride = (size_t) owner.windowStride;
            result = analysis.load() (samples + (size_t) (2 * w) * stride, samples + (size_t) (2 * w + 1) * stride, AlignAnalysis::windowLength (rate), rate, storage);
        }
        catch (const std::bad_alloc&)
        {
            result = AlignResult();
            result.message = outOfMemoryMessage();
            decisive = true;
        }
        catch (const std::exception&)
        {
            result = AlignResult();
            result.message = failedMessage();
            decisive = true;
        }
    }
    owner.returnedWindows.push (w);
    reached (WorkerStep::judged);

    // Too few hits in one window may be enough with an earlier one's: two windows whose
    // hits point to one offset and polarity (within a sample) are looks at one answer.
    if (!result.ok && result.sighting.has_value())
    {
        const auto seen = *result.sighting;
        const auto& last = verdicts.sighting;
        const double oneSampleMs = 1000.0 / owner.sampleRate.load();
        if (last.has_value() && last->flip == seen.flip && std::abs (last->offsetMs - seen.offsetMs) <= oneSampleMs && last->looks + seen.looks >= AlignAnalysis::looksMinimum)
        {
            result.ok = true;
            result.offsetMs = seen.offsetMs;
            result.measuredOffsetMs = seen.offsetMs;
            result.flip = seen.flip;
            result.high = false;
            result.decidedBy = {};
            result.message = AlignAnalysis::describe (seen.offsetMs, seen.flip, false);
            // Pooled hits give an offset and a polarity; no correction was fitted for them.
            result.bandPhase = {};
            verdicts.sighting.reset();
        }
        else
        {
            verdicts.sighting = seen;
        }
    }

    if (decisive || (result.ok && result.high))
    {
        conclude (result, analysing);
        return;
    }

    // A match of medium confidence waits for one more window, which may be clearer.
    if (verdicts.accepted)
        ++verdicts.windowsSinceAccepted;
    if (result.ok && (!verdicts.accepted || result.peakRatio > verdicts.best.peakRatio))
    {
        verdicts.best = result;
        verdicts.accepted = true;
    }
    if (!result.ok)
        verdicts.lastRefusal = result.message;

    if (verdicts.accepted && verdicts.windowsSinceAccepted >= 1)
    {
        conclude (verdicts.best, analysing);
        return;
    }

    // Listening goes on; an event queued meanwhile is taken by the next look.
    auto expected = analysing;
    owner.phase.compare_exchange_strong (expected, makePhase (serialOf (analysing), phaseListening));
    reached (WorkerStep::resumed);
}

void TorviAudioProcessor::AlignWorker::conclude (const AlignResult& result, juce::uint32 word)
{
    storage = AlignAnalysis::Storage();
    verdicts.unposted = result;
    const auto ended = makePhase (serialOf (word), phaseEnded);
    // Under the lock, so that a restart for a new rate comes before or after, never in
    // between. A capture that has moved on meanwhile takes no outcome.
    {
        const std::scoped_lock ending (owner.captureMemory);
        if (!owner.phase.compare_exchange_strong (word, ended))
        {
            verdicts.unposted.reset();
            return;
        }
        try
        {
            owner.finishAlign (result.message, result.ok, result.offsetMs, result.flip, ended, result.bandPhase);
        }
        catch (const std::exception&)
        {
            // Back to where it was, so that the next pass posts it again.
            auto expected = ended;
            owner.phase.compare_exchange_strong (expected, word);
            throw;
        }
    }
    verdicts.unposted.reset();
    reached (WorkerStep::concluded);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TorviAudioProcessor();
}
