#pragma once

#include <juce_core/juce_core.h>

/** Where a render takes its audio from: interleaved float frames, read in order. */
class FrameSource
{
public:
    virtual ~FrameSource() = default;

    virtual int getNumChannels() const noexcept = 0;
    virtual double getSampleRate() const noexcept = 0;

    /** The length as the source knows it in advance; a compressed file's may be an estimate. */
    virtual juce::int64 getLengthInFrames() const noexcept = 0;

    /** Reads up to numFrames frames; returns how many were read, 0 at the end, -1 on an error. */
    virtual int read (float* interleaved, int numFrames) = 0;

    /** Why the last read failed. */
    virtual juce::String getLastError() const { return {}; }
};
