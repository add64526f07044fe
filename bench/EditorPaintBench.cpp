#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// One full paint of the editor (panel, strip and meters) into an image with the software
// renderer, at the window scale range(0) / 10, over live display values.
void paintEditor (benchmark::State& state)
{
    const auto scale = static_cast<double> (state.range (0)) / 10.0;
    TorviAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.levelA = 0.5f;
    p.levelB = 0.25f;
    p.correlation = 0.6f;

    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    editor->setSize (juce::roundToInt (828.0 * scale), juce::roundToInt (498.0 * scale));
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK (paintEditor)->Arg (10)->Arg (25)->Unit (benchmark::kMillisecond);
