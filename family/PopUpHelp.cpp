/*
 * Decides whether help texts show, from a cached copy of the shared setting, and can print a list
 * of the controls and their texts. helpOn() refreshes the cache when it is old enough,
 * toggleHelp() writes the setting and forces a refresh, and the tooltip window asks helpOn() for
 * each tip.
 */
#include "family/PopUpHelp.h"

#include "family/HelpButton.h"
#include "family/SharedSettings.h"

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

namespace family
{
namespace
{
    // Message thread only, so the cache needs no lock.
    bool cached = true;
    // Zero means that the next helpOn() must read the setting.
    juce::uint32 lastRead = 0;
} // namespace

bool helpOn()
{
    const auto now = juce::Time::getMillisecondCounter();

    // The unsigned subtraction stays right when the millisecond counter wraps round.
    if (lastRead != 0 && now - lastRead <= 500)
        return cached;

    cached = readHelpSetting();
    lastRead = now;
    return cached;
}

bool lastKnownHelpOn() noexcept { return cached; }

bool toggleHelp()
{
    writeHelpSetting (!helpOn());
    // Without this, helpOn() could return the old answer for up to 500 ms after the switch.
    lastRead = 0;
    return helpOn();
}

void auditTooltips (juce::Component& parent, int depth)
{
    const auto indent = juce::String::repeatedString ("  ", depth);
    const auto parentIsSlider = dynamic_cast<juce::Slider*> (&parent) != nullptr;

    for (auto* child : parent.getChildren())
    {
        // Skips the whole subtree as well, since the recursion is at the end of the loop.
        if (!child->isVisible() || child->getWidth() < 4 || child->getHeight() < 4)
            continue;

        auto* tooltipClient = dynamic_cast<juce::TooltipClient*> (child);
        auto* button = dynamic_cast<juce::Button*> (child);
        const auto isControl = dynamic_cast<juce::Slider*> (child) != nullptr || button != nullptr
                               || dynamic_cast<juce::ComboBox*> (child) != nullptr || tooltipClient != nullptr;

        if (isControl)
        {
            const auto tip = tooltipClient != nullptr ? tooltipClient->getTooltip() : juce::String();

            // A slider's own text box and similar parts carry no help of their own.
            if (tip.isEmpty() && parentIsSlider)
                continue;

            std::printf ("%s%-28s %4d,%4d  %dx%d  [%s]  %s\n",
                         indent.toRawUTF8(),
                         typeid (*child).name(),
                         child->getX(),
                         child->getY(),
                         child->getWidth(),
                         child->getHeight(),
                         button != nullptr ? button->getButtonText().toRawUTF8() : "",
                         tip.isEmpty() ? "NO HELP TEXT" : tip.toRawUTF8());
        }

        auditTooltips (*child, depth + 1);
    }
}

HelpTooltipWindow::HelpTooltipWindow (juce::Component* parent)
    : juce::TooltipWindow (parent, 700)
{
    // Held weakly, because the parent may be gone by the time the timer fires.
    auditor.target = parent;

    // Set at all, even to nothing, asks for the audit.
    if (std::getenv ("QZ_TIPS") != nullptr)
        auditor.startTimer (120);
}

HelpTooltipWindow::~HelpTooltipWindow() = default;

// An empty text makes JUCE show no tooltip.
juce::String HelpTooltipWindow::getTipFor (juce::Component& c)
{
    if (helpOn() || dynamic_cast<HelpButton*> (&c) != nullptr)
        return juce::TooltipWindow::getTipFor (c);

    return {};
}

HelpTooltipWindow::Auditor::~Auditor() = default;

void HelpTooltipWindow::Auditor::timerCallback()
{
    // Makes the audit run once, whether or not the target still exists.
    stopTimer();

    if (target == nullptr)
        return;

    const juce::Component& audited = *target;
    std::printf ("--- help text audit of %s (%dx%d)\n", typeid (audited).name(), audited.getWidth(), audited.getHeight());
    auditTooltips (*target, 0);
    std::fflush (stdout);
}
} // namespace family
