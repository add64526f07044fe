#pragma once

#include "plugin/PluginProcessor.h"

/** The one way into the processor's private state, for tests and benchmarks: what the
    audio thread publishes, set by hand so an editor shows it; what the editor is shown of
    the alignment; the worker's seam; the audio thread's own count of windows handed over
    and its band-phase filter's state. */
struct TorviAudioProcessorTestHook
{
    using P = TorviAudioProcessor;

    static void setLevels (P& p, float levelA, float levelB, float correlation)
    {
        p.levelA = levelA;
        p.levelB = levelB;
        p.correlation = correlation;
    }

    static void setLevelA (P& p, float level) { p.levelA = level; }
    static void setLevelB (P& p, float level) { p.levelB = level; }
    static void setCorrelation (P& p, float correlation) { p.correlation = correlation; }

    /** Shows the editor an alignment in this state, without a capture behind it. */
    static void showAlign (P& p, int state, int length, int count, bool waiting, const juce::String& status)
    {
        const auto phase = state == P::alignIdle ? P::phaseIdle : state == P::alignListening ? P::phaseListening
                                                                                             : P::phaseAnalysing;
        p.phase = P::makePhase (P::serialOf (p.phase.load()), phase);
        p.captureLength = length;
        p.captureCount = count;
        p.captureWaiting = waiting;
        p.alignStatus = status;
    }

    /** Posts an outcome as the worker does when it ends a capture, here one made up. */
    static void postResult (P& p, const juce::String& message, bool ok, float offsetMs, bool flip, const BandPhase& correction = {})
    {
        const auto ended = P::makePhase (P::serialOf (p.phase.load()) + 1, P::phaseEnded);
        p.phase = ended;
        p.finishAlign (message, ok, offsetMs, flip, ended, correction);
    }

    static void setSeam (P& p, P::WorkerSeam* seam) { p.workerSeam = seam; }

    /** Whether the audio thread has queued events the worker has not taken. Worker thread. */
    static bool eventsPending (const P& p) { return p.events.pending(); }

    /** Windows the audio thread has handed to the worker in this capture. Audio thread. */
    static int windowsHandedOver (const P& p) { return p.listening.handedOver; }

    /** The audio thread's wake-ups of the worker so far. Audio thread. */
    static int eventsTold (const P& p) { return p.listening.told; }

    /** Whether the band-phase correction changes the samples now, and whether it is in a
        crossfade. Audio thread. */
    static bool bandPhaseSounds (const P& p) { return !p.bandFilter.idle(); }
    static bool bandPhaseFading (const P& p) { return p.bandFilter.fading(); }

    /** Whether the audio thread still records this capture. Audio thread. */
    static bool stillRecording (const P& p) { return !p.listening.ended && P::isListening (p.phase.load()); }
};
