#pragma once

#include "family/IoHost.h"
#include "family/IoStage.h"
#include "family/ThemeState.h"
#include "plugin/AlignAnalysis.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/** Blends two microphone recordings of one source (A: the track, B: the side chain or the
    right channel) into one mono signal, with a B offset of up to +/-10 ms, a polarity flip
    and an analysis that measures both. */
class TorviAudioProcessor final : public juce::AudioProcessor, public family::IoHost
{
public:
    enum AlignStateValue
    {
        alignIdle = 0,
        alignListening = 1,
        alignAnalysing = 2
    };

    static constexpr int ringSize = 65536;
    static constexpr int maxCaptureSamples = AlignAnalysis::maxWindowSamples;

    using AlignResult = ::AlignResult;

    /** The background thread that analyses each completed capture once. */
    class AlignWorker final : public juce::Thread
    {
    public:
        explicit AlignWorker (TorviAudioProcessor& processor);
        ~AlignWorker() override;

        void run() override;

        /** Measures offset and polarity of b against a (length samples at rate fs). */
        static AlignResult analyse (const float* a, const float* b, int length, double fs) { return AlignAnalysis::analyse (a, b, length, fs); }

        /** What each completed capture goes through: analyse, unless a test puts another
            in its place to reach the paths where an analysis fails. Any thread. */
        using Analysis = AlignResult (*) (const float* a, const float* b, int length, double fs);
        void setAnalysis (Analysis replacement) noexcept { analysis.store (replacement); }

        static juce::String tooQuietMessage() { return AlignAnalysis::tooQuietMessage(); }
        static juce::String unclearMessage() { return AlignAnalysis::unclearMessage(); }
        static juce::String outOfRangeMessage() { return AlignAnalysis::outOfRangeMessage(); }
        static juce::String outOfMemoryMessage() { return "Not enough memory to analyse. Close something and press Align again."; }
        static juce::String failedMessage() { return "Analysis failed. Press Align to try again."; }

    private:
        /** Analyses a completed capture that has not been analysed yet and posts the outcome;
            an analysis that throws is posted as a refusal. */
        void analyseWaitingCapture();

        TorviAudioProcessor& owner;
        int lastAnalysed = 0;
        std::atomic<Analysis> analysis{ &AlignWorker::analyse };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlignWorker)
    };

    /** A mono delay line with third-order Lagrange interpolation that gives, sample for
        sample, what juce::dsp::DelayLine<float, Lagrange3rd> gives when every sample is
        pushed and then popped at a delay (a negative delay keeping the last one), but takes
        whole blocks. Its ring is stored twice over, so the history a block reads and the
        block itself always lie in one contiguous run: a block at one delay is a single loop
        the compiler vectorises, no sample pays for a ring's modulo, and a block costs what
        its own samples cost, however long the delay. */
    class LagrangeDelay final
    {
    public:
        static constexpr int maxBlock = 512;

        /** Allocates and clears; never on the audio thread. */
        explicit LagrangeDelay (int maximumDelayInSamples);

        /** Allocates and clears; never on the audio thread. */
        void setMaximumDelayInSamples (int maximumDelayInSamples);

        void reset() noexcept;

        /** Pushes n (at most maxBlock) samples; output i is read at delays[i] samples. */
        void process (const float* input, const float* delays, float* output, int n) noexcept;

        /** The same with one delay for the whole block. */
        void process (const float* input, float delay, float* output, int n) noexcept;

    private:
        void setDelay (float newDelay) noexcept;

        /** Writes n samples into the ring; returns where the first of them is stored with
            the size - 1 samples pushed before it right in front of it. */
        float* push (const float* input, int n) noexcept;

        // A ring of `length` samples, sample k stored at k and again at length + k.
        std::vector<float> buffer;
        int size = 4;   // how far back a read reaches, the newest sample included
        int length = 0; // size - 1 + maxBlock: the history a block reads, and the block
        int writeAt = 0;
        int delayInt = 0;
        float delayFrac = 0.0f;

        JUCE_LEAK_DETECTOR (LagrangeDelay)
    };

    TorviAudioProcessor();
    ~TorviAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    /** The host's own bypass switch where the host has no bypass parameter to drive (LV2):
        the same latency-matched crossfade as the bypass parameter; on while either is on. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    /** JUCE's LV2 client calls this at the start of every run, on the audio thread, before it
        takes the callback lock to process: an alignment result waits for that moment. */
    void setNonRealtime (bool isNonRealtime) noexcept override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState& ioState() override;
    family::IoStage& ioStage() override;
    const char* ioOutputId() const override;
    bool ioHasMatch() const override;
    bool ioDark() const override;

    /** The blend engine: picks A and B, offsets, flips and blends them, writes the mono
        result to every output channel. Audio thread. */
    void processMain (juce::AudioBuffer<float>&, juce::MidiBuffer&);

    /** The Align button: arms a capture, or refuses without a second source. Message thread. */
    void requestAlign();

    /** Replaces the analysis the worker runs on each completed capture. Any thread. */
    void setAlignAnalysis (AlignWorker::Analysis analysis) noexcept;

    /** Worker thread: posts an analysis outcome to the message thread. */
    void finishAlign (const juce::String& message, bool ok, float offsetMs, bool flip);

    /** Sets delayB and flipB to a measured offset and polarity as host-visible gestures.
        Message thread. */
    void applyAlignResult (float offsetMs, bool flip);

    /** What the blend engine and the capture make of incoming samples: a sample that is
        not finite becomes silence, and magnitudes are limited far above any real signal.
        In place is allowed. */
    static void sanitiseSource (const float* input, float* output, int n) noexcept;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState parameters;
    family::IoStage stage;

private:
    void process (juce::AudioBuffer<float>&, juce::MidiBuffer&, bool hostBypassed);
    void processSlice (juce::AudioBuffer<float>&, juce::MidiBuffer&, bool hostBypassed);
    void crossfade (juce::AudioBuffer<float>& out, int pairs, int dryStart, int dryDelay, float target) noexcept;
    /** Starts the capture from its first sample at the given rate. */
    void restartCapture (double rate) noexcept;

    std::array<std::vector<float>, 2> bypassRing;
    std::atomic<float>* bypassValue = nullptr;
    double bypassRate = 48000.0;
    int ringWrite = 0;
    float bypassMix = 0.0f;

public:
    std::atomic<float> levelA{ 0.0f }, levelB{ 0.0f }, correlation{ 0.0f };
    std::atomic<bool> sidechainActive{ false }, hasSecondSource{ false };
    ThemeState theme;

private:
    // Long enough for a host that processes before it prepares.
    LagrangeDelay lineA{ 44100 }, lineB{ 44100 };
    juce::SmoothedValue<float> smoothGainA, smoothGainB, smoothOut, smoothDelayA, smoothDelayB;
    std::atomic<double> sampleRate{ 44100.0 }; // also read by the worker and when arming
    int latency = 0;
    float meanSqA = 0.0f, meanSqB = 0.0f, meanAB = 0.0f;

    juce::AudioBuffer<float> captureBuffer{ 2, maxCaptureSamples };

    /** Up to maxBlock samples of the blend engine's signals: the sources, the smoothers'
        values and the delayed sources. */
    struct Scratch
    {
        static constexpr int length = LagrangeDelay::maxBlock;
        alignas (16) float a[length], b[length];
        alignas (16) float gainA[length], gainB[length], gainOut[length];
        alignas (16) float delayA[length], delayB[length];
        alignas (16) float outA[length], outB[length];
    };
    Scratch scratch;

public:
    std::atomic<int> captureLength{ 0 }, captureCount{ 0 }, alignState{ alignIdle };
    /** Incremented by every arming, so the worker analyses each capture exactly once. */
    std::atomic<int> captureSerial{ 0 };
    /** The rate the capture is recorded at, which its analysis uses. */
    std::atomic<double> captureRate{ 44100.0 };
    juce::String alignStatus;

private:
    std::unique_ptr<AlignWorker> worker;

    std::atomic<float>* tiltValue = nullptr;
    std::atomic<float>* lawValue = nullptr;
    std::atomic<float>* flipValue = nullptr;
    std::atomic<float>* delayValue = nullptr;
    std::atomic<float>* alignValue = nullptr;
    std::atomic<float>* inGainValue = nullptr;
    std::atomic<float>* trimValue = nullptr;

    /** Held while a posted result is applied and while the destructor clears the weak
        reference: the host may destroy the processor on a thread of its own (JUCE's LV2
        client does), and the two must not overlap. Shared with every posted result, so it
        outlives the processor. */
    const std::shared_ptr<std::mutex> resultLock = std::make_shared<std::mutex>();

    /** Runs of JUCE's LV2 client begun, and whether one has begun and not yet reached the
        processing; written by the audio thread, read by the message thread. */
    std::atomic<juce::uint32> runsBegun{ 0 };
    std::atomic<bool> runBeforeProcessing{ false };

    /** An alignment result on its way to the message thread. */
    struct PostedResult;

    /** Message thread: applies the result, or in JUCE's LV2 client waits for a run of the
        host to apply it in. */
    static void deliverAlignResult (const std::shared_ptr<PostedResult>& posted);

    JUCE_DECLARE_WEAK_REFERENCEABLE (TorviAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorviAudioProcessor)
};
