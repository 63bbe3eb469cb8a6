#pragma once

#include "MeteringTestSignals.h"
#include "engine/DynamicsEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

/** What the engine's tests share: the plug-in's settings, a configured engine and signals. */
namespace DynamicsEngineTestSupport
{
    using MeteringTestSignals::allFinite;

    /** The engine with its state open for writing, for the tests that put it in a state no
        setter reaches (overflowed filters, non-finite trackers, exact reductions). */
    struct TestEngine : DynamicsEngine
    {
        State& writableState() noexcept { return *this; }
    };

    /** The settings the plug-in gives the engine, with the parameters' default values unless
        stated: amount position 0.8, ratio 2.8, attack 55, release 62, mix 0.33, gating 1.5. */
    struct Settings
    {
        float position = 0.8f;
        float ratio = 2.8f;
        float attackMs = 55.0f;
        float releaseMs = 62.0f;
        float mix = 0.33f;
        float gatingDb = 1.5f;
        float delayShare = 0.05f;
        float highPassHz = 100.0f;
        float lowPassHz = 9000.0f;
    };

    inline void configure (TestEngine& engine, double sampleRate, int channels, int blockSize, const Settings& s = {})
    {
        engine.setEnvelopeDelayShare (s.delayShare);
        engine.setKneeWidth (4.0f);
        engine.prepare (sampleRate, channels, blockSize);
        engine.setCompressionAmount (0.0f, 18.0f, s.position);
        engine.setRatio (s.ratio);
        engine.setSidechainHighPass (s.highPassHz);
        engine.setSidechainLowPass (s.lowPassHz);
        engine.setAttack (s.attackMs);
        engine.setRelease (s.releaseMs);
        engine.setMix (s.mix);
        engine.setEnvelopeDelayFromShare (DynamicsEngine::delayShareForMix (s.delayShare, s.mix));
        engine.setGating (s.gatingDb);
        engine.updateTimeConstants();
    }

    /** Noise whose level jumps every few thousand samples, so that the detector works. */
    inline void fillMusicLike (juce::AudioBuffer<float>& buffer, std::mt19937& random, int& position)
    {
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (auto i = 0; i < buffer.getNumSamples(); ++i, ++position)
        {
            const auto level = ((position / 3000) % 3 == 0) ? 0.6f : 0.08f;

            for (auto channel = 0; channel < buffer.getNumChannels(); ++channel)
                buffer.setSample (channel, i, level * noise (random) * (channel == 0 ? 1.0f : 0.4f));
        }
    }

    inline bool stateFinite (const DynamicsEngine& engine)
    {
        for (auto c = 0; c < engine.getState().numChannels; ++c)
        {
            for (const auto* state : { &engine.getState().envelopeDb, &engine.getState().adaptiveThresholdRawDb, &engine.getState().adaptiveThresholdDb, &engine.getState().gainReductionDb, &engine.getState().gateReductionDb, &engine.getState().staticReductionDb })
                if (! std::isfinite ((*state)[(size_t) c]))
                    return false;

            if (! std::isfinite (engine.getState().wetMatcher.getGainDb (c)) || ! std::isfinite (engine.getState().outputMatcher.getGainDb (c)))
                return false;
        }

        return true;
    }

    inline double rmsOf (const juce::AudioBuffer<float>& buffer, int channel)
    {
        double sum = 0.0;

        for (auto i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);

        return std::sqrt (sum / juce::jmax (1, buffer.getNumSamples()));
    }
} // namespace DynamicsEngineTestSupport
