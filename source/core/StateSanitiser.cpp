#include "StateSanitiser.h"

#include <charconv>
#include <cmath>
#include <system_error>

bool StateSanitiser::parseFiniteNumber (const juce::String& text, float& result)
{
    auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return false;

    // Earlier builds wrote values such as "70,0" when the host ran under a decimal-comma
    // locale. A single comma with no point can only be that decimal mark, so those saved
    // states still restore.
    if (! trimmed.containsChar ('.') && trimmed.indexOfChar (',') >= 0
        && trimmed.indexOfChar (',') == trimmed.lastIndexOfChar (','))
        trimmed = trimmed.replaceCharacter (',', '.');

    // std::from_chars reads the C locale's number format whatever locale the host has set
    // (std::strtod follows LC_NUMERIC). It takes no '+' and no "0x" prefix, so the sign and
    // the prefix are read here: the texts accepted are those strtod accepts in the C locale.
    const auto utf8 = trimmed.toStdString();
    const auto* first = utf8.data();
    const auto* const last = first + utf8.size();
    const auto negative = *first == '-';

    if (*first == '-' || *first == '+')
        ++first;

    auto format = std::chars_format::general;

    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X'))
    {
        format = std::chars_format::hex;
        first += 2;
    }

    if (first == last || *first == '-' || *first == '+')
        return false;

    auto parsed = 0.0;
    const auto [end, error] = std::from_chars (first, last, parsed, format);

    // A result in double's subnormal range is out of range, as strtod's ERANGE has it for all
    // but exact ones; as a float each would be 0.
    if (error != std::errc() || end != last || ! std::isfinite (parsed)
        || std::fpclassify (parsed) == FP_SUBNORMAL)
        return false;

    result = static_cast<float> (negative ? -parsed : parsed);
    return std::isfinite (result);
}

juce::ValueTree StateSanitiser::sanitise (const juce::ValueTree& stored,
                                          const juce::AudioProcessorValueTreeState& parameters)
{
    // The live tree keeps its own type even when the stored root differs in case only,
    // so the next saved state is written with the usual root name.
    juce::ValueTree result (parameters.state.getType());
    result.copyPropertiesAndChildrenFrom (stored, nullptr);

    static const juce::Identifier idProperty ("id");
    static const juce::Identifier valueProperty ("value");

    for (auto child : result)
    {
        auto* parameter = parameters.getParameter (child.getProperty (idProperty).toString());

        if (parameter == nullptr)
            continue;

        const auto& range = parameters.getParameterRange (parameter->paramID);
        const auto currentValue = range.convertFrom0to1 (parameter->getValue());
        float storedValue = 0.0f;
        const auto* storedText = child.getPropertyPointer (valueProperty);

        if (storedText == nullptr || ! parseFiniteNumber (storedText->toString(), storedValue))
            child.setProperty (valueProperty, currentValue, nullptr);
        else if (storedValue < range.start || storedValue > range.end)
            child.setProperty (valueProperty, juce::jlimit (range.start, range.end, storedValue), nullptr);
    }

    return result;
}
