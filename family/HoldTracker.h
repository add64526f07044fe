#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{
/** Remembers which component a press under way began on. Register it on the root of the
    watched tree with addMouseListener (listener, true) so it hears nested children too. */
class HoldTracker final : public juce::MouseListener
{
public:
    HoldTracker() = default;
    ~HoldTracker() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** The innermost component the current press began on; null when no press is under
        way or that component is gone. */
    juce::WeakReference<juce::Component> held;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HoldTracker)
};

/** Takes keyboard focus away from every button below root, however deeply nested. */
void noKeysOnButtons (juce::Component& root);
} // namespace family
