#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Repairs a parameter tree read from a saved state before it replaces the live one.

    A damaged project can store "nan", "inf", an empty text or a huge number as a
    parameter value, and the value tree would hand it to the parameter unchanged. Here a
    value that is missing or not a finite number is replaced by the parameter's current
    value, and a finite value outside the parameter's range is clamped into it.
*/
class StateSanitiser
{
public:
    /** Returns a copy of the stored tree, retyped to the live tree's type, with every
        parameter value valid. */
    static juce::ValueTree sanitise (const juce::ValueTree& stored,
                                     const juce::AudioProcessorValueTreeState& parameters);

    /** Parses a stored value text; false unless the whole text is one finite number. */
    static bool parseFiniteNumber (const juce::String& text, float& result);
};
