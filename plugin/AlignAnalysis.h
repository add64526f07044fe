#pragma once

#include "plugin/BandPhase.h"

#include <juce_core/juce_core.h>

#include <complex>
#include <memory>
#include <optional>
#include <vector>

/** Outcome of one alignment analysis. */
struct AlignResult
{
    juce::String message;
    bool ok = false;
    float offsetMs = 0.0f;
    bool flip = false;
    double peakRatio = 0.0; // clarity of the correlation peak: peak over the window's mean
    // The next best match, once a clear peak was found: its height over the peak's
    // (0: none) and where it lies as a B offset, in ms, counted from the peak's.
    double rivalRatio = 0.0;
    float rivalMs = 0.0f;
    double coherence = 0.0; // how much of B is A heard through some path, 0 ... 1
    bool high = false;      // accepted with confidence high: both coherence and peak are clear
    // Which test refused the window ("relatedness", "bleed", "looks", "clarity", "rival"), empty
    // when none did; and each test's measure over its threshold (above 1 passes), zero
    // where the test was not reached.
    juce::String decidedBy;
    bool byHits = false; // the moments after the closer mic's attacks decided, not the whole window
    struct Margins
    {
        double relatedness = 0.0, clarity = 0.0, rival = 0.0, polarity = 0.0, looks = 0.0;
    } margins;
    // Refused for too few hits alone: where they point, for a listener that pools the
    // hits of successive windows (offsetMs as above, the polarity, the looks).
    struct Sighting
    {
        float offsetMs = 0.0f;
        bool flip = false;
        double looks = 0.0;
    };
    std::optional<Sighting> sighting;
    // The offset found, as offsetMs counts it, also when it lies beyond the range Corvane
    // corrects; none when no match was found, or when it lies at the search's edge, where
    // the true one may lie further out.
    std::optional<float> measuredOffsetMs;
    // B's phase turned band by band after the offset and the polarity: empty when the
    // bands already add, or when nothing was accepted.
    BandPhase bandPhase;
};

/** How far an answer may lie, either way, and so how far a match is looked for: the range
    plus a margin, so that a match beyond the range or a repeating source still shows
    itself. The plug-in corrects +/-10 ms; the command-line tool, which moves a file by
    whole samples, can take more. */
struct AlignRange
{
    static constexpr double searchMarginMs = 30.0;
    double correctionMs = 10.0;

    constexpr double searchMs() const noexcept { return correctionMs + searchMarginMs; }
};

/** Measures the offset and polarity of microphone B against microphone A from a few
    seconds of both. Free of any processor: the plug-in's worker, the command-line tool and
    the tests run this one analysis.

    Two separate questions are asked, whether B is A heard through some path and where B
    lies, in stages: the mics' attacks (onsets), the closer mic's own moments after them
    against the other mic (attacks), each correlation's peak and rivals (peakOf), the
    coherence, the independent looks, and the verdict (conclude). Where both mics carry
    the hits, the hits decide: the direct sound they share arrives first, before a ringing
    drum's lobes and the room. Where each mic is a close mic on a drum of its own, what
    they share is bleed, and nothing is answered. Where the later mic carries no attack of
    its own (a kick-out mic, a bass amp) or the attacks are notes', the whole window
    decides: the coherence of the two, which a dark mic keeps high although its
    correlation is broad, and the peak of a band-weighted, partly whitened
    cross-correlation. Then, from the window's cross-spectrum, the band phase: what B's own
    filters and the room turn of its phase band by band, turned back by all-pass sections
    (fitBandPhase). Every search spans much more than the offset Corvane can correct, so
    that a match beyond the range or a repeating source shows itself. */
class AlignAnalysis final
{
public:
    // The design values, in one place.
    static constexpr double windowSeconds = 3.0;                      // what Align listens to
    static constexpr double correctionMs = AlignRange{}.correctionMs; // the largest offset the blend can correct
    static constexpr double searchMs = AlignRange{}.searchMs();       // how far either side a match is looked for
    static constexpr double quietRms = 0.0001;                        // -80 dBFS: below this a mic is silent
    static constexpr double bandLowHz = 40.0;                         // the weighting rises from here ...
    static constexpr double bandLowFullHz = 100.0;                    // ... to full weight here,
    static constexpr double bandHighFullHz = 6000.0;                  // is full up to here ...
    static constexpr double bandHighHz = 8000.0;                      // ... and gone from here
    static constexpr float whitening = 0.7f;                          // 0: plain cross-spectrum, 1: phase only
    static constexpr double coherenceSegmentSeconds = 0.04;
    static constexpr double coherenceMinimum = 0.2;
    static constexpr double coherenceHigh = 0.5;
    static constexpr double clarityMinimum = 2.5;
    static constexpr double clarityHigh = 8.0;
    static constexpr double rivalMargin = 0.9; // in mean magnitudes beyond the peak's lobe
    // Where both mics carry the hits, the hits decide: the moments after the closer mic's
    // attacks, every third octave counting alike.
    static constexpr double attackRise = 20.0;          // an attack's 1 ms over the mean 0.5 ms step before it
    static constexpr double attackFloor = 0.1;          // and over the loudest 0.5 ms step
    static constexpr double hitProminence = 200.0;      // hits: the attacks 23 dB over the median
    static constexpr double attackHoldMs = 40.0;        // how long after its attack a hit is its mic's own
    static constexpr double looksMinimum = 1.5;         // independent hits an answer needs
    static constexpr double attackClarityMinimum = 4.5; // the hits' correlation peak over its mean
    static constexpr double highSplitHz = 2000.0;       // a mic carries an attack of its own above this ...
    static constexpr double darkShare = 0.1;            // ... unless its share there is under 1/10 of the other's
    // After the offset and the polarity, B's phase is turned band by band where both mics
    // carry the sound: third octaves from 25 Hz to 8 kHz, each in four parts.
    static constexpr double fitLowHz = 25.0;
    static constexpr double fitHighHz = 8000.0;
    // How much of a band both mics share, beyond what unrelated sound shares by chance,
    // decides how much it counts: fully from fitSharedMinimum, by quarters from
    // fitProtectedMinimum, where it may also lose no more than a margin.
    static constexpr double fitSharedMinimum = 0.6;
    static constexpr double fitProtectedMinimum = 0.3;
    static constexpr double fitShareDoubt = 12.0;   // a band counts as sharing this over its looks more than measured
    static constexpr double fitSectionGainDb = 0.5; // what a section must add, summed over the bands
    static constexpr double fitTotalGainDb = 1.0;   // what a correction must add at all

    /** The peak of a correlation over the search and what else stands in it. Lags count
        samples, positive when B is later than A. */
    struct Peak
    {
        int lag = 0;
        double delta = 0.0;      // sub-sample refinement
        float sign = 1.0f;       // the peak's own sign
        double ratio = 0.0;      // the peak's magnitude over the correction window's mean
        double rivalRatio = 0.0; // the tallest extremum beyond the peak's lobe, over the peak
        int rivalLag = 0;
        double floorRatio = 0.0; // the mean magnitude beyond the peak's lobe, over the peak
        double polarity = 0.0;   // the peak over the tallest extremum of the other sign near it
    };

    /** An attack: where a mic's energy rises steeply, and how strong the rise is. */
    struct Onset
    {
        int at = 0;
        double strength = 0.0;
    };

    /** A mic's attacks in one window, and how far they stand out of the rest of it: a close
        mic's own hits stand far out, an overhead's among its cymbals less. */
    struct Onsets
    {
        std::vector<Onset> hits;
        double prominence = 0.0;
    };

    /** What the moments after the closer mic's attacks say. */
    struct AttackFindings
    {
        bool usable = false;                       // the closer mic has hits and both mics carry their attacks
        bool referenceIsA = true;                  // the closer mic, whose hits the moments are
        bool percussive = false;                   // its attacks stand out as hits do, not as notes' do
        Peak peak;                                 // of the hits' correlation, lags as B later than A
        std::vector<float> curve;                  // that correlation, at lags -searchLag ... searchLag
        double looks = 0.0;                        // independent hits
        double coherence = 0.0;                    // in those moments, every third octave counting alike
        double highShareA = 0.0, highShareB = 0.0; // each mic's energy above highSplitHz there
        bool bleed = false;                        // a close mic each, on sources of their own: what they share is bleed
    };

    /** What the analysis of one window finds, before any verdict. Lags count samples,
        positive when B is later than A. */
    struct Findings
    {
        double rmsA = 0.0, rmsB = 0.0;
        double ratio = 0.0;      // the weighted peak's magnitude over the correction window's mean
        int peakLag = 0;         // the weighted correlation's peak, anywhere in the search
        int lag = 0;             // the answer: the peak
        double delta = 0.0;      // the answer's sub-sample refinement
        float sign = 1.0f;       // the peak's polarity
        double rivalRatio = 0.0; // the tallest extremum beyond the peak's lobe, over the peak
        int rivalLag = 0;
        double floorRatio = 0.0; // the mean magnitude beyond the peak's lobe, over the peak
        double coherence = 0.0;
        AttackFindings attack;
    };

    /** The band-weighted correlation at every lag of the search, as a transform gives it,
        and the window's spectra the band phase is fitted from. */
    struct Correlations
    {
        int searchLag = 0;           // lags -searchLag ... +searchLag
        std::vector<float> weighted; // index lag + searchLag

        /** The window's cross-spectrum conj (A) B and each mic's power, bin by bin from
            firstBin on, over the bands a band-phase correction is fitted in. */
        struct Spectrum
        {
            double binHz = 0.0;
            int firstBin = 0;
            double seconds = 0.0; // the window's length: how many independent looks a band holds
            std::vector<std::complex<float>> cross;
            std::vector<float> powerA, powerB;
        } spectrum;

        float weightedAt (int lag) const noexcept { return weighted[(size_t) (lag + searchLag)]; }
    };

    /** An analysis' transforms and working storage, kept for the next analysis of the
        same size: a caller that measures many windows in a row builds them once. Used by
        one thread at a time. */
    class Storage final
    {
    public:
        Storage();
        ~Storage();
        Storage (Storage&&) noexcept;
        Storage& operator= (Storage&&) noexcept;

        /** Builds what an analysis of length samples at rate fs needs, unless it is there
            already. Throws std::bad_alloc when memory is short. */
        void prepare (int length, double fs, const AlignRange& range = {});

        /** Bytes held now. */
        size_t bytes() const noexcept;

    private:
        friend class AlignAnalysis;
        struct Parts;
        std::unique_ptr<Parts> parts;

        JUCE_LEAK_DETECTOR (Storage)
    };

    /** Measures offset and polarity of b against a (length samples at rate fs). */
    static AlignResult analyse (const float* a, const float* b, int length, double fs);

    /** The same in storage that outlives the call, over a range. */
    static AlignResult analyse (const float* a, const float* b, int length, double fs, Storage& storage, const AlignRange& range = {});

    /** How loud a mic is where the analysis listens: a second-order high-pass at
        bandLowHz (so that DC and rumble count as silence), then the RMS. The capture's start
        and the analysis' quiet test both judge sound with it. Kept per mic, across blocks;
        no allocation. */
    class SoundMeter final
    {
    public:
        /** Starts afresh at rate fs, as if the input had always been x0: a DC offset
            measures as silence from the first sample. */
        void reset (double fs, float x0 = 0.0f) noexcept;

        /** The RMS of the next n samples, high-passed. */
        double process (const float* x, int n) noexcept;

        /** Whether the filter's state has decayed to nothing: zeros in give zeros out. */
        bool atRest() const noexcept { return std::abs (s1) < 1.0e-30 && std::abs (s2) < 1.0e-30; }

        /** The next sample, high-passed. */
        double next (float x) noexcept
        {
            const double in = x;
            const double y = b0 * in + s1;
            s1 = b1 * in - a1 * y + s2;
            s2 = b2 * in - a2 * y;
            return y;
        }

        /** Whether a band RMS is sound, in the one sense the capture and the analysis share. */
        static bool sounds (double bandRms) noexcept { return bandRms >= quietRms; }

    private:
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0; // transposed direct form II
        double s1 = 0.0, s2 = 0.0;
    };

    /** The RMS of a whole window as a fresh SoundMeter measures it. */
    static double bandRms (const float* x, int length, double fs) noexcept;

    /** The correlations analyse() examines for one window, for a caller that
        shows them. */
    static Correlations correlate (const float* a, const float* b, int length, double fs, Storage& storage, const AlignRange& range = {});

    /** The stages, for a caller that works out the correlations its own way. */
    static double rms (const float* x, int length) noexcept;
    /** The weight of frequency f in the band-weighted correlation and the coherence. */
    static float weight (double f) noexcept;
    static Findings examine (const Correlations& correlations, const float* a, const float* b, int length, double fs, Storage& storage, const AlignRange& range = {});
    static AlignResult conclude (const Findings& findings, double fs, const AlignRange& range = {});

    /** A mic's attacks: where the energy of 1 ms (two steps of 0.5 ms, high-passed as
        SoundMeter does) is attackRise times the mean step of the 20 ms before and
        attackFloor of the loudest step; one per 50 ms, none in the first 20 ms. */
    static Onsets onsets (const float* x, int length, double fs);
    /** How many independent hits a set of attacks makes: one hit and its echoes count
        once, two equal hits twice. */
    static double looks (const std::vector<Onset>& hits) noexcept;
    /** Gives no strength to a hit whose first samples repeat an earlier one's exactly, as
        a looped file's do. */
    static void withoutRepeats (const float* x, int length, std::vector<Onset>& hits) noexcept;
    /** Whether the other mic's hits, by most of their strength, follow the reference's
        within `within` samples (or come up to a quarter of that before); true for a mic
        without hits. */
    static bool ownHitsAreTheReferences (const Onsets& reference, const Onsets& other, int within) noexcept;
    /** The peak of curve (lags -searchLag ... searchLag) and its rivals, its clarity over
        the correction range's lags. */
    static Peak peakOf (const std::vector<float>& curve, int searchLag, int correctionLag, double fs) noexcept;
    /** Where B lies by the moments after the closer mic's attacks. earlierHint, a lag as
        B later than A where the whole window peaks, tells which mic to ask first. */
    static AttackFindings attacks (const float* a, const float* b, int length, double fs, Storage& storage, const AlignRange& range = {}, std::optional<int> earlierHint = {});

    /** The all-pass sections, on A's path or B's, that make every band of the blend add up
        after the answer's offset and polarity, from the window's cross-spectrum; none where
        the bands already add. Each third octave counts alike, the mics as if at one level. */
    static BandPhase fitBandPhase (const Correlations::Spectrum& spectrum, float offsetMs, bool flip, double fs);

    /** The correlation lags of the correction range and of the search, at rate fs. */
    static int maxLagFor (double fs, const AlignRange& range = {}) noexcept;
    static int searchLagFor (double fs, const AlignRange& range = {}) noexcept;
    /** Samples in one window at rate fs, at most maxWindowSamples. */
    static int windowLength (double fs) noexcept;
    static constexpr int maxWindowSamples = 576000; // three seconds at 192 kHz

    /** Lags this close to the peak always belong to its own lobe. */
    static int mainLobeHalfWidth (double fs) noexcept;

    static juce::String tooQuietMessage() { return "Signal too quiet. Play the source while aligning."; }
    static juce::String bSilentMessage() { return "Mic B is silent. Check the side chain, or the right channel of a stereo track."; }
    static juce::String unclearMessage() { return "No clear match found. Try a section with sharper hits."; }
    static juce::String outOfRangeMessage() { return "Offset is beyond +/-10 ms, so Corvane can't correct it."; }
    /** The same sentence for another range: "Offset is beyond +/-20 ms, ...". */
    static juce::String outOfRangeMessage (const AlignRange& range);
    /** The same, with how far B lies: " (B is 14.2 ms late)" or " (B is 14.2 ms early)". */
    static juce::String outOfRangeMessage (float measuredOffsetMs, const AlignRange& range = {});

    /** The product's sentence for a measured offset and polarity. */
    static juce::String describe (float offsetMs, bool flip, bool high, int phaseBands = 0);

private:
    static double coherenceAt (const float* a, const float* b, int length, int lag, double fs, Storage& storage, const AlignRange& range);
    static double coherenceAfter (const float* reference, const float* other, int length, int lag, const std::vector<Onset>& hits, double fs, Storage& storage, const AlignRange& range);
    static AttackFindings attacksFrom (bool referenceIsA, Onsets heard, const float* a, const float* b, int length, double fs, Storage& storage, const AlignRange& range);
    static AlignResult accept (AlignResult result, int lag, double delta, float sign, double fs, const AlignRange& range);
    static AlignResult concludeAttacks (const AttackFindings& attack, double fs, const AlignRange& range);
    static AlignResult concludeWhole (const Findings& found, double fs, const AlignRange& range);
};
