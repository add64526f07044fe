// corvane-shot OUTDIR [--all]
// Renders the plug-in's editor, as a host would open it, to PNG files: light and dark at
// the standard size; with --all also while an alignment listens, at scales 0.7, 1.0 and
// 2.5. The user's own settings are never read or written: the editor's remembered scale
// lives in a temporary settings folder for the run.

#include "plugin/PluginProcessor.h"
#include "tools/common/MessagePump.h"
#include "tools/corvane/SignalKit.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
// The synthesised drums and the processor are both set to this rate, so 35 samples of delay come
// to 35 / 48000 = 0.73 ms.
constexpr double rate = 48000.0;
constexpr int block = 512;

struct Shot
{
    bool dark = false;
    bool aligning = false;
    double scale = 1.0;
    juce::String name;
};

/** Two microphones on a drum kit, B 0.73 ms later and a little darker. */
struct DrumMics
{
    DrumMics()
    {
        using namespace corvane::signals;
        a = drumHits (rate, 4.0, 3.0, 7);
        // B is derived before A is rescaled below, so both start from the same hits.
        b = zeroPhaseFir (fractionalDelay (a, 35.0), darkeningTaps (rate, 6000.0, 0.6f));

        // Peaks near -6 dBFS on A, a few dB lower on B: a healthy recording level.
        float peak = 1.0e-6f;
        // Only A's peak is measured, and its tiny starting value keeps the divisions below finite
        // if A were silent.
        for (auto x : a)
            peak = std::max (peak, std::abs (x));
        for (auto& x : a)
            x *= 0.5f / peak;
        // Dividing by A's peak rather than B's own keeps whatever level the darkening filter took
        // away.
        for (auto& x : b)
            x *= 0.35f / peak;
    }

    corvane::signals::Signal a, b;
};

// Feeds one processor with the looping drums. It holds the microphones by reference, so they must
// outlive it.
class Session
{
public:
    explicit Session (const DrumMics& mics)
        : pair (mics)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        // With the second input bus off, both microphones travel on the main stereo bus: A left, B
        // right.
        layout.inputBuses.add (juce::AudioChannelSet::disabled());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        processor.setBusesLayout (layout);
        processor.prepareToPlay (rate, block);
    }

    // Runs whole blocks without waiting for real time, rounding to the nearest: 0.5 s is 46.875
    // blocks, so 47 are played. The position carries over between calls, so the audio continues
    // where it stopped.
    void play (double seconds)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int n = 0; n < juce::roundToInt (seconds * rate / block); ++n)
        {
            for (int i = 0; i < block; ++i)
            {
                // Wraps at A's length, so B must be at least as long.
                const auto at = (position + static_cast<size_t> (i)) % pair.a.size();
                // The buffer is refilled for every block because processBlock works in place.
                buffer.setSample (0, i, pair.a[at]);
                buffer.setSample (1, i, pair.b[at]);
            }
            position += block;
            processor.processBlock (buffer, midi);
        }
    }

    TorviAudioProcessor processor;

private:
    const DrumMics& pair;
    size_t position = 0;
};

bool writePng (const juce::Image& image, const juce::File& file)
{
    // FileOutputStream appends to an existing file, so an old picture has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

// Gives each picture its own processor, and returns false when there is no editor or the PNG
// cannot be written.
bool render (const DrumMics& mics, const Shot& shot, const juce::File& file)
{
    Session session (mics);
    auto& p = session.processor;
    p.parameterState().state.setProperty ("darkMode", shot.dark, nullptr);
    if (auto* tilt = p.parameterState().getParameter ("tilt"))
        tilt->setValueNotifyingHost (tilt->convertTo0to1 (-24.0f));

    session.play (0.5);
    if (shot.aligning)
    {
        p.requestAlign();
        session.play (1.4);
    }

    // Declared after the session, so the editor is destroyed before the processor it belongs to.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    if (editor == nullptr)
        return false;
    // At scale 0.7 this rounds 579.6 by 348.6 to 580 by 349 pixels.
    editor->setSize (juce::roundToInt (828.0 * shot.scale), juce::roundToInt (498.0 * shot.scale));

    // Lets the panel, strip and meters tick a few times over live audio.
    for (int i = 0; i < 12; ++i)
    {
        // Alternates three blocks (32 ms) of audio with message handling, since the editor's
        // timers run only while messages are pumped.
        session.play (0.035);
        corvane::pumpMessagesUntil ([]
                                    { return false; },
                                    35);
    }

    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    {
        // The inner scope ends the drawing context before the image is encoded.
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
    }
    return writePng (image, file);
}
} // namespace

int main (int argc, char** argv)
{
    constexpr const char* usage = "usage: corvane-shot OUTDIR [--all]\n";
    if (argc == 2 && (juce::String (argv[1]) == "--help" || juce::String (argv[1]) == "-h"))
    {
        std::printf ("%s", usage);
        return 0;
    }
    if (argc < 2 || argc > 3 || (argc == 3 && juce::String (argv[2]) != "--all") || juce::String (argv[1]).startsWith ("-"))
    {
        std::fprintf (stderr, "%s", usage);
        return 2;
    }

    char pattern[] = "/tmp/corvane-shot-XXXXXX";
    // mkdtemp fills in the pattern in place, so settings points into that array.
    const char* settings = mkdtemp (pattern);
    if (settings == nullptr)
        return 1;
    // Must be set before JUCE starts and any processor or editor looks for its settings.
    setenv ("XDG_CONFIG_HOME", settings, 1);

    int failures = 0;
    {
        // The enclosing scope shuts JUCE down before the settings folder is deleted.
        juce::ScopedJuceInitialiser_GUI gui;
        const juce::File outDir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
        outDir.createDirectory();

        std::vector<Shot> shots{ { false, false, 1.0, "editor-light" }, { true, false, 1.0, "editor-dark" } };
        // Adds 2 x 2 x 3 = 12 shots to the standard two, with names such as
        // editor-dark-aligning-2.5.
        if (argc == 3)
            for (const auto dark : { false, true })
                for (const auto aligning : { false, true })
                    for (const auto scale : { 0.7, 1.0, 2.5 })
                        shots.push_back ({ dark, aligning, scale, juce::String ("editor-") + (dark ? "dark" : "light") + (aligning ? "-aligning-" : "-idle-") + juce::String (scale, 1) });

        const DrumMics mics;
        for (const auto& shot : shots)
        {
            const auto file = outDir.getChildFile (shot.name + ".png");
            // A failed shot does not stop the others; it only turns the exit status to 1.
            if (render (mics, shot, file))
                std::printf ("Saved %s\n", file.getFullPathName().toRawUTF8());
            else
            {
                std::fprintf (stderr, "could not write %s\n", file.getFullPathName().toRawUTF8());
                ++failures;
            }
        }
    }

    juce::File (settings).deleteRecursively();
    return failures == 0 ? 0 : 1;
}
