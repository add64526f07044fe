// Saved state from a host's project, any bytes at all, loaded into a prepared processor
// on a thread with a host thread's small stack: a blob the framework's reading rejects, or
// that its parser would never finish or would recurse on too deeply, changes no parameter
// and not the band-phase correction held; one it accepts leaves every parameter finite and
// in range and a correction that is none or sound (and playing only where its rate lets
// it), saves and loads back to itself, and processes to finite audio.
#include "family/XmlGuard.h"
#include "plugin/PluginProcessor.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tools/common/MessagePump.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

namespace
{
struct Fixture
{
    Fixture()
    {
        processor.prepareToPlay (48000.0, 64);
        for (auto* param : processor.getParameters())
            params.push_back (dynamic_cast<juce::RangedAudioParameter*> (param));
    }

    TorviAudioProcessor processor;
    std::vector<juce::RangedAudioParameter*> params;
    // The default layout's channels: A on the left, B on the right.
    juce::AudioBuffer<float> block{ 2, 64 };
};

Fixture* fixture = nullptr;

/** A correction held before each load, so that a load that drops or changes it shows. */
BandPhase heldBefore()
{
    BandPhase c;
    c.sections[0] = { 120.0, 0.8, BandPhase::Path::a };
    c.sections[1] = { 2500.0, 3.0, BandPhase::Path::b };
    c.count = 2;
    c.offsetMs = 2.5f;
    c.flip = true;
    return c;
}

std::vector<float> rawValues (TorviAudioProcessor& p, const std::vector<juce::RangedAudioParameter*>& params)
{
    std::vector<float> values;
    for (auto* param : params)
        values.push_back (p.parameterState().getRawParameterValue (param->getParameterID())->load());
    return values;
}

/** How many levels of elements the element and its descendants nest; text is no level. */
int depthOf (const juce::XmlElement& e)
{
    int deepest = 0;
    for (const auto* child : e.getChildIterator())
        if (!child->isTextElement())
            deepest = std::max (deepest, depthOf (*child));
    return deepest + 1;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    corvane::fuzz::initialise();
    fixture = new Fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using corvane::fuzz::require;
    auto& p = fixture->processor;
    const auto& params = fixture->params;

    // A starting point away from every default, so that a load resetting anything shows.
    p.applyAlignResult (heldBefore().offsetMs, heldBefore().flip, heldBefore());
    const float start[] = { 0.8f, 1.0f, 1.0f, 0.3f, 0.0f, 0.25f, 0.6f, 0.0f, 0.0f };
    require (params.size() == std::size (start), "a parameter without a starting point");
    for (size_t i = 0; i < params.size(); ++i)
        params[i]->setValueNotifyingHost (start[i]);
    const auto before = rawValues (p, params);

    // Loaded, and read back, on a thread with as little stack as a host's may have.
    corvane::fuzz::onSmallStack ([&]
                                 {
        p.setStateInformation (data, (int) size);

        // The framework's own reading decides what is accepted, except for text its parser
        // would never finish or would recurse on too deeply, which must be refused before it
        // gets there.
        const bool parsable = family::isSafeStateBlob (data, (int) size);
        const auto xml = parsable ? juce::AudioProcessor::getXmlFromBinary (data, (int) size) : nullptr;
        const bool accepted = xml != nullptr && xml->getTagName().equalsIgnoreCase ("STATE");
        require (xml == nullptr || depthOf (*xml) <= 32, "the guard let through a document nested deeper than 32 levels");
        const auto after = rawValues (p, params);

        const auto correction = p.bandPhaseInUse();
        if (!accepted)
        {
            require (after == before, "a rejected state blob changed a parameter");
            require (correction.correction == heldBefore(), "a rejected state blob changed the correction");
        }
        else
        {
            for (size_t i = 0; i < params.size(); ++i)
            {
                const auto range = params[i]->getNormalisableRange();
                require (std::isfinite (after[i]) && after[i] >= range.start && after[i] <= range.end,
                         "a loaded parameter is not a finite value in its range");
            }
            require (correction.correction.empty() || BandPhase::isValid (correction.correction, TorviAudioProcessor::highestRate),
                     "a loaded correction is not sound at any rate");
            require (!correction.inUse || BandPhase::isValid (correction.correction, 48000.0), "a loaded correction plays at a rate it cannot run at");

            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            p.setStateInformation (saved.getData(), (int) saved.getSize());
            require (rawValues (p, params) == after, "saving and loading a loaded state changed a parameter");
            require (p.bandPhaseInUse().correction == correction.correction, "saving and loading a loaded state changed the correction");
        } });

    auto& block = fixture->block;
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (c, i, std::sin (0.05f * (float) (i - 3 * c)) * 0.5f);
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            require (std::isfinite (block.getSample (c, i)), "the loaded state made the output non-finite");

    corvane::dispatchPendingMessages();
    return 0;
}
