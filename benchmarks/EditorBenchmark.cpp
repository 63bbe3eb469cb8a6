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
