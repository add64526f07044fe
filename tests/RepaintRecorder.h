#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvane::test
{
/** Collects the areas that a component and everything inside it ask to have repainted,
    as a window's peer does, without a window: a cached-image hook on the top component
    sees every invalidation, converted into the top component's coordinates through the
    transforms on the way. paintInvalidated then paints just those areas into an image the
    size of the top component, as a window repaints its dirty region. */
class RepaintRecorder final
{
public:
    explicit RepaintRecorder (juce::Component& topComponent)
        : top (topComponent)
    {
        install();
    }

    ~RepaintRecorder() { top.setCachedComponentImage (nullptr); }

    /** The areas asked for since the last call (or since construction), then forgets them. */
    juce::RectangleList<int> take()
    {
        auto taken = region;
        region.clear();
        return taken;
    }

    /** Paints the areas asked for since the last call into image and returns them. */
    juce::RectangleList<int> paintInvalidated (juce::Image& image)
    {
        auto taken = take();
        if (taken.isEmpty())
            return taken;

        // With a cached image installed, the framework would hand painting to it.
        top.setCachedComponentImage (nullptr);
        {
            juce::Graphics g (image);
            g.reduceClipRegion (taken);
            top.paintEntireComponent (g, false);
        }
        install();
        return taken;
    }

private:
    class Hook final : public juce::CachedComponentImage
    {
    public:
        Hook (juce::Component& c, juce::RectangleList<int>& r)
            : component (c)
            , region (r)
        {
        }

        void paint (juce::Graphics&) override {}

        bool invalidateAll() override
        {
            region.add (component.getLocalBounds());
            return true;
        }

        bool invalidate (const juce::Rectangle<int>& area) override
        {
            region.add (area.getIntersection (component.getLocalBounds()));
            return true;
        }

        void releaseResources() override {}

    private:
        juce::Component& component;
        juce::RectangleList<int>& region;
    };

    void install()
    {
        top.setCachedComponentImage (new Hook (top, region));
        // Installing a cached image repaints the component once; that is no one's request.
        region.clear();
    }

    juce::Component& top;
    juce::RectangleList<int> region;

    JUCE_DECLARE_NON_COPYABLE (RepaintRecorder)
};
} // namespace corvane::test
