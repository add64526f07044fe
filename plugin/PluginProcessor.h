#pragma once

#include "family/IoHost.h"
#include "family/IoStage.h"
#include "family/SpscQueue.h"
#include "family/ThemeState.h"
#include "plugin/AlignAnalysis.h"
#include "plugin/BandPhaseFilter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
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
    /** How long Listening waits for a clear window, in seconds of audio heard. */
    static constexpr double listenLimitSeconds = 30.0;
    static constexpr int captureWindows = 2;

    using AlignResult = ::AlignResult;

    /** Where the worker stands, for a test that stops it between any two of its steps. */
    enum class WorkerStep
    {
        look,      // about to take the next event
        taken,     // holds an event it has not acted on
        analysing, // has taken the capture to Analysing, about to read the window
        judged,    // has a window's result, not yet weighed
        resumed,   // has handed the capture back to Listening
        concluded  // has ended the capture and posted its outcome
    };

    /** Called by the worker at every step, on the worker thread. Tests only. */
    class WorkerSeam
    {
    public:
        virtual ~WorkerSeam() = default;
        virtual void reached (WorkerStep step) = 0;
    };

    /** The background thread that judges each window Listening completes, in the order
        they were heard, until one is clear enough to end the capture. */
    class AlignWorker final : public juce::Thread
    {
    public:
        explicit AlignWorker (TorviAudioProcessor& processor);
        ~AlignWorker() override;

        void run() override;

        /** Measures offset and polarity of b against a (length samples at rate fs). */
        static AlignResult analyse (const float* a, const float* b, int length, double fs, AlignAnalysis::Storage& storage)
        {
            return AlignAnalysis::analyse (a, b, length, fs, storage);
        }

        /** What each completed window goes through: analyse, unless a test puts another
            in its place to reach the paths where an analysis fails. Any thread. */
        using Analysis = AlignResult (*) (const float* a, const float* b, int length, double fs, AlignAnalysis::Storage& storage);
        void setAnalysis (Analysis replacement) noexcept { analysis.store (replacement); }

        /** Bytes of analysis storage held now: none between captures. Worker thread, or
            any thread while no capture runs. */
        size_t storageBytes() const noexcept { return storage.bytes(); }

        static juce::String tooQuietMessage() { return AlignAnalysis::tooQuietMessage(); }
        static juce::String bSilentMessage() { return AlignAnalysis::bSilentMessage(); }
        static juce::String unclearMessage() { return AlignAnalysis::unclearMessage(); }
        static juce::String outOfRangeMessage() { return AlignAnalysis::outOfRangeMessage(); }
        static juce::String outOfMemoryMessage() { return "Not enough memory to analyse. Close something and press Align again."; }
        static juce::String failedMessage() { return "Analysis failed. Press Align to try again."; }
        static juce::String cancelledMessage() { return "Align cancelled. Press Align to listen again."; }
        static juce::String noSecondSourceMessage() { return "Needs a second source: pick a side chain, or use a stereo track."; }

    private:
        /** Acts on every event the audio thread has queued; returns whether a capture is
            under way. */
        bool drainEvents();

        /** Judges one window of the capture in phase; hands the window back. */
        void judgeWindow (int window, double rate, juce::uint32 phase);

        /** Ends the capture in phase with this outcome and posts it, unless the capture
            has moved on. */
        void conclude (const AlignResult& result, juce::uint32 phase);

        void reached (WorkerStep step);

        TorviAudioProcessor& owner;
        AlignAnalysis::Storage storage; // made for a capture's first window, freed at its end
        std::atomic<Analysis> analysis{ &AlignWorker::analyse };

        /** What the windows of one capture have shown so far. */
        struct Verdicts
        {
            juce::uint32 serial = 0;
            bool accepted = false; // best holds an accepted result of medium confidence
            AlignResult best;
            int windowsSinceAccepted = 0;
            juce::String lastRefusal;
            std::optional<AlignResult::Sighting> sighting; // the latest window's too few hits
            std::optional<AlignResult> unposted;           // an outcome whose post failed
        };
        Verdicts verdicts;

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

        /** The n samples the last process pushed, each read delay (a whole number, at most
            the maximum) samples back. */
        void readBack (int delay, float* output, int n) const noexcept;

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
        const float* lastPushed = nullptr;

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

    /** The buses a block arrives on. */
    struct SourceLayout
    {
        int inputs = 0;          // main input channels in the buffer
        bool sideChain = false;  // an active side chain follows them in the buffer
        bool fixedPorts = false; // every port is always connected (LV2): a port counts once heard
    };
    /** Which fixed ports have carried sound in this play. */
    struct SourcesHeard
    {
        bool right = false, side = false;
    };
    /** Where A and B come from in one block. */
    struct Sources
    {
        const float* a = nullptr;     // mic A, or null without input
        const float* alsoA = nullptr; // averaged with a into A when not null
        const float* b = nullptr;     // mic B, or null while a fixed port has not been heard
        bool sidechainActive = false;
        bool secondSource = false; // the layout can carry a B at all
        int key = 0;               // tells one choice from another
    };
    /** The one rule for A and B: the side chain is B when there is one (A then the average
        of a stereo track), else the right channel; a mono track alone is B = A, but for
        fixed ports, where nothing heard is no B. Pure. */
    static Sources chooseSources (const SourceLayout& layout, const SourcesHeard& heard, const juce::AudioBuffer<float>& buffer) noexcept;

    /** The blend engine: picks A and B, offsets, flips and blends them, writes the mono
        result to every output channel. Audio thread. */
    void processMain (juce::AudioBuffer<float>&, juce::MidiBuffer&);

    /** The Align button: arms a capture, refuses without a second source, or cancels a
        capture that is listening. Message thread. */
    void requestAlign();

    /** What the editor shows of the alignment. Message thread. */
    struct AlignView
    {
        int state = alignIdle;
        int length = 0;       // samples in a window of the capture
        int count = 0;        // samples in the window being filled
        bool waiting = false; // the window being filled has not begun, as a mic is silent
        juce::String status;  // the last outcome's sentence, or empty
    };
    AlignView alignView() const;

    /** What the audio thread published of the last block. Any thread. */
    struct DisplayValues
    {
        float levelA = 0.0f, levelB = 0.0f, correlation = 0.0f;
        bool sidechainActive = false, hasSecondSource = false;
    };
    DisplayValues displayValues() const noexcept;

    /** Bytes held for Listening's windows now: none before the first Align. Message thread. */
    size_t captureBytes() const noexcept;

    /** Bytes of the worker's analysis storage now. Any thread while no capture runs. */
    size_t analysisBytes() const noexcept;

    /** Replaces the analysis the worker runs on each completed capture. Any thread. */
    void setAlignAnalysis (AlignWorker::Analysis analysis) noexcept;

    /** Worker thread, or the host's thread that ends a capture: posts the outcome of the
        capture whose phase word is ended to the message thread, with the band-phase
        correction measured with it. */
    void finishAlign (const juce::String& message, bool ok, float offsetMs, bool flip, juce::uint32 ended, const BandPhase& correction = {});

    /** Sets delayB and flipB to a measured offset and polarity as host-visible gestures,
        and holds the band-phase correction measured with them (none when empty): it plays
        while Band Phase and Alignment are on and B Offset and Flip B Polarity stay where it
        was fitted. Message thread. */
    void applyAlignResult (float offsetMs, bool flip, const BandPhase& correction = {});

    /** How far B Offset may move from the offset a correction was fitted for before the
        correction fades out. */
    static constexpr float bandPhaseToleranceMs = 0.1f;

    /** The highest rate a host runs at: a correction restored before the host prepares is
        kept for whatever rate follows, and each rate decides whether it can play. */
    static constexpr double highestRate = 768000.0;

    /** The band-phase correction held (empty: none measured, or none restored), and
        whether it plays with the parameters and the rate as they are now. Message thread. */
    struct BandPhaseView
    {
        BandPhase correction;
        bool inUse = false;
    };
    BandPhaseView bandPhaseInUse() const;

    /** What the blend engine and the capture make of incoming samples: a sample that is
        not finite becomes silence, and magnitudes are limited far above any real signal.
        In place is allowed. */
    static void sanitiseSource (const float* input, float* output, int n) noexcept;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The parameters and the project's state tree. Message thread, but for the raw values,
        which any thread reads. */
    juce::AudioProcessorValueTreeState& parameterState() noexcept { return parameters; }
    const juce::AudioProcessorValueTreeState& parameterState() const noexcept { return parameters; }

    /** The instance's theme choice, kept in the state tree. Message thread. */
    ThemeState& themeState() noexcept { return theme; }
    const ThemeState& themeState() const noexcept { return theme; }

private:
    juce::AudioProcessorValueTreeState parameters;
    family::IoStage stage;

    void process (juce::AudioBuffer<float>&, juce::MidiBuffer&, bool hostBypassed);
    void processSlice (juce::AudioBuffer<float>&, juce::MidiBuffer&, bool hostBypassed);
    void crossfade (juce::AudioBuffer<float>& out, int pairs, int dryStart, int dryDelay, float target) noexcept;
    /** How far back the dry path reads in the bypass ring: the latency, within half the ring. */
    int dryDelayInSamples() const noexcept { return juce::jlimit (0, ringSize / 2, latency); }
    /** Audio thread: what the LV2's fixed ports have carried in this play. */
    void listenForSources (const juce::AudioBuffer<float>& buffer, const SourceLayout& layout) noexcept;
    /** Audio thread: the parameters as the blend's smoothers' targets; returns B's sign. */
    float setBlendTargets (double rate) noexcept;
    /** Audio thread: takes back the windows the worker is done with and follows the phase
        word; returns whether this block is recorded. */
    bool beginCaptureBlock (juce::uint32 word, bool secondSource, bool sourcesChanged) noexcept;
    /** Audio thread: publishes the capture's progress and tells the worker of the limit. */
    void endCaptureBlock() noexcept;

    /** Audio thread: records n samples of A and B into the window being filled, and hands
        each full window to the worker. */
    void capture (const float* a, const float* b, int n) noexcept;
    /** Audio thread: a window being filled from its first sample, or -1 while the worker
        holds both. */
    int freeWindow() const noexcept;
    /** Audio thread: queues an event for the worker, waking it for a full window or the
        limit; false when the queue is full, so that the caller tries again with the next
        block. */
    struct CaptureEvent;
    bool tell (const CaptureEvent& event) noexcept;

    /** The host's thread, while no audio is processed: ends a capture under way with this
        sentence. */
    void endCapture (const juce::String& message);

    std::array<std::vector<float>, 2> bypassRing;
    std::atomic<float>* bypassValue = nullptr;
    double bypassRate = 48000.0;
    int ringWrite = 0;
    float bypassMix = 0.0f;

    std::atomic<float> levelA{ 0.0f }, levelB{ 0.0f }, correlation{ 0.0f };
    std::atomic<bool> sidechainActive{ false }, hasSecondSource{ false };

    ThemeState theme;

    // Long enough for a host that processes before it prepares.
    LagrangeDelay lineA{ 44100 }, lineB{ 44100 };
    juce::SmoothedValue<float> smoothGainA, smoothGainB, smoothOut, smoothDelayA, smoothDelayB;
    std::atomic<double> sampleRate{ 44100.0 }; // also read by the worker and when arming
    int latency = 0;
    float meanSqA = 0.0f, meanSqB = 0.0f, meanAB = 0.0f;

    /** Whether one of the LV2's fixed ports has carried sound in this play: its RMS over
        the last 20 ms (a running mean of squares), judged as the capture judges sound.
        Audio thread. */
    struct SoundWatch
    {
        void reset (double rate) noexcept;
        void listen (const float* x, int n) noexcept;

        AlignAnalysis::SoundMeter meter;
        double rate = 44100.0, meanSquare = 0.0, step = 0.0;
        bool primed = false, heard = false;
    };
    SoundWatch rightWatch, sideWatch;
    bool wasPlaying = false;
    int sourcesKey = 0;
    /** Set by a state restore: what the fixed ports have carried is forgotten. */
    std::atomic<bool> sourcesRestored{ false };
    /** How much of the blend plays against A alone while the LV2 has no B (0 ... 1), and
        what moves it over 8 ms. */
    float withB = 1.0f;
    juce::SmoothedValue<float> smoothInGain;

    /** The capture's phase word: its serial and its state. Arming, cancelling and
        delivering (message thread), the host's own calls (prepareToPlay) and the worker
        change it, each by a compare-and-swap from the exact word it saw, so that a step
        meant for a capture that has moved on fails; the audio thread only reads it. */
    enum PhaseState : juce::uint32
    {
        phaseIdle = 0,
        phaseListening = 1,
        phaseAnalysing = 2,
        phaseEnded = 3 // the outcome is on its way to the message thread
    };
    static constexpr juce::uint32 makePhase (juce::uint32 serial, PhaseState state) noexcept { return serial << 2 | state; }
    static constexpr juce::uint32 serialOf (juce::uint32 word) noexcept { return word >> 2; }
    static constexpr PhaseState stateOf (juce::uint32 word) noexcept { return static_cast<PhaseState> (word & 3u); }
    static constexpr bool isListening (juce::uint32 word) noexcept { return stateOf (word) == phaseListening || stateOf (word) == phaseAnalysing; }
    std::atomic<juce::uint32> phase{ makePhase (0, phaseIdle) };
    // Stored before the phase word that starts the capture they describe.
    std::atomic<int> captureLength{ 0 };
    std::atomic<double> captureRate{ 44100.0 };

    /** Listening's two windows, filled in turn: A and B of window w in channels 2w and
        2w + 1, each windowStride samples long. Made by the first Align, kept from then on,
        grown by prepareToPlay for a higher rate into new memory that replaces the old under
        captureMemory. */
    std::vector<float> windowSamples;
    int windowStride = 0;
    /** Held by the worker while it reads a window and by whatever replaces the windows.
        Never taken on the audio thread. */
    std::mutex captureMemory;

    /** What the audio thread tells the worker, in the order it happened. */
    struct CaptureEvent
    {
        enum Kind
        {
            windowFull,    // window holds captureLength samples heard at rate
            limit,         // Listening heard its limit without the worker ending it
            lostSource,    // the layout no longer has a second source
            sourcesChanged // another B: the capture starts again
        };
        Kind kind = windowFull;
        juce::uint32 serial = 0;
        int window = -1;
        double rate = 0.0;
        bool heardA = false, heardB = false; // with limit: whether each mic ever sounded
    };
    family::SpscQueue<CaptureEvent, 8> events; // audio thread to worker
    family::SpscQueue<int, 4> returnedWindows; // worker to audio thread: read, or let go

    /** The audio thread's own account of the capture it is recording. */
    struct Listening
    {
        juce::uint32 serial = 0;
        unsigned held = (1u << captureWindows) - 1; // windows not handed to the worker
        int window = -1;                            // the window being filled, or -1
        int count = 0;                              // samples in it
        juce::int64 heard = 0;
        int handedOver = 0;
        int told = 0;        // wake-ups of the worker since the processor was made
        bool ended = false;  // the limit or a lost source has been told
        bool primed = false; // the meters have seen this capture's first sample
        bool heardA = false, heardB = false;
        AlignAnalysis::SoundMeter meterA, meterB;
    };
    Listening listening;

    // Published by the audio thread for the editor.
    std::atomic<int> captureCount{ 0 };
    std::atomic<bool> captureWaiting{ false };
    juce::String alignStatus; // message thread

    /** Up to maxBlock samples of the blend engine's signals: the sources, the smoothers'
        values and the delayed sources. */
    struct Scratch
    {
        static constexpr int length = LagrangeDelay::maxBlock;
        alignas (16) float a[length], b[length];
        alignas (16) float gainA[length], gainB[length], gainOut[length];
        alignas (16) float delayA[length], delayB[length];
        alignas (16) float outA[length], outB[length];
        alignas (16) float aAlone[length], gainIn[length];
        alignas (16) float silence[length] = {};
    };
    Scratch scratch;

private:
    std::unique_ptr<AlignWorker> worker;

    std::atomic<float>* tiltValue = nullptr;
    std::atomic<float>* lawValue = nullptr;
    std::atomic<float>* flipValue = nullptr;
    std::atomic<float>* delayValue = nullptr;
    std::atomic<float>* alignValue = nullptr;
    std::atomic<float>* inGainValue = nullptr;
    std::atomic<float>* trimValue = nullptr;
    std::atomic<float>* bandPhaseValue = nullptr;

    /** Whether a correction fitted for this offset and polarity plays with these settings. */
    static bool correctionApplies (float fittedMs, bool fittedFlip, float delayMs, bool flip, bool alignOn, bool bandPhaseOn) noexcept;

    /** The band-phase correction as the audio thread receives it: designed for the rate. */
    struct DesignedCorrection
    {
        BandPhaseFilter::Design design;
        float offsetMs = 0.0f;
        bool flip = false;
    };
    /** Holds a correction and posts its design for the rate. Message thread, or the host's
        thread restoring a project. */
    void holdCorrection (const BandPhase& correction);
    /** Posts the held correction's design for the rate now; correctionLock held. */
    void postCorrection();

    /** Held by whichever thread changes, saves or posts the correction (the message
        thread, the host's threads); never taken on the audio thread. */
    mutable std::mutex correctionLock;
    BandPhase correction;
    LatestValue<DesignedCorrection> correctionPost; // to the audio thread
    BandPhaseFilter bandFilter;                     // audio thread

    /** Held while a posted result is applied and while the destructor clears the weak
        reference: the host may destroy the processor on a thread of its own (JUCE's LV2
        client does), and the two must not overlap. Shared with every posted result, so it
        outlives the processor. */
    const std::shared_ptr<std::mutex> resultLock = std::make_shared<std::mutex>();

    /** An alignment result on its way to the message thread. */
    struct PostedResult;

    /** Tests reach the private state through this one friend. */
    friend struct TorviAudioProcessorTestHook;
    std::atomic<WorkerSeam*> workerSeam{ nullptr };

    /** Message thread: applies the result; in JUCE's LV2 client not while an instance is
        being cleaned up, and tried again shortly after. */
    static void deliverAlignResult (const std::shared_ptr<PostedResult>& posted);

    JUCE_DECLARE_WEAK_REFERENCEABLE (TorviAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorviAudioProcessor)
};
