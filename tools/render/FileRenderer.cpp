/*
 * Renders audio from a source through the plug-in's processor into a file, and can time that work
 * against the processor alone. Cheap checks on the input, output and plot paths come first. After
 * them the audio travels in chunks that reader, processor and writer threads hand on by index
 * through queues, with two more threads when loudness is measured. Closing one queue ends the loop
 * that drains it, and that loop then closes the next, so shutdown runs in the same direction as
 * the data. The summary and plot are made once the threads have been joined, and the output is
 * committed last.
 */
#include "FileRenderer.h"

#include "AudioFileReader.h"
#include "BlockQueue.h"
#include "LevelTrace.h"
#include "LoudnessStatistics.h"
#include "ParameterSettings.h"
#include "RenderPlot.h"
#include "core/BrindlewaveAudioProcessor.h"

#include <atomic>
#include <limits>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace
{
    /** The host's block lengths: always the maximum (the last one shorter), or random ones. */
    class BlockLengths
    {
    public:
        // Seeding from the settings makes the sequence repeatable: two objects built from equal
        // settings give the same lengths, which lets the benchmark use the blocks of the file
        // render.
        explicit BlockLengths (const FileRenderer::Settings& s)
            : maximum (s.maximumBlockSize)
            , random (s.randomBlockSizes)
            , generator (s.seed)
        {
        }

        // The maximum must be at least 1, as it is the divisor in random mode. A draw of 1000 with
        // a maximum of 512 gives 1 + 488 = 489; the added 1 rules out empty blocks and still
        // allows the full 512. Shortening the last block is left to the caller.
        int next() { return random ? 1 + (int) (generator() % (std::uint32_t) maximum) : maximum; }

    private:
        int maximum;
        bool random;
        std::mt19937 generator;
    };

    // Builds a processor with its layout and parameters set but not yet prepared; the caller calls
    // prepareToPlay before the first block.
    std::unique_ptr<BrindlewaveAudioProcessor> makeProcessor (int numChannels, const FileRenderer::Settings& settings)
    {
        auto processor = std::make_unique<BrindlewaveAudioProcessor>();

        // Stereo keeps the layout the processor is constructed with. The mono layout has to be in
        // place before prepareToPlay, which sets the processor up for its current buses.
        if (numChannels == 1)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::mono());
            layout.outputBuses.add (juce::AudioChannelSet::mono());
            processor->setBusesLayout (layout);
        }

        // Without parameter settings the processor keeps its defaults.
        if (settings.parameters != nullptr)
            settings.parameters->applyTo (*processor);

        return processor;
    }

    // Reads the values back from the processor rather than from the settings, so parameters that
    // were not set are reported too.
    juce::NamedValueSet parameterValues (BrindlewaveAudioProcessor& processor)
    {
        juce::NamedValueSet values;

        for (auto* parameter : processor.getParameters())
        {
            // A parameter outside this class has no range to convert with, so it is left out of
            // the values.
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            {
                // getValue() is normalised to 0..1; the conversion gives the value in the
                // parameter's own range.
                const auto value = ranged->convertFrom0to1 (ranged->getValue());

                // A switch is stored as true or false, not as the number 0 or 1.
                if (dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr)
                    values.set (ranged->getParameterID(), value >= 0.5f);
                else
                    values.set (ranged->getParameterID(), RenderSummary::number (value, 2));
            }
        }

        return values;
    }

    juce::String parameterText (BrindlewaveAudioProcessor& processor)
    {
        juce::StringArray texts;

        for (auto* parameter : processor.getParameters())
            texts.add (parameter->getName (64) + " " + parameter->getCurrentValueAsText());

        return texts.joinIntoString (", ");
    }

    /** Compressor and gate together, as positive dB. */
    float reductionDb (const DynamicsEngine& engine, int channel) noexcept
    {
        // Decibels add where gains multiply: 3 dB from the compressor and 2 dB from the gate make
        // 5 dB.
        return engine.getPublishedGainReductionDb (channel) + engine.getPublishedGateReductionDb (channel);
    }
} // namespace

FileRenderer::FileRenderer (const Settings& settingsToUse)
    : settings (settingsToUse)
{
}

// Compares what the paths lead to, not their text. If either file is missing the answer is false,
// so an output that does not exist yet passes.
bool FileRenderer::nameSameFile (const juce::File& a, const juce::File& b)
{
    struct stat first
    {
    };
    struct stat second
    {
    };

    // An inode number is unique only within its device, so both must match. The stat calls come
    // first because the fields mean nothing until both have succeeded.
    return ::stat (a.getFullPathName().toRawUTF8(), &first) == 0
           && ::stat (b.getFullPathName().toRawUTF8(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// An empty string means supported. Both ends of the rate range are accepted.
juce::String FileRenderer::checkSourceIsSupported (const FrameSource& source)
{
    const auto channels = source.getNumChannels();

    if (channels < 1 || channels > 2)
        return juce::String (channels) + " channels: only mono and stereo are supported";

    const auto rate = source.getSampleRate();

    if (rate < 22050.0 || rate > 192000.0)
        return "a sample rate of " + juce::String (rate, 0) + " Hz: 22050 to 192000 Hz are supported";

    return {};
}

std::unique_ptr<AudioFileReader> FileRenderer::openSupportedInput (const juce::File& input, juce::String& error)
{
    auto reader = AudioFileReader::open (input, error);

    // A failed open has already put its reason in `error`; only the format check needs a message
    // made here, with the path in front.
    if (reader != nullptr)
    {
        if (const auto unsupported = checkSourceIsSupported (*reader); unsupported.isNotEmpty())
        {
            error = input.getFullPathName() + ": " + unsupported;
            return {};
        }
    }

    return reader;
}

// Opens the input before comparing paths, and compares paths before render() creates a writer for
// the output.
bool FileRenderer::renderFile (const juce::File& input, const juce::File& output, RenderSummary& summary, juce::String& error) const
{
    auto reader = openSupportedInput (input, error);

    if (reader == nullptr)
        return false;

    // An unset plot file is a default juce::File, which must not be taken for a path.
    if (nameSameFile (input, output) || (settings.plotFile != juce::File() && nameSameFile (input, settings.plotFile)))
    {
        error = output.getFullPathName() + ": names the input file, which is never overwritten";
        return false;
    }

    // Float output overrides the input's format; otherwise the output's sample format is chosen
    // from the input's.
    const auto format = settings.floatOutput ? AudioFileWriter::SampleFormat::float32
                                             : AudioFileWriter::formatForInput (reader->getSubFormat());
    return render (*reader, input.getFileName(), reader->describeFormat(), format, output, summary, error);
}

// Blocks until the render is over, with the processor on the calling thread. `source` is read on
// another thread meanwhile, so the caller must leave it alone until this returns. `summary` is
// complete only when the result is true: a failure while writing the plot or committing leaves it
// filled except for the render time.
bool FileRenderer::render (FrameSource& source,
                           const juce::String& inputName,
                           const juce::String& inputFormat,
                           AudioFileWriter::SampleFormat format,
                           const juce::File& output,
                           RenderSummary& summary,
                           juce::String& error) const
{
    if (settings.plotFile != juce::File() && settings.plotFile == output)
    {
        error = output.getFullPathName() + ": the plot and the audio cannot be one file";
        return false;
    }

    // The plot is written after all the audio, so a bad destination is caught here instead of at
    // the end of a long render.
    if (settings.plotFile != juce::File())
        if (error = AudioFileWriter::checkDestination (settings.plotFile); error.isNotEmpty())
            return false;

    const auto channels = source.getNumChannels();
    const auto sampleRate = source.getSampleRate();
    const auto maximumBlock = settings.maximumBlockSize;
    // A chunk must hold at least one block of the maximum length, or the reader could never fit
    // one and would stop with nothing read. With blocks of 512 a chunk takes 32 of them; with
    // blocks of 20000 it takes one.
    const auto chunkFrames = juce::jmax (maximumBlock, 16384);

    auto writer = AudioFileWriter::create (output, channels, sampleRate, format, chunkFrames, source.getLengthInFrames(), error);

    if (writer == nullptr)
        return false;

    const auto started = juce::Time::getMillisecondCounterHiRes();

    auto processor = makeProcessor (channels, settings);
    processor->prepareToPlay (sampleRate, maximumBlock);

    std::optional<LoudnessStatistics> inputLoudness, outputLoudness;

    if (settings.analyseLoudness)
    {
        inputLoudness.emplace (channels, sampleRate);
        outputLoudness.emplace (channels, sampleRate);
    }

    // Reading, processing and writing run on three threads, some blocks apart, so that a
    // render takes little longer than the processor alone. A slot carries a chunk of whole
    // host blocks, so that the threads meet once per chunk rather than once per block; the
    // blocks themselves go to the processor one after the other, exactly as in one thread.
    struct Slot
    {
        // Used twice on each trip: it holds the input until that has been measured, then the
        // writer overwrites it with the processed audio.
        std::vector<float> interleaved;
        juce::AudioBuffer<float> audio;
        // The host blocks in this chunk, in order; they add up to `frames`.
        std::vector<int> blockLengths;
        int frames = 0;
    };

    // The fixed number of slots bounds the memory and holds the reader back when the later stages
    // are slower. In stereo with chunks of 16384 frames, the interleaved buffers take 1.5 MiB and
    // the channel buffers as much again.
    constexpr int numSlots = 12;
    std::vector<Slot> slots ((size_t) numSlots);

    for (auto& slot : slots)
    {
        slot.interleaved.resize ((size_t) chunkFrames * (size_t) channels);
        slot.audio.setSize (channels, chunkFrames);
        // Random lengths can be as short as one frame, so in the worst case a chunk has as many
        // blocks as frames.
        slot.blockLengths.reserve ((size_t) chunkFrames);
    }

    // A slot goes free -> read -> processed -> written -> free. The loudness statistics, when
    // asked for, run on threads of their own beside that: the input's while the block is
    // processed (the writer waits for it before it reuses the interleaved input), the output's
    // after the block is written.
    BlockQueue freeSlots, readSlots, processedSlots, inputToMeasure, inputMeasured, outputToMeasure;
    // The writer's hand-over point: with statistics the slot goes through the output measurement,
    // which frees it; without them it is free at once.
    auto& writtenSlots = outputLoudness ? outputToMeasure : freeSlots;

    for (auto i = 0; i < numSlots; ++i)
        freeSlots.push (i);

    // Set by the reader or the writer. After a failure the stages skip their work but keep passing
    // slots on, because a thread waiting in pop() would not see the flag.
    std::atomic<bool> failed { false };
    // Plain strings suffice: each is written by one thread and read only after that thread has
    // been joined.
    juce::String readError, writeError;

    const auto readChunks = [&]
    {
        BlockLengths lengths (settings);
        // The length is drawn ahead and kept when it does not fit. With 16000 of 16384 frames
        // filled, a block of 500 opens the next chunk instead of being split, so the block
        // sequence does not depend on the chunk size.
        auto nextLength = lengths.next();
        auto finished = false;

        while (! finished && ! failed.load())
        {
            const auto index = freeSlots.pop();

            if (index < 0)
                break;

            auto& slot = slots[(size_t) index];
            slot.blockLengths.clear();
            slot.frames = 0;

            while (slot.frames + nextLength <= chunkFrames)
            {
                // May return fewer frames than asked for, at the end of the source for instance;
                // the block is then recorded with the length actually read.
                const auto framesRead = source.read (slot.interleaved.data() + slot.frames * channels, nextLength);

                if (framesRead < 0)
                {
                    readError = inputName + ": read failed (" + source.getLastError() + ")";
                    failed = true;
                }

                // Zero is the normal end and a negative count a failure; both stop the reading,
                // but blocks already in this chunk are still passed on below.
                if (framesRead <= 0)
                {
                    finished = true;
                    break;
                }

                slot.blockLengths.push_back (framesRead);
                slot.frames += framesRead;
                nextLength = lengths.next();
            }

            // The source ended exactly on a chunk boundary, so there is nothing to pass on.
            if (slot.frames == 0)
                break;

            // Copies into separate channels and leaves the interleaved input untouched, so
            // measuring and processing can work on the same slot at once.
            for (auto channel = 0; channel < channels; ++channel)
            {
                auto* samples = slot.audio.getWritePointer (channel);

                for (auto i = 0; i < slot.frames; ++i)
                    samples[i] = slot.interleaved[(size_t) i * (size_t) channels + (size_t) channel];
            }

            (inputLoudness ? inputToMeasure : inputMeasured).push (index);
            readSlots.push (index);
        }

        // The measuring thread, if there is one, closes what it passes on itself.
        (inputLoudness ? inputToMeasure : inputMeasured).close();
        // Ends the processing loop once it has drained the queue, and through it the writer.
        readSlots.close();
    };

    const auto measureInput = [&]
    {
        for (auto index = inputToMeasure.pop(); index >= 0; index = inputToMeasure.pop())
        {
            const auto& slot = slots[(size_t) index];
            inputLoudness->addFrames (slot.interleaved.data(), slot.frames);
            inputMeasured.push (index);
        }

        // Closed here rather than by the reader, since slots may still be in measurement when the
        // reader finishes.
        inputMeasured.close();
    };

    const auto measureOutput = [&]
    {
        for (auto index = outputToMeasure.pop(); index >= 0; index = outputToMeasure.pop())
        {
            const auto& slot = slots[(size_t) index];

            // After a failure the writer has skipped its copy, so the buffer may still hold input.
            if (! failed.load())
                outputLoudness->addFrames (slot.interleaved.data(), slot.frames);

            freeSlots.push (index);
        }

        freeSlots.close();
    };

    const auto writeChunks = [&]
    {
        for (auto index = processedSlots.pop(); index >= 0; index = processedSlots.pop())
        {
            auto& slot = slots[(size_t) index];

            // Both queues carry the slots in the order they were read.
            const auto measured = inputMeasured.pop();
            // Waiting for the measured slot is needed in every build; only the comparison is a
            // debug check.
            jassertquiet (measured == index);

            if (! failed.load())
            {
                for (auto channel = 0; channel < channels; ++channel)
                {
                    const auto* samples = slot.audio.getReadPointer (channel);

                    for (auto i = 0; i < slot.frames; ++i)
                        slot.interleaved[(size_t) i * (size_t) channels + (size_t) channel] = samples[i];
                }

                // Only the first write failure is recorded, as the flag keeps later chunks from
                // being written.
                if (! writer->write (slot.interleaved.data(), slot.frames))
                {
                    writeError = writer->getLastError();
                    failed = true;
                }
            }

            writtenSlots.push (index);
        }

        writtenSlots.close();
    };

    std::thread reading (readChunks);
    std::thread writing (writeChunks);
    std::thread inputMeasuring, outputMeasuring;

    // Without statistics these threads are not started and stay unjoinable, which the joins below
    // check.
    if (inputLoudness)
        inputMeasuring = std::thread (measureInput);

    if (outputLoudness)
        outputMeasuring = std::thread (measureOutput);

    LevelTrace trace;
    ProgressReporter progress (settings.progress, output.getFileName());
    juce::MidiBuffer midi;
    // At least 1, so that an empty source does not make the progress divide by zero.
    const auto expectedFrames = juce::jmax ((juce::int64) 1, source.getLengthInFrames());
    juce::int64 frames = 0;
    double midReductionSum = 0.0, sideReductionSum = 0.0;
    float largestMid = 0.0f, largestSide = 0.0f;

    for (auto index = readSlots.pop(); index >= 0; index = readSlots.pop())
    {
        auto& slot = slots[(size_t) index];
        auto start = 0;

        for (const auto length : slot.blockLengths)
        {
            // Relaxed order is enough for an early exit: no other data is read on the strength of
            // this flag. The slot is still handed on below.
            if (failed.load (std::memory_order_relaxed))
                break;

            // A view of the host's block inside the chunk.
            juce::AudioBuffer<float> block (slot.audio.getArrayOfWritePointers(), channels, start, length);
            // Works in place: `block` refers to the slot's own memory, so the result is already
            // where the writer looks for it.
            processor->processBlock (block, midi);
            start += length;

            // Read straight after the block, so the values belong to it. Mono has no second
            // channel and counts as 0 dB of side reduction.
            const auto mid = reductionDb (processor->engine, 0);
            const auto side = channels > 1 ? reductionDb (processor->engine, 1) : 0.0f;
            largestMid = juce::jmax (largestMid, mid);
            largestSide = juce::jmax (largestSide, side);
            // Weighted by length so that short random blocks do not count as much as long ones.
            // 512 frames at 4 dB and 256 at 1 dB give 2304 / 768 = 3 dB, where a plain mean of the
            // blocks would give 2.5.
            midReductionSum += (double) mid * length;
            sideReductionSum += (double) side * length;
            trace.add (length,
                       processor->loudnessMatcher.getInputLoudness(),
                       processor->loudnessMatcher.getOutputLoudness(),
                       mid,
                       side);
        }

        frames += slot.frames;
        progress.update ((double) frames / (double) expectedFrames);
        processedSlots.push (index);
    }

    // Must come before the joins: the writer waits on this queue and would otherwise not return.
    processedSlots.close();
    reading.join();
    writing.join();

    if (inputMeasuring.joinable())
        inputMeasuring.join();

    if (outputMeasuring.joinable())
        outputMeasuring.join();

    // Checked after the joins, when no thread can still set the flag or an error string.
    if (failed.load())
    {
        error = readError.isNotEmpty() ? readError : writeError;
        return false;
    }

    summary.inputName = inputName;
    summary.outputName = output.getFullPathName();
    summary.inputFormat = inputFormat;
    summary.outputFormat = "WAV, " + AudioFileWriter::describe (format);
    summary.sampleRate = sampleRate;
    summary.numChannels = channels;
    summary.frames = frames;
    summary.blockSize = maximumBlock;
    // The seed is kept so that the same blocks can be drawn again: a seed of 7 gives "random:7".
    summary.blockSizes = settings.randomBlockSizes ? "random:" + juce::String (settings.seed) : juce::String ("fixed");
    summary.parameters = parameterValues (*processor);
    summary.parameterText = parameterText (*processor);
    summary.meterInputLufs = processor->loudnessMatcher.getInputLoudness();
    summary.meterOutputLufs = processor->loudnessMatcher.getOutputLoudness();
    // NaN marks a loudness that was not measured, which a number such as 0 could not be told apart
    // from.
    const auto statisticsOf = [] (const std::optional<LoudnessStatistics>& statistics)
    {
        constexpr auto none = std::numeric_limits<double>::quiet_NaN();
        return statistics ? RenderSummary::Loudness { statistics->getIntegratedLoudness(), statistics->getLoudnessRange(), statistics->getTruePeakDb() }
                          : RenderSummary::Loudness { none, none, none };
    };

    summary.input = statisticsOf (inputLoudness);
    summary.output = statisticsOf (outputLoudness);
    summary.mid = { largestMid, frames > 0 ? midReductionSum / (double) frames : 0.0 };
    summary.side = { largestSide, frames > 0 ? sideReductionSum / (double) frames : 0.0 };

    // Comes before the commit, so a plot that cannot be written fails the render while the audio
    // is still uncommitted.
    if (settings.plotFile != juce::File())
    {
        RenderPlot plot (trace, summary, sampleRate);

        if (! plot.writeTo (settings.plotFile, error))
            return false;
    }

    if (! writer->commit (error))
        return false;

    // Covers preparation, processing, statistics, plot and commit, but not the checks or the
    // creation of the writer.
    summary.renderSeconds = (juce::Time::getMillisecondCounterHiRes() - started) * 0.001;
    progress.finish();
    return true;
}

// Leaves the last render's audio in `output`. Each figure is the fastest repetition, since other
// load on the machine can only add time.
bool FileRenderer::benchmark (const juce::File& input, const juce::File& output, int repetitions, juce::String& error) const
{
    auto reader = openSupportedInput (input, error);

    if (reader == nullptr)
        return false;

    const auto channels = reader->getNumChannels();
    const auto sampleRate = reader->getSampleRate();
    // Holds the whole input at once, unlike a render, so that no file access falls into the
    // processor's timing.
    std::vector<float> interleaved ((size_t) (reader->getLengthInFrames() * channels));
    const auto frames = reader->read (interleaved.data(), (int) reader->getLengthInFrames());

    if (frames <= 0)
    {
        error = input.getFullPathName() + ": nothing to read";
        return false;
    }

    juce::AudioBuffer<float> original (channels, frames);

    for (auto channel = 0; channel < channels; ++channel)
        for (auto i = 0; i < frames; ++i)
            original.setSample (channel, i, interleaved[(size_t) i * (size_t) channels + (size_t) channel]);

    // Starting values above any real time, so the first repetition replaces them; `repetitions`
    // must be at least 1 for the printed figures to mean anything.
    auto fastestProcessor = 1.0e30;
    auto fastestFile = 1.0e30;
    auto fastestAnalysed = 1.0e30;

    for (auto repetition = 0; repetition < repetitions; ++repetition)
    {
        // The processor alone, on the audio in memory, in the blocks the file render uses.
        juce::AudioBuffer<float> audio (original);
        // A new processor and a fresh copy of the audio for each repetition: processing overwrites
        // its buffer and leaves state behind.
        auto processor = makeProcessor (channels, settings);
        processor->prepareToPlay (sampleRate, settings.maximumBlockSize);
        juce::MidiBuffer midi;
        BlockLengths lengths (settings);

        // Started after the copy and the preparation, so only the blocks are timed; the file
        // render's own time does include preparation.
        const auto started = juce::Time::getMillisecondCounterHiRes();

        for (auto start = 0; start < frames;)
        {
            // The last block takes what is left: 1000 frames in blocks of 512 run as 512 and 488.
            const auto length = juce::jmin (lengths.next(), frames - start);
            juce::AudioBuffer<float> section (audio.getArrayOfWritePointers(), channels, start, length);
            processor->processBlock (section, midi);
            start += length;
        }

        fastestProcessor = juce::jmin (fastestProcessor, (juce::Time::getMillisecondCounterHiRes() - started) * 0.001);

        // The file render: read, process, write; then the same with the loudness statistics.
        for (const auto analyse : { false, true })
        {
            RenderSummary summary;
            // Progress output and the plot are switched off so that they do not count towards the
            // time; the other settings stay as they are.
            auto variant = settings;
            variant.progress = ProgressReporter::Style::none;
            variant.plotFile = juce::File();
            variant.analyseLoudness = analyse;

            if (! FileRenderer (variant).renderFile (input, output, summary, error))
                return false;

            auto& fastest = analyse ? fastestAnalysed : fastestFile;
            fastest = juce::jmin (fastest, summary.renderSeconds);
        }
    }

    const auto duration = (double) frames / sampleRate;
    std::printf ("%s: %.2f s of audio, %d channel(s), %.0f Hz, blocks of %d, fastest of %d\n",
                 input.getFileName().toRawUTF8(),
                 duration,
                 channels,
                 sampleRate,
                 settings.maximumBlockSize,
                 repetitions);
    // The speed is audio time over processing time: 60 s done in 0.5 s is 120x real time.
    std::printf ("  processor alone                  %8.4f s  %7.1fx real time\n", fastestProcessor, duration / fastestProcessor);
    // The last column shows what reading, writing and the threads add: 1.00 would be a file render
    // as fast as the processor alone.
    std::printf ("  file render                      %8.4f s  %7.1fx real time  %5.2f x the processor\n",
                 fastestFile,
                 duration / fastestFile,
                 fastestFile / fastestProcessor);
    std::printf ("  file render, loudness statistics %8.4f s  %7.1fx real time  %5.2f x the processor\n",
                 fastestAnalysed,
                 duration / fastestAnalysed,
                 fastestAnalysed / fastestProcessor);
    return true;
}
