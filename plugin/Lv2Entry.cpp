// The library's LV2 entry point, in front of JUCE's (compiled under the name
// juceLv2Descriptor, see CMakeLists.txt): the same descriptor, whose cleanup holds the
// instance lifetime mutex, since JUCE offers no hook before it destroys its parameter
// listener.
#undef lv2_descriptor

#include "plugin/Lv2Lifetime.h"

#include <juce_audio_processors/format_types/LV2_SDK/lv2/lv2/core/lv2.h>

extern "C" const LV2_Descriptor* juceLv2Descriptor (uint32_t index);

namespace
{
void (*juceCleanup) (LV2_Handle) = nullptr;

void cleanupHoldingTheLifetime (LV2_Handle instance)
{
    const std::scoped_lock cleaningUp (lv2InstanceLifetime());
    juceCleanup (instance);
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    // JUCE's library holds one plug-in, at index 0.
    if (index != 0)
        return nullptr;

    static const LV2_Descriptor descriptor = []
    {
        auto ours = *juceLv2Descriptor (0);
        juceCleanup = ours.cleanup;
        ours.cleanup = cleanupHoldingTheLifetime;
        return ours;
    }();
    return &descriptor;
}
