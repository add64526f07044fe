#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{
/** True while pop-up help is on. Shared by every instance in the process; looks at the
    shared settings file at most once per 500 ms, and reads it only when it changed. */
bool helpOn();

/** What helpOn() last answered, without looking at the file: what painting shows. */
bool lastKnownHelpOn() noexcept;

/** Flips the stored pop-up help switch and refreshes the cache, so the result is what
    the process now takes as stored: the file's value, or a choice that could not be saved,
    which stands in this process until the file changes. */
bool toggleHelp();

/** Prints one line per visible control below parent (sliders, buttons, combo boxes and
    tooltip clients of at least 4 x 4 pixels) with its help text, or "NO HELP TEXT". */
void auditTooltips (juce::Component& parent, int depth);

/** A tooltip window that shows help texts only while pop-up help is on; the help
    button's own tip always shows. With QZ_TIPS in the environment it prints a help-text
    audit of its parent once, shortly after it is built. */
class HelpTooltipWindow final : public juce::TooltipWindow
{
public:
    explicit HelpTooltipWindow (juce::Component* parent);
    ~HelpTooltipWindow() override;

    juce::String getTipFor (juce::Component&) override;

    class Auditor final : public juce::Timer
    {
    public:
        Auditor() = default;
        ~Auditor() override;

        void timerCallback() override;

        juce::WeakReference<juce::Component> target;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Auditor)
    };

    Auditor auditor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpTooltipWindow)
};
} // namespace family
