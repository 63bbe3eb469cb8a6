/*
 * Drives the whole processor as a host does, with prepareToPlay followed by processBlock, and
 * checks the audio together with flags and buffers that the tests read directly from the
 * processor, its driver, engine and loudness matcher. Each test builds its own processor, so none
 * depends on what another left behind. Noise comes from generators with fixed seeds, which makes
 * the runs repeatable. Bypass serves as a reference in several tests, because its output must
 * equal the input bit for bit and any lost, doubled or shifted sample shows. Counters for
 * allocations and locks check what the audio thread may not do.
 */
#include "AllocationCounter.h"
#include "BitCompare.h"
#include "LockCounter.h"
#include "MeteringTestSignals.h"
#include "ProcessorTestSupport.h"
#include "core/BrindlewaveAudioProcessor.h"
#include "core/ParameterIDs.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
    using BitCompare::bitIdentical;
    using ProcessorTestSupport::setMono;
    using ProcessorTestSupport::setParameter;

    // Noise a little under full scale, so no sample of the input is clipped.
    constexpr float noiseAmplitude = 0.9f;
} // namespace

//==============================================================================
TEST (Processor, IdentityProgramsAndLatency)
{
    BrindlewaveAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Brindlewave");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    // There is one program, with index 0. Choosing index 3 and renaming program 0 must both be
    // without effect, as the next two checks show.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    // The state before any prepare: settings count as changed, so that the first prepare applies
    // them, and no first block has been synchronised. Processing is enabled because bypass is off
    // by default.
    EXPECT_EQ (processor.preparedOnce, 0);
    EXPECT_EQ (processor.settingsChanged, 1);
    EXPECT_EQ (processor.firstBlockSynced, 0);
    EXPECT_EQ (processor.processingEnabled.load(), 1);

    // The same instance is prepared again with a smaller and a larger block, since neither the
    // size nor a repeated prepare may add latency.
    for (const auto blockSize : { 512, 32, 4096 })
    {
        processor.prepareToPlay (44100.0, blockSize);
        EXPECT_EQ (processor.getLatencySamples(), 0);
    }
}

TEST (Processor, AcceptsOnlyMatchingMonoOrStereo)
{
    BrindlewaveAudioProcessor processor;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    struct Case
    {
        juce::AudioChannelSet input, output;
        bool accepted;
    };

    // A layout needs equal input and output and must also be mono or stereo. The 5.1 to 5.1 case
    // has equal sides and is still refused, so comparing the sides alone would not be enough.
    const Case cases[] = {
        { mono, mono, true },
        { stereo, stereo, true },
        { mono, stereo, false },
        { stereo, mono, false },
        { juce::AudioChannelSet::disabled(), stereo, false },
        { juce::AudioChannelSet::disabled(), mono, false },
        { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
        { stereo, juce::AudioChannelSet::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}

TEST (Processor, RepeatedPrepareWithSameSettingsDoesNothing)
{
    BrindlewaveAudioProcessor processor;
    // Without a call to setMono the processor has its stereo layout, hence the two channels below.
    // The prepare also clears settingsChanged, which was 1 after construction.
    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.preparedOnce, 1);
    EXPECT_EQ (processor.settingsChanged, 0);
    EXPECT_EQ (processor.preparedChannels, 2);
    EXPECT_EQ (processor.driver.getNumChannels(), 2);
    EXPECT_EQ (processor.driver.getDryCopy().getNumChannels(), 2);
    EXPECT_EQ (processor.driver.getDryCopy().getNumSamples(), 256);
    EXPECT_EQ (processor.driver.getSectionLength(), 256);

    // A marker in the bypass copy (a block's input), and the envelope the block left (which
    // a prepare of the engine resets), show whether the second call touched anything.
    juce::AudioBuffer<float> block (2, 256);
    std::mt19937 random (5);
    MeteringTestSignals::fillNoise (block, random, noiseAmplitude);
    // The marker is written after the noise, which would overwrite it. A float holds 0.25 exactly,
    // so the checks can ask for equality.
    block.setSample (0, 0, 0.25f);
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    ASSERT_EQ (processor.driver.getDryCopy().getSample (0, 0), 0.25f);
    const auto envelope = processor.getReadings().envelopeDb;

    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.driver.getDryCopy().getSample (0, 0), 0.25f);
    EXPECT_EQ (processor.getReadings().envelopeDb, envelope);

    // A new block size is a real change: the bypass copy and the section length must follow it
    // from 256 to 1024.
    processor.prepareToPlay (48000.0, 1024);
    EXPECT_EQ (processor.preparedBlockSize, 1024);
    EXPECT_EQ (processor.driver.getDryCopy().getNumSamples(), 1024);
    EXPECT_EQ (processor.driver.getSectionLength(), 1024);
    EXPECT_EQ (processor.settingsChanged, 0);
}

TEST (Processor, BypassedStereoIsBitIdenticalForEveryBlockLength)
{
    BrindlewaveAudioProcessor processor;
    // Setting the parameter clears processingEnabled at once, before any prepare or block.
    setParameter (processor, ParameterIDs::bypass, 1.0f);
    EXPECT_EQ (processor.processingEnabled.load(), 0);

    processor.prepareToPlay (44100.0, 512);
    std::mt19937 random (1);
    juce::MidiBuffer midi;

    // One processor takes all the lengths in turn, so anything a block leaves behind would show in
    // the next. The list holds the prepared 512, an empty block, a single sample, and 2048, which
    // is four times the prepared length.
    for (const auto length : { 512, 1, 64, 511, 0, 300, 2048, 512 })
    {
        juce::AudioBuffer<float> buffer (2, length);
        MeteringTestSignals::fillNoise (buffer, random, noiseAmplitude);
        // This copy has to be made before processBlock, which overwrites the buffer.
        juce::AudioBuffer<float> input (buffer);
        processor.processBlock (buffer, midi);
        EXPECT_TRUE (bitIdentical (buffer, input)) << "length " << length;
    }
}

TEST (Processor, BypassChangeTakesEffectAtTheNextBlock)
{
    BrindlewaveAudioProcessor processor;
    processor.prepareToPlay (44100.0, 64);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.blockEnabled, 1);

    setParameter (processor, ParameterIDs::bypass, 1.0f);
    // Two flags are at work. processingEnabled follows the parameter immediately, while
    // blockEnabled keeps what the last block used until the next processBlock takes the new value
    // over. A block is thus never half bypassed.
    EXPECT_EQ (processor.blockEnabled, 1);
    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.blockEnabled, 0);

    setParameter (processor, ParameterIDs::bypass, 0.0f);
    EXPECT_EQ (processor.processingEnabled.load(), 1);
}

TEST (Processor, BlocksLongerThanPreparedAreProcessedInSections)
{
    BrindlewaveAudioProcessor processor;
    setParameter (processor, ParameterIDs::bypass, 1.0f);
    // A block of 1000 samples against a prepared length of 100 takes ten sections. Bypass must
    // return them complete and in order.
    processor.prepareToPlay (48000.0, 100);

    std::mt19937 random (2);
    juce::AudioBuffer<float> buffer (2, 1000);
    MeteringTestSignals::fillNoise (buffer, random, noiseAmplitude);
    juce::AudioBuffer<float> input (buffer);
    juce::MidiBuffer midi;

    processor.processBlock (buffer, midi);
    EXPECT_TRUE (bitIdentical (buffer, input));
    // The bypass copy still holds 100 samples: a long block is cut up and does not make the buffer
    // grow, which would allocate memory during playback.
    EXPECT_EQ (processor.driver.getDryCopy().getNumSamples(), 100);
    EXPECT_EQ (processor.driver.getSectionLength(), 100);
}

TEST (Processor, ProcessBlockNeverAllocates)
{
    for (const auto mono : { false, true })
    {
        BrindlewaveAudioProcessor processor;

        // The layout has to be set before prepareToPlay, which sizes the buffers for the channel
        // count.
        if (mono)
            setMono (processor);

        processor.prepareToPlay (48000.0, 512);
        const auto channels = mono ? 1 : 2;

        std::mt19937 random (3);
        juce::MidiBuffer midi;
        std::vector<juce::AudioBuffer<float>> blocks;

        // The blocks and their noise are made before the counter starts, because building them
        // allocates. The lengths include an empty block and one of 2000 samples, which is more
        // than the prepared 512.
        for (const auto length : { 512, 0, 1, 17, 64, 511, 2000, 512, 32 })
            blocks.emplace_back (channels, length);

        for (auto& block : blocks)
            MeteringTestSignals::fillNoise (block, random, noiseAmplitude);

        const auto processAllCountingLocks = [&]
        {
            // A new counter for each run keeps the locks that setParameter takes between the two
            // runs out of both counts.
            LockCounter locks;

            for (auto& block : blocks)
                processor.processBlock (block, midi);

            return locks.count();
        };

        // The first block runs the one-off full synchronisation; count from there on too.
        AllocationCounter allocations;
        const auto locksWhileActive = processAllCountingLocks();

        // The host's thread switches bypass on: JUCE takes the parameter's listener locks
        // there, which is no business of the audio thread's.
        setParameter (processor, ParameterIDs::bypass, 1.0f);
        const auto locksWhileBypassed = processAllCountingLocks();

        // This count spans both runs and the parameter change between them.
        EXPECT_EQ (allocations.count(), 0u) << (mono ? "mono" : "stereo");
        EXPECT_EQ (locksWhileActive, 0u) << (mono ? "mono" : "stereo");
        EXPECT_EQ (locksWhileBypassed, 0u) << (mono ? "mono" : "stereo");
    }
}

TEST (Processor, ReadingsAreWhatTheEngineAndTheLoudnessMatcherPublished)
{
    for (const auto mono : { false, true })
    {
        SCOPED_TRACE (mono ? "mono" : "stereo");
        BrindlewaveAudioProcessor processor;

        if (mono)
            setMono (processor);

        // Readings can be taken before the first prepare. A loudness of -200 then stands for no
        // measurement.
        const auto before = processor.getReadings();
        EXPECT_TRUE (before.processingEnabled);
        EXPECT_EQ (before.inputLoudness, -200.0f) << "nothing measured before the first block";

        processor.prepareToPlay (48000.0, 512);
        std::mt19937 random (4);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (mono ? 1 : 2, 512);

        // A second of noise: the loudness window fills and the gains move.
        for (auto block = 0; block < 94; ++block)
        {
            // 94 blocks of 512 samples are 48128 samples, just over a second at 48 kHz. The buffer
            // needs new noise every time because processBlock has replaced its content with the
            // output.
            MeteringTestSignals::fillNoise (buffer, random, noiseAmplitude);
            processor.processBlock (buffer, midi);
        }

        const auto readings = processor.getReadings();

        // The loop covers every published channel in mono too, so entries beyond the one processed
        // channel must also agree with the engine.
        for (auto channel = 0; channel < DynamicsEngine::numPublishedChannels; ++channel)
        {
            const auto& reading = readings.channels[(size_t) channel];
            EXPECT_EQ (reading.gainReductionDb, processor.engine.getPublishedGainReductionDb (channel)) << channel;
            EXPECT_EQ (reading.gateReductionDb, processor.engine.getPublishedGateReductionDb (channel)) << channel;
            EXPECT_EQ (reading.wetGainDb, processor.engine.getPublishedWetGainDb (channel)) << channel;
        }

        // Two zeros would also be equal, so this makes sure that the comparisons above were made
        // with real gain reduction.
        EXPECT_NE (readings.channels[0].gainReductionDb, 0.0f) << "the noise is compressed";
        EXPECT_EQ (readings.envelopeDb, processor.engine.getPublishedEnvelopeDb());
        EXPECT_EQ (readings.inputLoudness, processor.loudnessMatcher.getInputLoudness());
        EXPECT_EQ (readings.outputLoudness, processor.loudnessMatcher.getOutputLoudness());
        EXPECT_EQ (readings.loudnessGainDb, processor.loudnessMatcher.getGainDb (0));
        EXPECT_GT (readings.inputLoudness, -30.0f);
        EXPECT_NE (readings.loudnessGainDb, 0.0f);
        EXPECT_TRUE (readings.processingEnabled);

        // The flag in the readings follows the parameter, not blockEnabled, so the editor can show
        // a bypass while the host sends no audio.
        setParameter (processor, ParameterIDs::bypass, 1.0f);
        EXPECT_FALSE (processor.getReadings().processingEnabled) << "at once, with no block";
        setParameter (processor, ParameterIDs::bypass, 0.0f);
        EXPECT_TRUE (processor.getReadings().processingEnabled);
    }
}
