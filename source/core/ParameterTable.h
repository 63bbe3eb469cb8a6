#pragma once

#include "ParameterIDs.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <iterator>

class DynamicsEngine;

/** Every host-visible parameter in one table: its ID, name, range, default, text and how its
    value reaches the engine. The layout, the full sync and a single change all read it. */
namespace ParameterTable
{
    /** The parameters that reach the engine, in the order of ParameterIDs::all. */
    enum class EngineParameter
    {
        compression,
        ratio,
        attack,
        release,
        gating,
        compressionMix,
        count
    };

    inline constexpr auto numEngineParameters = static_cast<std::size_t> (EngineParameter::count);

    enum class Kind
    {
        continuous,
        toggle
    };

    struct Entry
    {
        const char* id;
        const char* name;
        Kind kind;

        /** The NormalisableRange's start, end, interval and skew; a toggle has none. */
        float start, end, interval, skew;
        float defaultValue;

        /** The host's text for a value; nullptr for a toggle, which has the framework's. */
        juce::String (*toText) (float value, int maximumLength);

        /** Hands a plain value to the engine; nullptr for a parameter that never reaches it. */
        void (*toEngine) (DynamicsEngine& engine, float value) noexcept;
    };

    juce::String percentText (float value, int maximumLength);
    juce::String ratioText (float value, int maximumLength);
    juce::String millisecondsText (float value, int maximumLength);
    juce::String decibelsText (float value, int maximumLength);

    void setCompression (DynamicsEngine& engine, float percent) noexcept;
    void setRatio (DynamicsEngine& engine, float ratio) noexcept;
    void setAttack (DynamicsEngine& engine, float milliseconds) noexcept;
    void setRelease (DynamicsEngine& engine, float milliseconds) noexcept;
    void setGating (DynamicsEngine& engine, float decibels) noexcept;
    void setCompressionMix (DynamicsEngine& engine, float percent) noexcept;

    // clang-format off
    inline constexpr Entry entries[] = {
        { ParameterIDs::compression,    "Compression",     Kind::continuous, 0.0f,  100.0f, 1.0f,  1.0f, 80.0f, percentText,      setCompression },
        { ParameterIDs::ratio,          "Ratio",           Kind::continuous, 1.0f,  4.0f,   0.01f, 0.5f, 2.8f,  ratioText,        setRatio },
        { ParameterIDs::attack,         "Attack",          Kind::continuous, 0.1f,  75.0f,  0.1f,  0.6f, 55.0f, millisecondsText, setAttack },
        { ParameterIDs::release,        "Release",         Kind::continuous, 10.0f, 300.0f, 0.1f,  0.6f, 62.0f, millisecondsText, setRelease },
        { ParameterIDs::gating,         "Gating",          Kind::continuous, 0.0f,  6.0f,   0.1f,  1.0f, 1.5f,  decibelsText,     setGating },
        { ParameterIDs::compressionMix, "Compression Mix", Kind::continuous, 0.0f,  100.0f, 1.0f,  1.0f, 33.0f, percentText,      setCompressionMix },
        { ParameterIDs::bypass,         "Bypass",          Kind::toggle,     0.0f,  1.0f,   1.0f,  1.0f, 0.0f,  nullptr,          nullptr },
    };
    // clang-format on

    constexpr const Entry& entryFor (EngineParameter parameter) noexcept
    {
        return entries[static_cast<std::size_t> (parameter)];
    }

    //==============================================================================
    /** Engine settings that no parameter moves. */
    void setFixedCharacter (DynamicsEngine& engine) noexcept; // knee width and envelope-delay share
    void setSidechainFilters (DynamicsEngine& engine) noexcept;
    void updateTimeConstants (DynamicsEngine& engine) noexcept;

    /** One step of the full sync: a parameter's value, or (when fixed is set) a fixed setting. */
    struct SyncStep
    {
        EngineParameter parameter;
        void (*fixed) (DynamicsEngine& engine) noexcept;
    };

    constexpr SyncStep parameterStep (EngineParameter parameter) noexcept { return { parameter, nullptr }; }
    constexpr SyncStep fixedStep (void (*fixed) (DynamicsEngine&) noexcept) noexcept { return { EngineParameter::count, fixed }; }

    /** The order of the full sync's engine calls. The setters rescale state from each other's
        results (the amount and ratio rescale the reductions, the mix's delay reads the attack),
        so the order is part of the output. */
    inline constexpr SyncStep fullSyncOrder[] = {
        parameterStep (EngineParameter::compression),
        parameterStep (EngineParameter::ratio),
        fixedStep (setSidechainFilters),
        parameterStep (EngineParameter::attack),
        parameterStep (EngineParameter::release),
        parameterStep (EngineParameter::compressionMix),
        parameterStep (EngineParameter::gating),
        fixedStep (updateTimeConstants),
    };

    //==============================================================================
    namespace Checks
    {
        constexpr bool sameText (const char* a, const char* b) noexcept
        {
            for (; *a != '\0' || *b != '\0'; ++a, ++b)
                if (*a != *b)
                    return false;

            return true;
        }

        /** Row i is ParameterIDs::all[i], and the engine parameters, which come first in the
            enum's order, are continuous. (Which rows carry functions is checked by the tests:
            a sanitizer build does not take a function's address as a constant.) */
        constexpr bool rowsFollowTheIDs() noexcept
        {
            if (std::size (entries) != std::size (ParameterIDs::all))
                return false;

            for (std::size_t i = 0; i < std::size (entries); ++i)
                if (! sameText (entries[i].id, ParameterIDs::all[i])
                    || (i < numEngineParameters && entries[i].kind != Kind::continuous))
                    return false;

            return true;
        }

        /** The full sync sets every engine parameter exactly once. */
        constexpr bool syncSetsEachParameterOnce() noexcept
        {
            for (std::size_t p = 0; p < numEngineParameters; ++p)
            {
                auto times = 0;

                // A fixed step names no parameter (EngineParameter::count).
                for (const auto& step : fullSyncOrder)
                    if (static_cast<std::size_t> (step.parameter) == p)
                        ++times;

                if (times != 1)
                    return false;
            }

            return true;
        }

        static_assert (rowsFollowTheIDs(), "The table's rows must be ParameterIDs::all, engine parameters first");
        static_assert (syncSetsEachParameterOnce(), "The full sync must set each engine parameter once");
        static_assert (sameText (entryFor (EngineParameter::compression).id, ParameterIDs::compression)
                           && sameText (entryFor (EngineParameter::ratio).id, ParameterIDs::ratio)
                           && sameText (entryFor (EngineParameter::attack).id, ParameterIDs::attack)
                           && sameText (entryFor (EngineParameter::release).id, ParameterIDs::release)
                           && sameText (entryFor (EngineParameter::gating).id, ParameterIDs::gating)
                           && sameText (entryFor (EngineParameter::compressionMix).id, ParameterIDs::compressionMix),
                       "Each engine parameter must name its own row");
    } // namespace Checks
} // namespace ParameterTable
