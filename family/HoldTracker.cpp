/*
 * Records the component a mouse press began on, and turns off keyboard focus for the buttons below
 * a component.
 */
#include "family/HoldTracker.h"

namespace family
{
HoldTracker::~HoldTracker() = default;

void HoldTracker::mouseDown (const juce::MouseEvent& e) { held = e.originalComponent; }

void HoldTracker::mouseUp (const juce::MouseEvent&) { held = nullptr; }

void noKeysOnButtons (juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child))
        {
            button->setWantsKeyboardFocus (false);
            button->setMouseClickGrabsKeyboardFocus (false);
        }

        // Recurses into buttons as well, since they can have children.
        noKeysOnButtons (*child);
    }
}
} // namespace family
