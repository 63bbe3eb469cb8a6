// These tests run several threads at once; the tsan preset builds them with ThreadSanitizer,
// which reports any data race between the parameter threads and the audio thread.

#include "core/ParameterChangeQueue.h"
#include "ProcessorTestSupport.h"
#include "core/BrindlewaveAudioProcessor.h"
#include "core/ParameterIDs.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

TEST (ParameterChangeQueue, KeepsOrderAndRefusesWhenFull)
{
    ParameterChangeQueue queue;
    ParameterChangeQueue::Change change;
    EXPECT_FALSE (queue.pop (change)) << "empty at first";

    // Twice around the ring, so that the wrap-around is covered.
    for (auto round = 0; round < 2; ++round)
    {
        for (auto i = 0; i < (int) ParameterChangeQueue::capacity; ++i)
            ASSERT_TRUE (queue.push ({ i % 6, (float) i }));

        EXPECT_FALSE (queue.push ({ 0, -1.0f })) << "full";

        for (auto i = 0; i < (int) ParameterChangeQueue::capacity; ++i)
        {
            ASSERT_TRUE (queue.pop (change));
            EXPECT_EQ (change.parameterIndex, i % 6);
            EXPECT_EQ (change.value, (float) i);
        }

        EXPECT_FALSE (queue.pop (change));
    }
}

TEST (ParameterChangeQueue, SupersededChangesAreDropped)
{
    ParameterChangeQueue queue;
    ParameterChangeQueue::Change change;

    for (auto i = 0; i < 3; ++i)
        ASSERT_TRUE (queue.push ({ 1, (float) i }));

    queue.supersedeEarlierChanges();
    ASSERT_TRUE (queue.push ({ 2, 10.0f }));

    ASSERT_TRUE (queue.pop (change));
    EXPECT_EQ (change.parameterIndex, 2);
    EXPECT_EQ (change.value, 10.0f);
    EXPECT_FALSE (queue.pop (change));

    // The dropped places are free again: the whole capacity is available.
    for (auto i = 0; i < (int) ParameterChangeQueue::capacity; ++i)
        ASSERT_TRUE (queue.push ({ 0, (float) i }));

    EXPECT_FALSE (queue.push ({ 0, 0.0f }));
}

TEST (ParameterChangeQueue, ThreeProducersOneConsumerLoseNothingAndKeepEachOrder)
{
    constexpr auto numProducers = 3;
    constexpr auto changesPerProducer = 20000;

    ParameterChangeQueue queue;
    std::atomic<int> refusedPushes { 0 };
    std::vector<std::thread> producers;

    const auto produce = [&queue, &refusedPushes] (int producer)
    {
        for (auto i = 0; i < changesPerProducer; ++i)
        {
            // The test retries a refused push so that every change must arrive.
            while (! queue.push ({ producer, (float) i }))
            {
                refusedPushes.fetch_add (1, std::memory_order_relaxed);
                std::this_thread::yield();
            }
        }
    };

    producers.reserve (numProducers);

    for (auto producer = 0; producer < numProducers; ++producer)
        producers.emplace_back (produce, producer);

    std::array<int, numProducers> next {};
    auto received = 0;
    auto outOfOrder = 0;
    ParameterChangeQueue::Change change;

    while (received < numProducers * changesPerProducer)
    {
        if (! queue.pop (change))
        {
            std::this_thread::yield();
            continue;
        }

        ASSERT_TRUE (change.parameterIndex >= 0 && change.parameterIndex < numProducers);

        if ((int) change.value != next[(size_t) change.parameterIndex])
            ++outOfOrder;

        next[(size_t) change.parameterIndex] = (int) change.value + 1;
        ++received;
    }

    for (auto& producer : producers)
        producer.join();

    EXPECT_EQ (outOfOrder, 0);

    for (const auto n : next)
        EXPECT_EQ (n, changesPerProducer);

    EXPECT_FALSE (queue.pop (change));
}

TEST (ParameterChangeQueue, ThreadsChangingParametersWhileBlocksRun)
{
    BrindlewaveAudioProcessor processor;

    // Each thread walks one parameter upwards through its whole range, so every value the
    // engine sees must be at least the one it saw before: a change applied out of order
    // would show as a step back.
    struct Walk
    {
        const char* id;
        float start, stepSize;
        int steps;
    };

    const std::array<Walk, 3> walks { { { ParameterIDs::compression, 0.0f, 1.0f, 100 },
                                        { ParameterIDs::ratio, 1.0f, 0.01f, 300 },
                                        { ParameterIDs::attack, 0.1f, 0.1f, 749 } } };

    // Start from the walks' first values, with the first block's own sync done.
    for (const auto& walk : walks)
        ProcessorTestSupport::setParameter (processor, walk.id, walk.start);

    processor.prepareToPlay (48000.0, 512);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> empty (2, 0);
    processor.processBlock (empty, midi);

    const auto readEngine = [&processor]
    {
        return std::array<float, 3> { processor.engine.getState().compressionAmountDb, processor.engine.getState().ratio, processor.engine.getState().attackMs };
    };

    std::atomic<int> running { 3 };
    std::atomic<int> blocksRun { 0 };
    std::vector<std::thread> threads;

    // The threads start once blocks are running and, every eight changes, wait for the next
    // block, so that their changes are spread over many blocks however the threads are
    // scheduled (the longest walk over more than 90).
    const auto changeParameter = [&processor, &running, &blocksRun] (Walk walk)
    {
        auto* parameter = processor.parameters.getParameter (walk.id);

        while (blocksRun.load (std::memory_order_acquire) == 0)
            std::this_thread::yield();

        for (auto i = 0; i <= walk.steps; ++i)
        {
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (walk.start + walk.stepSize * (float) i));

            if (i % 8 == 0)
            {
                const auto seen = blocksRun.load (std::memory_order_acquire);

                while (blocksRun.load (std::memory_order_acquire) == seen)
                    std::this_thread::yield();
            }
        }

        running.fetch_sub (1, std::memory_order_release);
    };

    threads.reserve (walks.size());

    for (const auto& walk : walks)
        threads.emplace_back (changeParameter, walk);

    juce::AudioBuffer<float> storage (2, 512);
    std::mt19937 random (37);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::uniform_int_distribution<int> lengths (0, 512);
    auto previous = readEngine();
    auto stepsBack = 0;
    auto blocksWhileChanging = 0;

    while (running.load (std::memory_order_acquire) > 0)
    {
        const auto length = lengths (random);
        juce::AudioBuffer<float> view (storage.getArrayOfWritePointers(), 2, length);

        for (auto c = 0; c < 2; ++c)
            for (auto i = 0; i < length; ++i)
                view.setSample (c, i, noise (random));

        processor.processBlock (view, midi);
        blocksRun.fetch_add (1, std::memory_order_release);
        ++blocksWhileChanging;

        const auto current = readEngine();

        for (size_t p = 0; p < current.size(); ++p)
            if (current[p] < previous[p])
                ++stepsBack;

        previous = current;
    }

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (stepsBack, 0);

    // Whatever the interleaving, the engine ends at the last value of every walk.
    processor.processBlock (empty, midi);
    EXPECT_NEAR (processor.engine.getState().compressionAmountDb, 18.0f, 1.0e-4f);
    EXPECT_NEAR (processor.engine.getState().ratio, 4.0f, 1.0e-4f);
    EXPECT_NEAR (processor.engine.getState().attackMs, 75.0f, 1.0e-3f);
    EXPECT_GT (blocksWhileChanging, 20);
}
