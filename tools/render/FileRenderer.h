#pragma once

#include "AudioFileReader.h"
#include "AudioFileWriter.h"
#include "FrameSource.h"
#include "ProgressReporter.h"
#include "RenderSummary.h"

class ParameterSettings;

/** Runs the plug-in's processor over a file as a host does: prepared at the file's sample
    rate with the maximum block size, the parameters set through the parameter tree, then
    the blocks in order. The file is read, processed, measured and written block by block,
    so memory does not grow with its length. Each render has a processor of its own. */
class FileRenderer
{
public:
    struct Settings
    {
        const ParameterSettings* parameters = nullptr;
        int maximumBlockSize = 512;

        /** Block lengths drawn from std::mt19937 (seed): 1 + draw % maximumBlockSize. */
        bool randomBlockSizes = false;
        juce::uint32 seed = 0;

        bool floatOutput = false;

        /** Measures integrated loudness, loudness range and true peak with libebur128; its
            true-peak meter (4x oversampling per channel) costs more than the processor. */
        bool analyseLoudness = true;
        juce::File plotFile;
        ProgressReporter::Style progress = ProgressReporter::Style::none;
    };

    explicit FileRenderer (const Settings& settings);

    /** Renders `input` into the WAV file `output` (and the plot, if asked for). On failure
        `error` holds one line naming the file and the reason, and no output exists. */
    bool renderFile (const juce::File& input, const juce::File& output, RenderSummary& summary, juce::String& error) const;

    /** The same for a source that is already open. */
    bool render (FrameSource& source,
                 const juce::String& inputName,
                 const juce::String& inputFormat,
                 AudioFileWriter::SampleFormat format,
                 const juce::File& output,
                 RenderSummary& summary,
                 juce::String& error) const;

    /** Times the processor alone on the whole input held in memory, with the same blocks,
        against a whole file render of it; prints both. */
    bool benchmark (const juce::File& input, const juce::File& output, int repetitions, juce::String& error) const;

    /** True when both name one existing file, by whatever path (links included). */
    static bool nameSameFile (const juce::File& a, const juce::File& b);

    /** Mono and stereo at 22.05 to 192 kHz; otherwise a reason. */
    static juce::String checkSourceIsSupported (const FrameSource& source);

    /** Opens an input file and checks its channels and rate; null with the reason otherwise. */
    static std::unique_ptr<AudioFileReader> openSupportedInput (const juce::File& input, juce::String& error);

private:
    Settings settings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileRenderer)
};
