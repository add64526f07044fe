#include "family/ScalingEditor.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
struct OpenEditor
{
    OpenEditor()
    {
        processor.prepareToPlay (48000.0, 512);
        processor.levelA = 0.5f;
        processor.levelB = 0.25f;
        processor.correlation = 0.6f;
        editor.reset (processor.createEditorIfNeeded());
    }

    TorviAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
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

// One full paint of the editor (panel, strip and meters) with the software renderer, at
// the window scale range(0) / 10, over live display values.
void paintEditor (benchmark::State& state)
{
    OpenEditor open;
    const auto scale = static_cast<double> (state.range (0)) / 10.0;
    open.editor->setSize (juce::roundToInt (828.0 * scale), juce::roundToInt (498.0 * scale));
    paint (state, *open.editor);
}

// The same, unscaled, for one part: 0 the panel, 1 the strip, 2 a meter.
void paintEditorPart (benchmark::State& state)
{
    OpenEditor open;
    auto& shell = dynamic_cast<family::ScalingEditor&> (*open.editor);
    juce::Component* const parts[] = { shell.editor.get(), shell.strip.get(), shell.inMeter.get() };
    paint (state, *parts[state.range (0)]);
}
} // namespace

BENCHMARK (paintEditor)->Arg (10)->Arg (25)->Unit (benchmark::kMillisecond);
BENCHMARK (paintEditorPart)->DenseRange (0, 2)->Unit (benchmark::kMillisecond);
