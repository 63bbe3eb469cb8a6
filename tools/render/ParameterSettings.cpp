/*
 * Turns typed names and values into checked parameter values and sets them on a processor. add
 * resolves the name to an ID, strips the unit, parses the number, checks it against the reference
 * processor's range and queues the pair; loadPreset keeps the raw bytes of a state after checking
 * its tag. applyTo looks the IDs up again in whichever processor it is given, so one set of
 * settings can serve several processors of the same kind. A failed add or loadPreset fills error
 * and leaves the stored settings as they were.
 */
#include "ParameterSettings.h"

#include <cmath>

namespace
{
    // Exact, case-sensitive match on the ID; null when no ranged parameter has it, which is how
    // add notices a name that findParameterId could not resolve.
    juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
    {
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (ranged->getParameterID() == id)
                    return ranged;

        return nullptr;
    }

    /** The unit the plug-in shows after a value, as the command line accepts it. */
    juce::String unitOf (const juce::RangedAudioParameter& parameter)
    {
        if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
            return {};

        // Formats the default value and strips the leading number, so a text such as "20.0 ms"
        // leaves "ms"; a parameter shown without a unit leaves an empty string.
        const auto text = parameter.getText (parameter.getDefaultValue(), 32);
        return text.trimCharactersAtStart ("+-0123456789.").trim();
    }

    /** A plain decimal number and nothing else; JUCE's parser, so no locale reaches it. */
    bool parseNumber (const juce::String& text, double& number)
    {
        // Accepts an optional leading sign, digits and at most one point: "-0.5" and ".5" pass,
        // while "1e3", "1.2.3", "-" and an empty text fail.
        const auto trimmed = text.trim();
        auto digits = 0;
        auto points = 0;

        for (auto i = 0; i < trimmed.length(); ++i)
        {
            const auto c = trimmed[i];

            if (c >= '0' && c <= '9')
                ++digits;
            else if (c == '.')
                ++points;
            else if (! ((c == '-' || c == '+') && i == 0))
                return false;
        }

        if (digits == 0 || points > 1)
            return false;

        number = trimmed.getDoubleValue();
        // Digits alone can still exceed what a double holds, so the result is checked too.
        return std::isfinite (number);
    }

    // Leaves value untouched when the word is not one of the eight.
    bool parseSwitch (const juce::String& text, float& value)
    {
        const auto word = text.trim().toLowerCase();

        if (word == "on" || word == "true" || word == "yes" || word == "1")
            value = 1.0f;
        else if (word == "off" || word == "false" || word == "no" || word == "0")
            value = 0.0f;
        else
            return false;

        return true;
    }
} // namespace

ParameterSettings::ParameterSettings (juce::AudioProcessor& referenceToUse)
    : reference (referenceToUse)
{
}

juce::String ParameterSettings::optionNameFor (const juce::String& hostName)
{
    return hostName.toLowerCase().replaceCharacter (' ', '-');
}

juce::String ParameterSettings::findParameterId (juce::AudioProcessor& processor, const juce::String& nameOrId)
{
    const auto wanted = optionNameFor (nameOrId.trim());

    for (auto* parameter : processor.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            // IDs must match in exact case, names in any case with spaces and hyphens alike; the
            // first parameter in processor order that fits wins.
            if (ranged->getParameterID() == nameOrId.trim()
                || optionNameFor (ranged->getName (64)) == wanted)
                return ranged->getParameterID();
        }
    }

    return {};
}

bool ParameterSettings::add (const juce::String& nameOrId, const juce::String& valueText, juce::String& error)
{
    const auto id = findParameterId (reference, nameOrId);
    auto* parameter = findParameter (reference, id);

    if (parameter == nullptr)
    {
        error = "unknown parameter \"" + nameOrId + "\" (--list-parameters lists them)";
        return false;
    }

    const auto name = parameter->getName (64);

    if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
    {
        float value = 0.0f;

        if (! parseSwitch (valueText, value))
        {
            error = name + ": \"" + valueText + "\" is not on or off";
            return false;
        }

        values.emplace_back (id, value);
        return true;
    }

    // The value may carry the unit the plug-in shows: "20ms", "3x", "50 %", "2dB".
    const auto unit = unitOf (*parameter);
    auto numberText = valueText.trim();

    // With the unit "ms", "20 MS" becomes "20"; a value with some other unit keeps it and fails in
    // parseNumber.
    if (unit.isNotEmpty() && numberText.endsWithIgnoreCase (unit))
        numberText = numberText.dropLastCharacters (unit.length()).trim();

    double number = 0.0;

    if (! parseNumber (numberText, number))
    {
        error = name + ": \"" + valueText + "\" is not a number" + (unit.isNotEmpty() ? " of " + unit : juce::String());
        return false;
    }

    const auto& range = parameter->getNormalisableRange();

    // Both ends are allowed; a value outside is refused, not clamped.
    if (number < range.start || number > range.end)
    {
        error = name + ": " + valueText.trim() + " is outside its range, " + juce::String (range.start) + " to "
                + juce::String (range.end) + (unit.isNotEmpty() ? " " + unit : juce::String());
        return false;
    }

    // A parameter given twice is queued twice; applyTo runs in order, so the later value stands.
    values.emplace_back (id, (float) number);
    return true;
}

bool ParameterSettings::loadPreset (const juce::File& file, juce::String& error)
{
    juce::MemoryBlock bytes;

    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
    {
        error = file.getFullPathName() + ": cannot read the preset";
        return false;
    }

    // The plug-in ignores a state it cannot read; a render must not run with the defaults instead.
    juce::MemoryBlock ownState;
    reference.getStateInformation (ownState);
    // The expected tag comes from the reference's own state, so the check follows the plug-in's
    // format without a fixed name here.
    const auto own = juce::AudioProcessor::getXmlFromBinary (ownState.getData(), (int) ownState.getSize());
    const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());

    if (xml == nullptr || own == nullptr || ! xml->hasTagName (own->getTagName()))
    {
        error = file.getFullPathName() + ": not a state saved by Brindlewave";
        return false;
    }

    presetState = std::move (bytes);
    return true;
}

void ParameterSettings::applyTo (juce::AudioProcessor& processor) const
{
    if (presetState.getSize() > 0)
        processor.setStateInformation (presetState.getData(), (int) presetState.getSize());

    // The state has to go in before these, or it would overwrite them. Values are stored in the
    // parameter's own units, while setValueNotifyingHost takes 0 to 1, hence the conversion.
    for (const auto& [id, value] : values)
        if (auto* parameter = findParameter (processor, id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::String ParameterSettings::describeAll (juce::AudioProcessor& processor)
{
    juce::String text;
    text << juce::String ("ID").paddedRight (' ', 9) << juce::String ("option").paddedRight (' ', 20)
         << juce::String ("range").paddedRight (' ', 18) << "default\n";

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            continue;

        const auto& range = ranged->getNormalisableRange();
        // Switches get words in place of a numeric range; a default of 0.5 or more counts as on.
        const auto isSwitch = dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr;
        const auto unit = unitOf (*ranged);
        const auto rangeText = isSwitch ? juce::String ("off / on")
                                        : juce::String (range.start) + " to " + juce::String (range.end) + " " + unit;
        const auto defaultText = isSwitch ? juce::String (ranged->getDefaultValue() >= 0.5f ? "on" : "off")
                                          : ranged->getText (ranged->getDefaultValue(), 32);

        text << ranged->getParameterID().paddedRight (' ', 9)
             << ("--" + optionNameFor (ranged->getName (64))).paddedRight (' ', 20)
             << rangeText.paddedRight (' ', 18) << defaultText << "\n";
    }

    return text;
}
