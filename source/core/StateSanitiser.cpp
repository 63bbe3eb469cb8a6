#include "StateSanitiser.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

bool StateSanitiser::parseFiniteNumber (const juce::String& text, float& result)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return false;

    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    errno = 0;
    const auto parsed = std::strtod (utf8.c_str(), &end);

    if (end != utf8.c_str() + utf8.size() || errno == ERANGE || ! std::isfinite (parsed))
        return false;

    result = static_cast<float> (parsed);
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
