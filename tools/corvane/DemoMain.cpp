// corvane-demo OUTDIR: writes demo-a.wav and demo-b.wav, a pair of microphones on one
// percussive source for trying out 'corvane align' and 'corvane render'.

#include "tools/corvane/AudioFiles.h"
#include "tools/corvane/SignalKit.h"

#include <iostream>

namespace
{
namespace sig = corvane::signals;

constexpr double sampleRate = 48000.0;
constexpr double seconds = 4.0;
constexpr double micBOffsetMs = 0.73; // B hears the source this much later ...
constexpr bool micBInverted = true;   // ... and with its polarity inverted

sig::MicPair makeDemoPair()
{
    auto source = sig::drumHits (sampleRate, seconds, 3.0, 2024);
    sig::normalise (source, 0.5f);

    sig::MicModel mic;
    mic.offsetSamples = micBOffsetMs * 0.001 * sampleRate; // 35.04 samples
    mic.inverted = micBInverted;
    mic.reflections = {}; // a close second mic: its own tone and room tone, no echoes
    mic.noiseBelowDb = 30.0;
    return sig::recordPair (source, sampleRate, mic);
}

bool write (const juce::File& file, const sig::Signal& signal)
{
    juce::MemoryBlock wav;
    auto result = corvane::encodeMonoFloatWav (signal.data(), static_cast<int> (signal.size()), sampleRate, wav);
    if (result.wasOk())
        result = corvane::writeOutputFile (file, file.getFullPathName(), wav, true); // the demo's own files, made afresh
    if (result.failed())
        std::cerr << "corvane-demo: " << result.getErrorMessage() << std::endl;
    return result.wasOk();
}
} // namespace

int main (int argc, char* argv[])
{
    const bool wantsHelp = argc == 2 && (juce::String (argv[1]) == "--help" || juce::String (argv[1]) == "-h");
    if (argc != 2 || wantsHelp)
    {
        (wantsHelp ? std::cout : std::cerr) << "usage: corvane-demo OUTDIR\n"
                                               "Writes OUTDIR/demo-a.wav and OUTDIR/demo-b.wav: 4 s at 48 kHz of drum hits\n"
                                               "heard by two microphones; B is 0.73 ms later and inverted.\n";
        return wantsHelp ? 0 : 2;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    if (!folder.createDirectory())
    {
        std::cerr << "corvane-demo: cannot create " << argv[1] << std::endl;
        return 2;
    }

    const auto pair = makeDemoPair();
    if (!write (folder.getChildFile ("demo-a.wav"), pair.a) || !write (folder.getChildFile ("demo-b.wav"), pair.b))
        return 2;

    std::cout << "Wrote " << folder.getChildFile ("demo-a.wav").getFullPathName() << " and demo-b.wav" << std::endl;
    return 0;
}
