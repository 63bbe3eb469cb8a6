/*
 * Checks the processor's parameters from the host's side and from the DSP side. The first two
 * tests hold the list the host sees to expected ids, ranges, defaults and texts. The third sends
 * the plain values of the golden renders through real parameters and compares what comes out with
 * the derivation in HostParameterValues, so that renders without a processor can rely on it. The
 * last one looks at which rows and steps of ParameterTable carry a function. Each test that needs
 * a processor builds its own, so no state passes between them.
 */
#include "GoldenRenders.h"
#include "HostParameterValues.h"
#include "core/BrindlewaveAudioProcessor.h"
#include "core/ParameterIDs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace
{
    // One expected host parameter. The two half fields belong to the normalised position 0.5,
    // which tells a skewed range from a linear one.
    struct ParameterCase
    {
        const char* id;
        const char* name;
        float start, end, defaultValue;
        const char* defaultText;
        float textAtHalfValue;
        const char* textAtHalf;
    };

    // Row order is the host order, because the test pairs row i with list entry i. Ratio shows the
    // skew: halfway gives 1.75, a quarter of the way from 1 to 4, where a linear range would give
    // 2.5. Compression is linear, so halfway is 50.
    const ParameterCase parameterCases[] = {
        { "tMOT", "Compression", 0.0f, 100.0f, 80.0f, "80%", 50.0f, "50%" },
        { "ratio", "Ratio", 1.0f, 4.0f, 2.8f, "2.80x", 1.75f, "1.75x" },
        { "attack", "Attack", 0.1f, 75.0f, 55.0f, "55.0ms", 23.7f, "23.7ms" },
        { "release", "Release", 10.0f, 300.0f, 62.0f, "62.0ms", 101.3f, "101.3ms" },
        { "floor", "Gating", 0.0f, 6.0f, 1.5f, "1.5dB", 3.0f, "3.0dB" },
        { "compmix", "Compression Mix", 0.0f, 100.0f, 33.0f, "33%", 50.0f, "50%" },
    };
} // namespace

TEST (ParameterLayout, SevenParametersInHostOrderWithRangesDefaultsAndTexts)
{
    BrindlewaveAudioProcessor processor;
    const auto& list = processor.getParameters();
    ASSERT_EQ (list.size(), 7);

    for (size_t i = 0; i < std::size (parameterCases); ++i)
    {
        const auto& expected = parameterCases[i];
        SCOPED_TRACE (expected.id);

        // A parameter of another type gives null here, and the assertion ends the test before the
        // pointer is used.
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (list[(int) i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), expected.id);
        EXPECT_EQ (parameter->getName (100), expected.name);
        // The unit is part of the value text, as in "55.0ms", so the label has to stay empty or a
        // host that shows both would print a unit twice.
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_EQ (parameter->range.start, expected.start);
        EXPECT_EQ (parameter->range.end, expected.end);
        EXPECT_EQ (parameter->get(), expected.defaultValue);
        EXPECT_EQ (parameter->getCurrentValueAsText(), expected.defaultText);

        // Takes the normalised position 0.5 to a plain value. The tolerance is there because the
        // expected figures are decimal and a skewed range goes through a power function.
        const auto half = parameter->convertFrom0to1 (0.5f);
        EXPECT_NEAR (half, expected.textAtHalfValue, 1.0e-4f);
        // The cast reaches getText through the base class, where it is public. Its argument is
        // normalised, not a plain value.
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (parameter)->getText (0.5f, 100), expected.textAtHalf);
        EXPECT_EQ (processor.parameters.getRawParameterValue (expected.id)->load(), expected.defaultValue);
    }

    // Bypass follows the six float rows, so its index is 6.
    auto* bypass = dynamic_cast<juce::AudioParameterBool*> (list[6]);
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getParameterID(), "bypass");
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_FALSE (bypass->get());
    EXPECT_TRUE (bypass->isAutomatable());
    EXPECT_FALSE (bypass->isMetaParameter());
    // Bypass is an ordinary automatable parameter, and the processor does not name it to the host
    // as its bypass parameter.
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
}

TEST (ParameterLayout, EndsOfTheRangesAndTypedText)
{
    BrindlewaveAudioProcessor processor;
    auto* attack = processor.parameters.getParameter (ParameterIDs::attack);

    // getText takes normalised positions, so 0 and 1 are the ends of the range, 0.1 and 75 ms.
    EXPECT_EQ (attack->getText (0.0f, 100), "0.1ms");
    EXPECT_EQ (attack->getText (1.0f, 100), "75.0ms");

    // Typed text is parsed by its leading number.
    const auto typed = attack->getValueForText ("12 ms");
    // getValueForText returns a normalised value, so it is turned back into milliseconds before
    // the comparison with 12.
    EXPECT_NEAR (processor.parameters.getParameterRange (ParameterIDs::attack).convertFrom0to1 (typed), 12.0f, 1.0e-4f);
}

TEST (ParameterLayout, DspTestsDeriveTheValuesTheParametersHandOn)
{
    // The DSP-level renders feed the engine HostParameterValues' derivation of what a
    // parameter hands on; it must be the real parameters' value bit for bit, for every value
    // the golden renders set.
    const HostParameterValues::Ranges ranges;

    struct Case
    {
        const char* id;
        // Only a reference, so the ranges object must outlive the cases.
        const juce::NormalisableRange<float>& range;
        std::vector<float> values;
    };

    // The order matters: plain[] below lists its values in the same order, and the automation loop
    // reaches attack as index 2 and compression mix as index 5.
    std::vector<Case> cases {
        { ParameterIDs::compression, ranges.compression, {} },
        { ParameterIDs::ratio, ranges.ratio, {} },
        { ParameterIDs::attack, ranges.attack, {} },
        { ParameterIDs::release, ranges.release, {} },
        { ParameterIDs::gating, ranges.gating, {} },
        { ParameterIDs::compressionMix, ranges.compressionMix, {} },
    };

    for (const auto& r : GoldenRenders::all())
    {
        const float plain[] = { r.settings.compression, r.settings.ratio, r.settings.attackMs, r.settings.releaseMs, r.settings.gatingDb, r.settings.mix };

        for (size_t i = 0; i < cases.size(); ++i)
            cases[i].values.push_back (plain[i]);
    }

    // Automated values are set between blocks and are not part of a render's settings, so they are
    // collected separately.
    for (auto block = 0; block < 2000; ++block)
    {
        const auto automation = GoldenRenders::automationBefore (block);

        if (automation.setsAttack)
            cases[2].values.push_back (automation.attackMs);

        if (automation.setsMix)
            cases[5].values.push_back (automation.mix);
    }

    // Compares the stored bits, since == would take 0.0 and -0.0 as equal and a NaN as different
    // from itself.
    const auto bitsOf = [] (float x)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        return bits;
    };
    const auto sameBits = [&bitsOf] (float a, float b)
    { return bitsOf (a) == bitsOf (b); };
    BrindlewaveAudioProcessor processor;
    auto valuesThatComeBackChanged = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (processor.parameters.getParameter (c.id));
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->range.start, c.range.start);
        EXPECT_EQ (parameter->range.end, c.range.end);
        EXPECT_EQ (parameter->range.interval, c.range.interval);
        EXPECT_EQ (parameter->range.skew, c.range.skew);
        EXPECT_EQ (parameter->range.symmetricSkew, c.range.symmetricSkew);

        for (const auto value : c.values)
        {
            // The host interface carries normalised values, so a plain value goes to 0..1 and
            // back. Rounding on the way can change its last bits, and that is the effect the
            // derivation has to reproduce.
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
            const auto handedOn = processor.parameters.getRawParameterValue (c.id)->load();
            EXPECT_TRUE (sameBits (handedOn, HostParameterValues::delivered (c.range, value))) << value << " -> " << handedOn;

            if (! sameBits (handedOn, value))
                ++valuesThatComeBackChanged;
        }
    }

    // Without a changed value, a derivation that merely returned its argument would pass the loop
    // above too.
    EXPECT_GT (valuesThatComeBackChanged, 0) << "the round trips change some of the values, so the derivation matters";
}

TEST (ParameterLayout, OnlyTheEngineParametersReachTheEngineAndOnlyFixedStepsCallAFunction)
{
    // The compile-time checks cover the order; which rows and steps carry a function is
    // checked here, since a sanitizer build does not take a function's address as a constant.
    for (std::size_t i = 0; i < std::size (ParameterTable::entries); ++i)
    {
        const auto& entry = ParameterTable::entries[i];
        SCOPED_TRACE (entry.id);
        // The engine parameters fill the first numEngineParameters rows, so the index alone
        // decides whether toEngine must be set.
        EXPECT_EQ (entry.toEngine != nullptr, i < ParameterTable::numEngineParameters);
        EXPECT_EQ (entry.toText != nullptr, entry.kind == ParameterTable::Kind::continuous);
    }

    // A step either names a parameter and has no fixed function, or holds count in place of a
    // parameter and must have one.
    for (const auto& step : ParameterTable::fullSyncOrder)
        EXPECT_EQ (step.fixed != nullptr, step.parameter == ParameterTable::EngineParameter::count);
}
