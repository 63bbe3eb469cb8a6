/*
 * Turns each row of the parameter table into a JUCE parameter, so ranges, defaults and texts are
 * changed in the table, not here.
 */
#include "ParameterLayout.h"

#include "ParameterTable.h"

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& entry : ParameterTable::entries)
    {
        const juce::ParameterID id { entry.id, 0 };

        if (entry.kind == ParameterTable::Kind::toggle)
        {
            // Defaults are floats in every row, so nonzero means on; Bypass has 0.0 and starts
            // off.
            layout.add (std::make_unique<juce::AudioParameterBool> (id, entry.name, entry.defaultValue != 0.0f));
            continue;
        }

        // A skew below 1 gives low values more travel: Ratio (1 to 4, skew 0.5) is 1.75 at the
        // midpoint, 1 + 3 * 0.5^2.
        layout.add (std::make_unique<juce::AudioParameterFloat> (id,
                                                                 entry.name,
                                                                 juce::NormalisableRange<float> { entry.start, entry.end, entry.interval, entry.skew },
                                                                 entry.defaultValue,
                                                                 juce::AudioParameterFloatAttributes().withStringFromValueFunction (entry.toText)));
    }

    return layout;
}
