#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace juce
{
    // The message loop's single step, the one runDispatchLoopUntil is built on. That function
    // exists only where the framework itself is compiled with modal loops, which the
    // plug-in's shared code is not; this step is always there.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

/** Helpers for the headless drawing tests: rendering, pixel comparison, the message loop. */
namespace EditorTestSupport
{
    /** Renders the component and its children at scale 1, as a host window would draw it. */
    inline juce::Image render (juce::Component& component)
    {
        return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    }

    /** An opaque image of the given size filled with one colour. */
    inline juce::Image blankImage (int width, int height, juce::Colour colour = juce::Colours::black)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics (image).fillAll (colour);
        return image;
    }

    inline int channelDifference (juce::Colour a, juce::Colour b)
    {
        return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                           std::abs ((int) a.getGreen() - (int) b.getGreen()),
                           std::abs ((int) a.getBlue() - (int) b.getBlue()),
                           std::abs ((int) a.getAlpha() - (int) b.getAlpha()));
    }

    /** The largest difference of any colour channel over the area, 0 when identical. */
    inline int maxDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        auto largest = 0;

        for (auto y = area.getY(); y < area.getBottom(); ++y)
            for (auto x = area.getX(); x < area.getRight(); ++x)
                largest = juce::jmax (largest, channelDifference (a.getPixelAt (x, y), b.getPixelAt (x, y)));

        return largest;
    }

    inline int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& predicate)
    {
        auto count = 0;

        for (auto y = area.getY(); y < area.getBottom(); ++y)
            for (auto x = area.getX(); x < area.getRight(); ++x)
                if (predicate (image.getPixelAt (x, y)))
                    ++count;

        return count;
    }

    /** The smallest rectangle holding every pixel that matches, empty when none does. */
    inline juce::Rectangle<int> boundsOfPixels (const juce::Image& image,
                                                const std::function<bool (juce::Colour)>& predicate)
    {
        juce::Rectangle<int> bounds;

        for (auto y = 0; y < image.getHeight(); ++y)
            for (auto x = 0; x < image.getWidth(); ++x)
                if (predicate (image.getPixelAt (x, y)))
                    bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                              : bounds.getUnion ({ x, y, 1, 1 });

        return bounds;
    }

    /** Collects the areas that a component and its children mark for repainting, in the
        component's coordinates, as a window collects them until it paints. While it watches,
        it is the component's cached image (which paints nothing), so paint only after it has
        stopped. */
    class RepaintRecorder
    {
    public:
        explicit RepaintRecorder (juce::Component& componentToWatch)
            : component (componentToWatch)
        {
            component.setCachedComponentImage (new Watcher (component, areas));
            areas.clear(); // installing it marks the whole component
        }

        ~RepaintRecorder() { stop(); }

        /** Stops watching; the areas stay. */
        void stop()
        {
            if (watching)
                component.setCachedComponentImage (nullptr);

            watching = false;
        }

        const juce::RectangleList<int>& getAreas() const noexcept { return areas; }

    private:
        struct Watcher final : public juce::CachedComponentImage
        {
            Watcher (juce::Component& c, juce::RectangleList<int>& a)
                : owner (c)
                , marked (a)
            {
            }

            void paint (juce::Graphics&) override {}
            bool invalidateAll() override { return invalidate (owner.getLocalBounds()); }
            void releaseResources() override {}

            bool invalidate (const juce::Rectangle<int>& area) override
            {
                marked.add (area);
                return false;
            }

            juce::Component& owner;
            juce::RectangleList<int>& marked;
        };

        juce::Component& component;
        juce::RectangleList<int> areas;
        bool watching = true;
    };

    /** The areas the call marks for repainting on the component or its children. */
    inline juce::RectangleList<int> areasMarkedBy (juce::Component& component, const std::function<void()>& call)
    {
        RepaintRecorder recorder (component);
        call();
        recorder.stop();
        return recorder.getAreas();
    }

    /** Direct children of the given type, in z-order. */
    template <typename ComponentType>
    std::vector<ComponentType*> childrenOfType (juce::Component& parent)
    {
        std::vector<ComponentType*> found;

        for (auto* child : parent.getChildren())
            if (auto* typed = dynamic_cast<ComponentType*> (child))
                found.push_back (typed);

        return found;
    }

    /** Delivers pending messages and timer callbacks for the given time. */
    inline void pumpMessages (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    /** A left-button press at the component's centre. */
    inline juce::MouseEvent mousePressOn (juce::Component& component)
    {
        const auto centre = component.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, centre, now, 1, false);
    }
} // namespace EditorTestSupport
