#pragma once

#include "FileRenderer.h"

/** Renders every audio file of a folder (and of its subfolders, if asked) into another
    folder with the same settings, on a number of worker threads, each file with a
    processor of its own. A file that fails is reported and the others go on. */
class BatchRenderer
{
public:
    struct Result
    {
        juce::File input;
        juce::File output;
        bool succeeded = false;
        juce::String error;
        RenderSummary summary;
    };

    BatchRenderer (const FileRenderer::Settings& settings, bool recursive, int numThreads);

    /** Renders and prints a line per file as it finishes (unless `printLines` is false),
        returns the results in the order of the files' paths. */
    std::vector<Result> run (const juce::File& inputFolder, const juce::File& outputFolder, bool printLines) const;

    /** The files a batch takes: those with an audio file's extension, hidden ones left out. */
    static juce::Array<juce::File> findInputs (const juce::File& folder, bool recursive);

private:
    FileRenderer::Settings settings;
    bool recursive;
    int numThreads;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BatchRenderer)
};
