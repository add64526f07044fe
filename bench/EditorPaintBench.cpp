#include "tests/ProcessorTestHook.h"
#include "family/ScalingEditor.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "tests/RepaintRecorder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{
struct OpenEditor
{
    OpenEditor()
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        processor.setBusesLayout (layout);
        processor.prepareToPlay (48000.0, 512);
        TorviAudioProcessorTestHook::setLevelA (processor, 0.5f);
        TorviAudioProcessorTestHook::setLevelB (processor, 0.25f);
        TorviAudioProcessorTestHook::setCorrelation (processor, 0.6f);
        editor.reset (processor.createEditorIfNeeded());
        editor->setVisible (true);
    }

    family::ScalingEditor& shell() { return dynamic_cast<family::ScalingEditor&> (*editor); }

    /** About 33 ms of music: three blocks of noise whose level and whose relation between
        A and B change from one call to the next, so the bars, hold lines and phase bar move. */
    void play()
    {
        juce::AudioBuffer<float> block (3, 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < 3; ++b)
        {
            const auto level = 0.1f + 0.4f * random.nextFloat();
            const auto relation = random.nextFloat() * 2.0f - 1.0f;
            for (int i = 0; i < 512; ++i)
            {
                const auto a = (random.nextFloat() * 2.0f - 1.0f) * level;
                block.setSample (0, i, a);
                block.setSample (1, i, 0.0f);
                block.setSample (2, i, relation * a + (random.nextFloat() * 2.0f - 1.0f) * level * 0.3f);
            }
            processor.processBlock (block, midi);
        }
    }

    /** One tick of every timer of the editor, as the message loop runs them. */
    void tick()
    {
        auto& s = shell();
        dynamic_cast<juce::Timer&> (*s.editor).timerCallback();
        s.strip->timerCallback();
        s.inMeter->timerCallback();
        s.outMeter->timerCallback();
    }

    TorviAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Random random{ 7 };
};

void paint (benchmark::State& state, juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        c.paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }
}

void setScale (OpenEditor& open, double scale)
{
    open.editor->setSize (juce::roundToInt (828.0 * scale), juce::roundToInt (498.0 * scale));
}

// One full paint of the editor (panel, strip and meters) with the software renderer, at
// the window scale range(0) / 10, over live display values.
void paintEditor (benchmark::State& state)
{
    OpenEditor open;
    setScale (open, static_cast<double> (state.range (0)) / 10.0);
    paint (state, *open.editor);
}

// A steady frame while music plays, nothing hovered: the timers' tick, then a paint of
// just the areas the tick asked to repaint, as a window does. Timed side by side with a
// whole-window repaint of the same state in the same iterations (every tick repainted the
// whole panel and both meters before), so that a busy machine slows both alike.
void steadyFrame (benchmark::State& state)
{
    OpenEditor open;
    setScale (open, static_cast<double> (state.range (0)) / 10.0);
    auto& shell = *open.editor;
    juce::Image image (juce::Image::ARGB, shell.getWidth(), shell.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        shell.paintEntireComponent (g, false);
    }
    corvane::test::RepaintRecorder recorder (shell);

    using Clock = std::chrono::steady_clock;
    Clock::duration frameTime{}, wholeTime{};
    double painted = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        open.play();
        state.ResumeTiming();

        const auto start = Clock::now();
        open.tick();
        for (const auto& r : recorder.paintInvalidated (image))
            painted += static_cast<double> (r.getWidth() * r.getHeight());
        benchmark::ClobberMemory();
        const auto middle = Clock::now();

        juce::Graphics g (image);
        shell.paintEntireComponent (g, false);
        benchmark::ClobberMemory();
        const auto end = Clock::now();

        frameTime += middle - start;
        wholeTime += end - middle;
    }

    const auto frames = static_cast<double> (state.iterations());
    const auto ms = [frames] (Clock::duration d)
    { return static_cast<double> (std::chrono::duration_cast<std::chrono::nanoseconds> (d).count()) / frames / 1.0e6; };
    state.counters["frame_ms"] = ms (frameTime);
    state.counters["whole_ms"] = ms (wholeTime);
    state.counters["frame_over_whole"] = ms (frameTime) / ms (wholeTime);
    state.counters["area_share"] = painted / frames / static_cast<double> (shell.getWidth() * shell.getHeight());
}

// The same, unscaled, for one part: 0 the panel, 1 the strip, 2 a meter.
void paintEditorPart (benchmark::State& state)
{
    OpenEditor open;
    auto& shell = open.shell();
    juce::Component* const parts[] = { shell.editor.get(), shell.strip.get(), shell.inMeter.get() };
    paint (state, *parts[state.range (0)]);
}
} // namespace

BENCHMARK (paintEditor)->Arg (10)->Arg (25)->Unit (benchmark::kMillisecond);
BENCHMARK (steadyFrame)->Arg (10)->Arg (25)->Unit (benchmark::kMillisecond);
BENCHMARK (paintEditorPart)->DenseRange (0, 2)->Unit (benchmark::kMillisecond);
