#include "BenchmarkSignals.h"
#include "core/BrindlewaveAudioProcessor.h"
#include "editor/BrindlewaveAudioProcessorEditor.h"
#include "editor/ScrollMeter.h"

#include <benchmark/benchmark.h>

namespace
{
    /** A processor that has run a second of pink noise, so the trail and read-outs move,
        and its editor as a host opens it. */
    struct OpenEditor
    {
        OpenEditor()
        {
            processor.prepareToPlay (48000.0, 512);
            auto noise = BenchmarkSignals::makePinkNoise (2, 48000);
            juce::MidiBuffer midi;

            for (auto start = 0; start + 512 <= noise.getNumSamples(); start += 512)
            {
                juce::AudioBuffer<float> block (noise.getArrayOfWritePointers(), 2, start, 512);
                processor.processBlock (block, midi);
            }

            editor.reset (dynamic_cast<BrindlewaveAudioProcessorEditor*> (processor.createEditorIfNeeded()));
        }

        ~OpenEditor()
        {
            processor.editorBeingDeleted (editor.get());
        }

        BrindlewaveAudioProcessor processor;
        std::unique_ptr<BrindlewaveAudioProcessorEditor> editor;
    };

    /** The whole window painted into an image, as the host's repaint does: background,
        six knobs, two read-outs and the trail with its 120 frames. */
    void editorPaint (benchmark::State& state)
    {
        OpenEditor open;
        juce::Image image (juce::Image::ARGB, open.editor->getWidth(), open.editor->getHeight(), true);

        for (auto _ : state)
        {
            open.editor->timerCallback();
            juce::Graphics g (image);
            open.editor->paintEntireComponent (g, true);
            benchmark::DoNotOptimize (image.getPixelAt (430, 60));
        }
    }

    /** The trail alone: about 150 rectangle fills per paint. */
    void scrollMeterPaint (benchmark::State& state)
    {
        ScrollMeter meter;
        meter.setBounds (0, 0, 121, 118);
        meter.numChannels = 2;
        juce::Image image (juce::Image::ARGB, 121, 118, true);
        auto phase = 0.0f;

        for (auto _ : state)
        {
            phase += 0.05f;
            meter.midValue = 3.0f * std::sin (phase) - 2.0f;
            meter.sideValue = 2.0f * std::cos (phase * 0.7f) - 1.0f;
            juce::Graphics g (image);
            meter.paintEntireComponent (g, true);
            benchmark::DoNotOptimize (image.getPixelAt (60, 60));
        }
    }

    /** Collects the areas that a component and its children mark for repainting, in the
        component's coordinates, as a window collects them until it paints. Installed as the
        component's cached image, which the component then owns; it stops each area there. */
    class RepaintRecorder final : public juce::CachedComponentImage
    {
    public:
        RepaintRecorder (juce::Component& componentToWatch, juce::RectangleList<int>& areasToFill)
            : component (componentToWatch)
            , areas (areasToFill)
        {
        }

        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { return invalidate (component.getLocalBounds()); }
        void releaseResources() override {}

        bool invalidate (const juce::Rectangle<int>& area) override
        {
            areas.add (area);
            return false;
        }

    private:
        juce::Component& component;
        juce::RectangleList<int>& areas;
    };

    /** One timer tick after the next stretch of audio, with the areas it marks for repainting. */
    juce::RectangleList<int> tickAfterAudio (OpenEditor& open, juce::AudioBuffer<float>& programme, int& start)
    {
        // An 8 ms tick of the 120 Hz timer sees 384 new frames at 48 kHz.
        constexpr int framesPerTick = 384;
        juce::MidiBuffer midi;

        if (start + framesPerTick > programme.getNumSamples())
            start = 0;

        juce::AudioBuffer<float> block (programme.getArrayOfWritePointers(), 2, start, framesPerTick);
        juce::AudioBuffer<float> copy;
        copy.makeCopyOf (block);
        open.processor.processBlock (copy, midi);
        start += framesPerTick;

        juce::RectangleList<int> dirty;
        open.editor->setCachedComponentImage (new RepaintRecorder (*open.editor, dirty));
        dirty.clear(); // installing it marks the whole editor
        open.editor->timerCallback();
        open.editor->setCachedComponentImage (nullptr);
        return dirty;
    }

    /** What a host paints after one tick while audio runs: the editor clipped to the areas the
        tick marked, as a window's repaint paints them; nothing when the tick marked none. The
        tick and the audio before it are not timed. dirty_pixels is the marked area per tick. */
    void editorTickRepaint (benchmark::State& state)
    {
        OpenEditor open;
        open.editor->setVisible (true);
        auto programme = BenchmarkSignals::makeSteppedProgramme (2, 4 * 48000, 48000);
        auto start = 0;
        juce::Image image (juce::Image::ARGB, open.editor->getWidth(), open.editor->getHeight(), true);

        {
            juce::Graphics g (image);
            open.editor->paintEntireComponent (g, true);
        }

        double pixels = 0.0;

        for (auto _ : state)
        {
            state.PauseTiming();
            const auto dirty = tickAfterAudio (open, programme, start);

            for (const auto& area : dirty)
                pixels += (double) area.getWidth() * (double) area.getHeight();

            state.ResumeTiming();

            if (! dirty.isEmpty())
            {
                juce::Graphics g (image);
                g.reduceClipRegion (dirty);
                open.editor->paintEntireComponent (g, true);
            }

            benchmark::DoNotOptimize (image.getPixelAt (430, 60));
        }

        state.counters["dirty_pixels"] = benchmark::Counter (pixels, benchmark::Counter::kAvgIterations);
    }

    /** One timer tick: the published values read, the trail fed and marked for repaint. */
    void editorTimerTick (benchmark::State& state)
    {
        OpenEditor open;

        for (auto _ : state)
            open.editor->timerCallback();
    }
} // namespace

BENCHMARK (editorPaint)->Unit (benchmark::kMicrosecond);
BENCHMARK (scrollMeterPaint)->Unit (benchmark::kMicrosecond);
BENCHMARK (editorTimerTick)->Unit (benchmark::kNanosecond);
BENCHMARK (editorTickRepaint)->Unit (benchmark::kMicrosecond);
