#pragma once

#include "ParameterSettings.h"

/** What the command line asks for, read from its arguments. */
struct CommandLine
{
    enum class Mode
    {
        render,
        demo,
        batch,
        listParameters,
        help
    };

    Mode mode = Mode::render;
    juce::File input;
    juce::File output;
    juce::File demoDryOutput;
    juce::File plot;
    juce::File savePreset;
    double demoSeconds = 10.0;
    int blockSize = 512;
    bool randomBlockSizes = false;
    juce::uint32 seed = 0;
    bool floatOutput = false;
    bool analyseLoudness = true;
    bool quiet = false;
    bool json = false;
    bool recursive = false;
    int jobs = 0;
    int benchRepetitions = 0;

    /** Reads the arguments (without the program's name); parameter values go into
        `settings`. False with a one-line reason in `error`. */
    bool parse (const juce::StringArray& arguments, ParameterSettings& settings, juce::String& error);

    static juce::String usage();
};
