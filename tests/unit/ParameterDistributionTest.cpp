/*
 * Follows parameter values from the processor's parameters into the engine, then runs audio
 * through the whole processor. Values arrive by two routes: a full sync, as in prepareToPlay, and
 * recorded changes that the next processBlock applies, which the tests trigger with a block of
 * zero samples. Bypass is the exception and acts at once through processingEnabled. The tests
 * compare both routes, overfill the queue, feed in NaN and infinity, and count allocations and
 * locks around processBlock. The audio tests use noise that switches between loud and soft, or
 * steady sines.
 */
#include "AllocationCounter.h"
#include "JuceAssertionTrap.h"
#include "LockCounter.h"
#include "MeteringTestSignals.h"
#include "ProcessorTestSupport.h"
#include "core/BrindlewaveAudioProcessor.h"
#include "core/ParameterIDs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
    using MeteringTestSignals::allFinite;

    using ProcessorTestSupport::setParameter;

    /** An empty block: delivers the recorded changes to the engine and processes nothing. */
    void deliverChanges (BrindlewaveAudioProcessor& processor)
    {
        juce::AudioBuffer<float> empty (2, 0);
        juce::MidiBuffer midi;
        processor.processBlock (empty, midi);
    }

    // The delay as a fraction of the attack time: 1 ms at an attack of 20 ms gives 0.05. The tests
    // use the ratio because the mix changes the share while the attack time stays put.
    float delayShareOf (const DynamicsEngine& engine)
    {
        return engine.getState().envelopeDelayMs / engine.getState().attackMs;
    }

    // Fills the buffer with correlated stereo noise. The caller keeps both the generator and the
    // position, so the signal runs on from block to block whatever their lengths.
    void fillMusicLike (juce::AudioBuffer<float>& buffer, std::mt19937& random, int& position)
    {
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (auto i = 0; i < buffer.getNumSamples(); ++i, ++position)
        {
            // Switches level every 4000 samples: 0 to 3999 are loud at 0.5, 4000 to 7999 soft at
            // 0.05, and 8000 is loud again. The 20 dB steps keep the dynamics moving.
            const auto level = ((position / 4000) % 2 == 0) ? 0.5f : 0.05f;
            const auto common = noise (random);
            // Both channels share the common part; the rest is drawn separately for each channel,
            // so left and right are similar but not equal. The weights 0.8 and 0.2 add up to 1,
            // which keeps the peak within the level.
            buffer.setSample (0, i, level * (0.8f * common + 0.2f * noise (random)));

            if (buffer.getNumChannels() > 1)
                buffer.setSample (1, i, level * (0.8f * common - 0.2f * noise (random)));
        }
    }

} // namespace

//==============================================================================
TEST (ParameterDistribution, PrepareLeavesTheEngineAtTheDefaultValues)
{
    BrindlewaveAudioProcessor processor;
    EXPECT_EQ (processor.engine.getState().kneeWidthDb, 4.0f);
    EXPECT_EQ (processor.engine.getState().envelopeDelayShare, 0.05f);

    processor.prepareToPlay (48000.0, 512);
    const auto& engine = processor.engine;

    // 14.4 dB is 80 % of the 18 dB that the amount parameter reaches at 100 %.
    EXPECT_FLOAT_EQ (engine.getState().compressionAmountDb, 14.4f);
    EXPECT_FLOAT_EQ (engine.getState().ratio, 2.8f);
    EXPECT_FLOAT_EQ (engine.getState().attackMs, 55.0f);
    // Compared exactly, with the same single-precision product: which side of 0.33 the mix falls
    // on decides whether the delay share is tapered.
    EXPECT_EQ (engine.getMix(), 33.0f * 0.01f);
    EXPECT_LT (engine.getMix(), 0.33f) << "just below the taper's threshold in single precision";
    EXPECT_EQ (engine.getState().gateFloorDb, 1.5f);
    EXPECT_TRUE (engine.getState().gateEnabled);
    EXPECT_EQ (engine.getState().highPassHz, 100.0f);
    EXPECT_EQ (engine.getState().lowPassHz, 9000.0f);
    EXPECT_FLOAT_EQ (delayShareOf (engine), 0.05f) << "the full share at this mix";
    // The coefficient belongs to the attack time less the delay: 5 % of 55 ms is 2.75 ms, which
    // leaves 52.25 ms.
    EXPECT_FLOAT_EQ (engine.getState().attackCoeff, (float) (1.0 - std::exp (-1.0 / (0.05225 * 48000.0))));
    EXPECT_FLOAT_EQ (engine.getState().releaseCoeff, (float) (1.0 - std::exp (-1.0 / (0.062 * 48000.0))));
    // 0.25 / 48000 in the exponent corresponds to a time constant of 4 seconds.
    EXPECT_FLOAT_EQ (engine.getState().thresholdSmoothCoeff, (float) (1.0 - std::exp (-0.25 / 48000.0)));
    EXPECT_EQ (engine.getState().numChannels, 2);
    EXPECT_EQ (processor.processingEnabled.load(), 1);
}

TEST (ParameterDistribution, MixTapersTheDelayShareAlikeInSyncAndInASingleChange)
{
    // The factor 2.3809524 is 1 / (0.75 - 0.33), so the share falls in a straight line from 0.05
    // at a mix of 0.33 to nothing at 0.75. At 50 % that is 0.05 * 2.3809524 * 0.25 = 0.029762. 20
    // % lies below the taper and keeps the full share; 100 % lies above it and must give 0, not a
    // negative delay.
    struct Case
    {
        float mixPercent, expectedShare;
    };

    // 0.05 * 2.3809524 * (0.75 - mix); the tolerance covers float rounding.
    const Case cases[] = { { 50.0f, 0.029762f }, { 60.0f, 0.017857f }, { 75.0f, 0.0f }, { 100.0f, 0.0f }, { 20.0f, 0.05f } };

    for (const auto& c : cases)
    {
        // The first processor has its mix set before preparation and gets it from the sync; the
        // second is prepared at the default and gets it as a single change.
        BrindlewaveAudioProcessor synced;
        setParameter (synced, ParameterIDs::compressionMix, c.mixPercent);
        synced.prepareToPlay (44100.0, 256);

        BrindlewaveAudioProcessor changed;
        changed.prepareToPlay (44100.0, 256);
        setParameter (changed, ParameterIDs::compressionMix, c.mixPercent);
        deliverChanges (changed);

        SCOPED_TRACE (c.mixPercent);
        EXPECT_NEAR (delayShareOf (synced.engine), c.expectedShare, 1.0e-5f);
        // Compared exactly, since both routes should end in the same delay in samples, not merely
        // in a similar one.
        EXPECT_EQ (synced.engine.getState().envelopeDelaySamples, changed.engine.getState().envelopeDelaySamples);
        EXPECT_EQ (synced.engine.getMix(), changed.engine.getMix());
    }
}

TEST (ParameterDistribution, AnAttackChangeRestoresTheFullShareUntilTheNextMixChange)
{
    BrindlewaveAudioProcessor processor;
    setParameter (processor, ParameterIDs::compressionMix, 60.0f);
    processor.prepareToPlay (48000.0, 256);
    deliverChanges (processor); // the first block's own sync
    EXPECT_NEAR (delayShareOf (processor.engine), 0.017857f, 1.0e-5f);
    const auto attackCoeffAtSync = processor.engine.getState().attackCoeff;

    // An attack change sets the delay from the full 5 % and does not look at the mix, so the
    // tapered share of 0.017857 is replaced until a mix change computes it again.
    setParameter (processor, ParameterIDs::attack, 20.0f);
    deliverChanges (processor);
    EXPECT_FLOAT_EQ (processor.engine.getState().envelopeDelayMs, 1.0f) << "5 % of 20 ms whatever the mix";
    EXPECT_NE (processor.engine.getState().attackCoeff, attackCoeffAtSync);

    // 61 instead of 60, so that the value really changes and a change is sent. The taper then
    // gives 0.05 * 2.3809524 * 0.14 = 0.016667.
    setParameter (processor, ParameterIDs::compressionMix, 61.0f);
    deliverChanges (processor);
    EXPECT_NEAR (delayShareOf (processor.engine), 0.05f * 2.3809524f * (0.75f - 0.61f), 1.0e-5f);
}

TEST (ParameterDistribution, EachParameterReachesItsSetterAtTheNextBlock)
{
    struct Case
    {
        const char* id;
        float value;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        float (*read) (const DynamicsEngine&);
        float expected;
    };

    // Where the engine's state is not in the parameter's unit, the expected value is converted: 50
    // % of 18 dB is 9 dB, a mix of 80 % is 0.8, and a release of 200 ms is checked through its
    // coefficient at 44.1 kHz.
    const Case cases[] = {
        { ParameterIDs::compression, 50.0f, [] (const DynamicsEngine& e)
          { return e.getState().compressionAmountDb; },
          9.0f },
        { ParameterIDs::ratio, 1.75f, [] (const DynamicsEngine& e)
          { return e.getState().ratio; },
          1.75f },
        { ParameterIDs::attack, 12.0f, [] (const DynamicsEngine& e)
          { return e.getState().attackMs; },
          12.0f },
        { ParameterIDs::release, 200.0f, [] (const DynamicsEngine& e)
          { return e.getState().releaseCoeff; },
          (float) (1.0 - std::exp (-1.0 / (0.2 * 44100.0))) },
        { ParameterIDs::gating, 3.0f, [] (const DynamicsEngine& e)
          { return e.getState().gateFloorDb; },
          3.0f },
        { ParameterIDs::compressionMix, 80.0f, [] (const DynamicsEngine& e)
          { return e.getMix(); },
          0.8f },
    };

    for (const auto& c : cases)
    {
        BrindlewaveAudioProcessor processor;
        processor.prepareToPlay (44100.0, 256);
        const auto before = c.read (processor.engine);

        setParameter (processor, c.id, c.value);
        // The setters must run on the thread that calls processBlock, so until a block runs the
        // engine has to keep its old value exactly.
        EXPECT_EQ (c.read (processor.engine), before) << c.id << ": no setter runs outside a block";

        deliverChanges (processor);
        EXPECT_FLOAT_EQ (c.read (processor.engine), c.expected) << c.id;
    }
}

TEST (ParameterDistribution, ChangesArriveInOrder)
{
    BrindlewaveAudioProcessor processor;
    processor.prepareToPlay (44100.0, 256);
    const auto thresholdBefore = processor.engine.getState().adaptiveThresholdDb[0];

    // Each amount change moves the threshold by its own delta: only the last value counts for
    // the amount, but the order decides which value is left.
    for (const auto percent : { 10.0f, 90.0f, 40.0f, 50.0f })
        setParameter (processor, ParameterIDs::compression, percent);

    // Two ratio changes in a row: taking the first one as final would leave 3.0.
    setParameter (processor, ParameterIDs::ratio, 3.0f);
    setParameter (processor, ParameterIDs::ratio, 1.5f);
    deliverChanges (processor);

    EXPECT_FLOAT_EQ (processor.engine.getState().compressionAmountDb, 9.0f);
    // The amount goes 14.4, 1.8, 16.2, 7.2, 9.0, which moves the threshold by +12.6, -14.4, +9.0
    // and -1.8. The steps add up to +5.4, the difference between the first and last amount;
    // applying a change twice would spoil the sum.
    EXPECT_NEAR (processor.engine.getState().adaptiveThresholdDb[0], thresholdBefore + (14.4f - 9.0f), 1.0e-4f);
    EXPECT_FLOAT_EQ (processor.engine.getState().ratio, 1.5f);
}

TEST (ParameterDistribution, BypassActsAtOnceAndLeavesTheEngineAlone)
{
    BrindlewaveAudioProcessor processor;
    processor.prepareToPlay (44100.0, 256);
    const auto amount = processor.engine.getState().compressionAmountDb;
    const auto delay = processor.engine.getState().envelopeDelaySamples;

    setParameter (processor, ParameterIDs::bypass, 1.0f);
    EXPECT_EQ (processor.processingEnabled.load(), 0) << "no block needed";
    // A block is run as well, to show that the bypass change does not reach the engine later
    // through the queue.
    deliverChanges (processor);
    EXPECT_EQ (processor.engine.getState().compressionAmountDb, amount);
    EXPECT_EQ (processor.engine.getState().envelopeDelaySamples, delay);

    setParameter (processor, ParameterIDs::bypass, 0.0f);
    EXPECT_EQ (processor.processingEnabled.load(), 1);
}

TEST (ParameterDistribution, UnknownAndNonFiniteChangesDoNothing)
{
    BrindlewaveAudioProcessor processor;
    processor.prepareToPlay (44100.0, 256);
    const auto ratio = processor.engine.getState().ratio;
    const auto amount = processor.engine.getState().compressionAmountDb;

    // The listener is called directly, so the values reach it as they are, without the parameter's
    // own range conversion.
    processor.parameterChanged ("threshold", 3.0f);
    processor.parameterChanged (ParameterIDs::ratio, std::numeric_limits<float>::quiet_NaN());
    processor.parameterChanged (ParameterIDs::compression, std::numeric_limits<float>::infinity());
    deliverChanges (processor);

    EXPECT_EQ (processor.engine.getState().ratio, ratio);
    EXPECT_EQ (processor.engine.getState().compressionAmountDb, amount);
}

TEST (ParameterDistribution, AParameterHeldAtNaNLeavesTheEngineAtItsLastFiniteValue)
{
    // A host can send NaN as a normalised value; JUCE's range lets it into the parameter
    // (after asserting on it, which is the host's fault and let through here). A full sync
    // then reads it: before the first block, after a new preparation, after a full queue.
    const JuceAssertionTrap::ScopedTolerance rangeContract ("juce_NormalisableRange.h");
    // The NaN is stored in the parameter itself here, so it is still there when a sync reads the
    // current value, unlike a single bad change that is dropped once.
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    for (const auto* id : ParameterIDs::all)
    {
        SCOPED_TRACE (id);
        BrindlewaveAudioProcessor processor;
        processor.prepareToPlay (44100.0, 256);
        // Gives the engine a known finite value first. This is the value that must survive, so
        // going back to the default instead would show up in the comparison.
        setParameter (processor, id, ParameterIDs::compression == id ? 30.0f : processor.parameters.getParameterRange (id).start);
        deliverChanges (processor);
        const auto engineBefore = std::vector<float> { processor.engine.getState().compressionAmountDb, processor.engine.getState().ratio, processor.engine.getState().attackMs, processor.engine.getMix() };

        processor.parameters.getParameter (id)->setValueNotifyingHost (nan);
        // Preparing again makes the processor read every parameter afresh, including the one that
        // is now NaN. The new sample rate must not affect the four values compared below, as none
        // of them is a coefficient.
        processor.prepareToPlay (48000.0, 256);

        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        std::mt19937 random (3);
        auto position = 0;

        // Real audio follows, because a NaN that slipped into a coefficient or a delay would show
        // in the output and not in the four stored values.
        for (auto block = 0; block < 8; ++block)
        {
            fillMusicLike (buffer, random, position);
            processor.processBlock (buffer, midi);
            ASSERT_TRUE (allFinite (buffer)) << "block " << block;
        }

        const auto engineAfter = std::vector<float> { processor.engine.getState().compressionAmountDb, processor.engine.getState().ratio, processor.engine.getState().attackMs, processor.engine.getMix() };
        EXPECT_EQ (engineAfter, engineBefore);
    }
}

TEST (ParameterDistribution, AFullQueueEndsInTheStateOfTheCurrentValues)
{
    BrindlewaveAudioProcessor processor;
    processor.prepareToPlay (44100.0, 256);
    deliverChanges (processor);

    // Far more changes than the queue holds, with no block in between.
    for (auto i = 0; i < (int) ParameterChangeQueue::capacity * 3; ++i)
        setParameter (processor, ParameterIDs::ratio, 1.0f + (float) (i % 300) * 0.01f);

    // These arrive when the queue is already full, so the queued changes alone could not produce
    // them. The engine has to take them from the current parameter values.
    setParameter (processor, ParameterIDs::ratio, 3.25f);
    setParameter (processor, ParameterIDs::attack, 30.0f);
    setParameter (processor, ParameterIDs::compressionMix, 50.0f);

    {
        // Both buffers are created before the counters, so that the counts cover processBlock and
        // not the setting up.
        juce::AudioBuffer<float> empty (2, 0);
        juce::MidiBuffer midi;
        AllocationCounter allocations;
        LockCounter locks;
        processor.processBlock (empty, midi);
        EXPECT_EQ (allocations.count(), 0u) << "the recovering sync allocates nothing either";
        EXPECT_EQ (locks.count(), 0u) << "nor locks";
    }

    EXPECT_FLOAT_EQ (processor.engine.getState().ratio, 3.25f);
    EXPECT_FLOAT_EQ (processor.engine.getState().attackMs, 30.0f);
    EXPECT_FLOAT_EQ (processor.engine.getMix(), 0.5f);
    // A mix of 50 % has to give the tapered share. If the sync applied the attack after the mix,
    // the share would be back at 0.05.
    EXPECT_NEAR (delayShareOf (processor.engine), 0.029762f, 1.0e-5f) << "as a full sync leaves it";

    // The queue works normally again afterwards.
    setParameter (processor, ParameterIDs::ratio, 2.0f);
    // Shows that single changes are delivered again once the overflow has been dealt with.
    deliverChanges (processor);
    EXPECT_FLOAT_EQ (processor.engine.getState().ratio, 2.0f);
}

//==============================================================================
TEST (ProcessorAudio, VaryingBlocksAndParameterChangesAllocateNothing)
{
    BrindlewaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 1024);

    juce::AudioBuffer<float> storage (2, 1024);
    juce::MidiBuffer midi;
    std::mt19937 random (23);
    std::uniform_int_distribution<int> lengths (0, 1024);
    auto position = 0;

    fillMusicLike (storage, random, position);
    // One full-length block runs before the counting starts.
    processor.processBlock (storage, midi);

    for (auto block = 0; block < 300; ++block)
    {
        // Parameter changes come from this thread between blocks, outside the counted scope.
        if (block % 10 == 0)
        {
            setParameter (processor, ParameterIDs::compression, (float) (block % 100));
            setParameter (processor, ParameterIDs::attack, 1.0f + (float) (block % 70));
            setParameter (processor, ParameterIDs::compressionMix, (float) ((block * 7) % 100));
        }

        // Every ninth block is empty, and the others have any length up to the prepared maximum of
        // 1024, which must not be exceeded.
        const auto length = block % 9 == 0 ? 0 : lengths (random);
        // Refers to the storage's channels instead of owning samples, so a new length needs no new
        // sample memory.
        juce::AudioBuffer<float> view (storage.getArrayOfWritePointers(), 2, length);
        fillMusicLike (view, random, position);

        // Declared after the signal has been written and directly before the call, so that the
        // test's own work is not counted.
        AllocationCounter allocations;
        LockCounter locks;
        processor.processBlock (view, midi);
        ASSERT_EQ (allocations.count(), 0u) << "block " << block << " of " << length << " samples";
        ASSERT_EQ (locks.count(), 0u) << "block " << block << " of " << length << " samples";
        ASSERT_TRUE (allFinite (view)) << "block " << block;
    }
}

TEST (ProcessorAudio, NonFiniteInputIsForgottenWithinOneBlock)
{
    BrindlewaveAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    std::mt19937 random (29);
    auto position = 0;

    // 50 blocks of 512 are 25600 samples, enough for several loud and soft stretches, so the
    // engine has a real history when the bad samples arrive.
    for (auto block = 0; block < 50; ++block)
    {
        fillMusicLike (buffer, random, position);
        processor.processBlock (buffer, midi);
    }

    fillMusicLike (buffer, random, position);
    // NaN goes to one channel and infinity to the other, at different places, so both kinds of bad
    // value are tried in one block.
    buffer.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 200, std::numeric_limits<float>::infinity());
    // The output of this block is deliberately not checked; the requirement starts with the next
    // one.
    processor.processBlock (buffer, midi);

    for (auto block = 0; block < 20; ++block)
    {
        fillMusicLike (buffer, random, position);
        processor.processBlock (buffer, midi);
        ASSERT_TRUE (allFinite (buffer)) << "block " << block << " after the bad one";
    }

    for (auto c = 0; c < 2; ++c)
    {
        // The published meter values are checked too, as a NaN could stay there although the audio
        // has recovered.
        EXPECT_TRUE (std::isfinite (processor.engine.getPublishedGainReductionDb (c)));
        EXPECT_TRUE (std::isfinite (processor.engine.getPublishedWetGainDb (c)));
    }
}

TEST (ProcessorAudio, LowSampleRatesGiveFiniteOutput)
{
    for (const auto sampleRate : { 8000.0, 16000.0, 22050.0, 192000.0 })
    {
        BrindlewaveAudioProcessor processor;
        processor.prepareToPlay (sampleRate, 256);

        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        std::mt19937 random (31);
        auto position = 0;
        auto finite = true;

        for (auto block = 0; block < 300; ++block)
        {
            fillMusicLike (buffer, random, position);
            processor.processBlock (buffer, midi);
            // Gathers the result over all 300 blocks, which gives one message per sample rate. 300
            // blocks of 256 samples last 9.6 s at 8 kHz but 0.4 s at 192 kHz.
            finite = finite && allFinite (buffer);
        }

        EXPECT_TRUE (finite) << sampleRate;
    }
}

TEST (ProcessorAudio, SteadySignalAtFullMixSettlesNearTheInputLevel)
{
    BrindlewaveAudioProcessor processor;
    // At 100 % no dry signal is mixed in, so the output level shows the compressed path alone.
    setParameter (processor, ParameterIDs::compressionMix, 100.0f);
    constexpr auto sampleRate = 48000.0;
    constexpr auto blockSize = 480;
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    auto phase = 0.0;
    double inputSquares = 0.0, outputSquares = 0.0;
    constexpr auto seconds = 90;
    // 48000 / 480 is exactly 100, so the integer division loses nothing.
    constexpr auto blocksPerSecond = (int) sampleRate / blockSize;

    for (auto block = 0; block < seconds * blocksPerSecond; ++block)
    {
        // Measures the last two seconds, blocks 8800 to 8999, when the gains have had time to
        // settle.
        const auto measured = block >= (seconds - 2) * blocksPerSecond;

        // The phase carries on across blocks; restarting it would put a jump at block borders. The
        // right channel runs 1.25 times as fast, at 412.5 Hz, so the channels differ in frequency
        // as well as level.
        for (auto i = 0; i < blockSize; ++i, phase += 2.0 * juce::MathConstants<double>::pi * 330.0 / sampleRate)
        {
            const auto left = 0.3f * (float) std::sin (phase);
            const auto right = 0.2f * (float) std::sin (phase * 1.25);
            buffer.setSample (0, i, left);
            buffer.setSample (1, i, right);

            // The input has to be summed before processBlock, which overwrites the buffer with the
            // output.
            if (measured)
                inputSquares += (double) left * left + (double) right * right;
        }

        processor.processBlock (buffer, midi);

        if (measured)
            for (auto c = 0; c < 2; ++c)
                for (auto i = 0; i < blockSize; ++i)
                    outputSquares += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
    }

    // The engine takes off about 9 dB. Its make-up gain moves at most 0.2 dB per second, so
    // the three gain stages take about a minute to agree; after 90 s the output level is
    // within 0.5 dB of the input level.
    EXPECT_GT (processor.engine.getPublishedGainReductionDb (0), 6.0f);
    // Together with the gain reduction above, this rules out a signal that matches the input level
    // simply because it passed through untouched.
    EXPECT_GT (processor.engine.getPublishedWetGainDb (0), 6.0f);
    // Both sums cover the same number of samples, so their ratio is the power ratio without
    // further scaling. 0.5 dB either way allows a ratio from about 0.89 to 1.12.
    EXPECT_NEAR (10.0 * std::log10 (outputSquares / inputSquares), 0.0, 0.5);
}
