// The editor reads the engine's published values from its own thread while the audio thread
// runs; the tsan preset builds this test with ThreadSanitizer, which reports any data race.

#include "engine/DynamicsEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

TEST (PublishedValues, EditorReadsWhileTheAudioThreadRunsAndReprepares)
{
    // The editor's timer reads channel 0 and 1 at any moment, also while a prepare with one
    // channel shrinks the engine's vectors.
    DynamicsEngine engine;
    engine.setKneeWidth (4.0f);

    std::atomic<bool> done { false };
    std::atomic<int> nonFiniteReadings { 0 };

    const auto readLikeTheEditor = [&engine, &done, &nonFiniteReadings]
    {
        while (! done.load (std::memory_order_acquire))
        {
            for (auto channel = 0; channel < 2; ++channel)
            {
                const auto gainDb = engine.getPublishedWetGainDb (channel)
                                    - (engine.getPublishedGainReductionDb (channel) + engine.getPublishedGateReductionDb (channel));

                if (! std::isfinite (gainDb))
                    nonFiniteReadings.fetch_add (1, std::memory_order_relaxed);
            }

            if (! std::isfinite (engine.getPublishedEnvelopeDb()))
                nonFiniteReadings.fetch_add (1, std::memory_order_relaxed);
        }
    };

    std::thread editor (readLikeTheEditor);

    std::mt19937 random (43);
    std::uniform_real_distribution<float> noise (-0.8f, 0.8f);

    for (auto round = 0; round < 20; ++round)
    {
        const auto channels = round % 2 == 0 ? 2 : 1;
        engine.prepare (48000.0, channels, 256);
        engine.setCompressionAmount (0.0f, 18.0f, 0.8f);
        engine.setAttack (10.0f);
        engine.setRelease (50.0f);
        engine.setSidechainHighPass (100.0f);
        engine.setSidechainLowPass (9000.0f);
        engine.setGating (1.5f);
        engine.updateTimeConstants();

        juce::AudioBuffer<float> buffer (channels, 256);

        for (auto block = 0; block < 20; ++block)
        {
            for (auto c = 0; c < channels; ++c)
                for (auto i = 0; i < 256; ++i)
                    buffer.setSample (c, i, noise (random));

            engine.process (buffer, 256);
        }
    }

    done.store (true, std::memory_order_release);
    editor.join();

    EXPECT_EQ (nonFiniteReadings.load(), 0);
    EXPECT_EQ (engine.getPublishedGainReductionDb (1), 0.0f) << "the last prepare had one channel";
    EXPECT_GT (engine.getPublishedGainReductionDb (0), 0.0f);
}
