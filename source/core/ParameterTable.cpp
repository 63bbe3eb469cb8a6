#include "ParameterTable.h"

#include "engine/DynamicsEngine.h"

namespace ParameterTable
{
    namespace
    {
        /** The percent parameters reach the engine as fractions: the value times 0.01 (not
            divided by 100, which rounds differently). */
        constexpr float percentToFraction = 0.01f;

        /** Compression 0-100 % spans 0-18 dB of compression amount. */
        constexpr float compressionMinDb = 0.0f;
        constexpr float compressionMaxDb = 18.0f;

        /** The knee the detector was tuned with, and the attack's share that becomes a pure
            envelope delay (the rest smooths). */
        constexpr float kneeWidthDb = 4.0f;
        constexpr float envelopeDelayShare = 0.05f;

        /** The side chain listens to 100 Hz-9 kHz: below it bass pumps the gain, above it
            sibilance does. */
        constexpr float sidechainHighPassHz = 100.0f;
        constexpr float sidechainLowPassHz = 9000.0f;
    } // namespace

    juce::String percentText (float value, int) { return juce::String (value, 0) + "%"; }
    juce::String ratioText (float value, int) { return juce::String (value, 2) + "x"; }
    juce::String millisecondsText (float value, int) { return juce::String (value, 1) + "ms"; }
    juce::String decibelsText (float value, int) { return juce::String (value, 1) + "dB"; }

    void setCompression (DynamicsEngine& engine, float percent) noexcept
    {
        engine.setCompressionAmount (compressionMinDb, compressionMaxDb, percent * percentToFraction);
    }

    void setRatio (DynamicsEngine& engine, float ratio) noexcept { engine.setRatio (ratio); }
    void setAttack (DynamicsEngine& engine, float milliseconds) noexcept { engine.setAttack (milliseconds); }
    void setRelease (DynamicsEngine& engine, float milliseconds) noexcept { engine.setRelease (milliseconds); }
    void setGating (DynamicsEngine& engine, float decibels) noexcept { engine.setGating (decibels); }

    void setCompressionMix (DynamicsEngine& engine, float percent) noexcept
    {
        const auto mix = percent * percentToFraction;
        engine.setMix (mix);
    }

    void setFixedCharacter (DynamicsEngine& engine) noexcept
    {
        engine.setKneeWidth (kneeWidthDb);
        engine.setEnvelopeDelayShare (envelopeDelayShare);
    }

    void setSidechainFilters (DynamicsEngine& engine) noexcept
    {
        engine.setSidechainHighPass (sidechainHighPassHz);
        engine.setSidechainLowPass (sidechainLowPassHz);
    }

    void updateTimeConstants (DynamicsEngine& engine) noexcept { engine.updateTimeConstants(); }
} // namespace ParameterTable
