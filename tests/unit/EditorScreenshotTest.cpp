#include "EditorTestSupport.h"
#include "core/BrindlewaveAudioProcessor.h"
#include "editor/BrindlewaveAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
    /** Three seconds of drum-like bursts over a quieter bed, with a little stereo width. */
    void fillProgramme (juce::AudioBuffer<float>& block, int startSample, std::mt19937& random)
    {
        std::normal_distribution<float> noise (0.0f, 1.0f);

        for (auto i = 0; i < block.getNumSamples(); ++i)
        {
            const auto t = (double) (startSample + i) / 48000.0;
            const auto beat = std::fmod (t, 0.5);
            const auto envelope = (float) (0.08 + 0.7 * std::exp (-beat * 12.0));
            const auto common = noise (random) * envelope * 0.3f;
            block.setSample (0, i, common + noise (random) * 0.05f);
            block.setSample (1, i, common + noise (random) * 0.05f);
        }
    }
} // namespace

// Regenerates the README's screenshot after a change to the window or its artwork:
//   BrindlewaveTests --gtest_also_run_disabled_tests --gtest_filter='EditorScreenshot.*'
TEST (EditorScreenshot, DISABLED_WriteDocsScreenshot)
{
    BrindlewaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    std::mt19937 random (11);
    auto sample = 0;

    const auto processBlock = [&]
    {
        fillProgramme (block, sample, random);
        processor.processBlock (block, midi);
        sample += block.getNumSamples();
    };

    // Let the matchers settle before the window opens.
    while (sample < 3 * 48000)
        processBlock();

    std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditorIfNeeded());
    auto* editor = dynamic_cast<BrindlewaveAudioProcessorEditor*> (created.get());
    ASSERT_NE (editor, nullptr);

    // One block per tick, one paint per tick: a full trail of 120 frames.
    for (auto tick = 0; tick < 160; ++tick)
    {
        processBlock();
        editor->timerCallback();
        EditorTestSupport::render (*editor);
    }

    const auto docs = juce::File (__FILE__).getParentDirectory().getParentDirectory().getParentDirectory().getChildFile ("docs");
    ASSERT_TRUE (docs.createDirectory());
    const auto file = docs.getChildFile ("editor.png");
    file.deleteFile();

    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk());
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.writeImageToStream (EditorTestSupport::render (*editor), stream));
    processor.editorBeingDeleted (editor);
}
