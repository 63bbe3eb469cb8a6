#include "EditorTestSupport.h"
#include "core/BrindlewaveAudioProcessor.h"
#include "editor/BrindlewaveAudioProcessorEditor.h"

#include <gtest/gtest.h>

// Regenerates the README's screenshot after a change to the window or its artwork:
//   BrindlewaveTests --gtest_also_run_disabled_tests --gtest_filter='EditorScreenshot.*'
TEST (EditorScreenshot, DISABLED_WriteDocsScreenshot)
{
    BrindlewaveAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditor());
    auto* editor = dynamic_cast<BrindlewaveAudioProcessorEditor*> (created.get());
    ASSERT_NE (editor, nullptr);

    // Let the read-outs and the trail settle as they would in a window.
    for (auto tick = 0; tick < 40; ++tick)
    {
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
}
