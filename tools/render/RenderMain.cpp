/*
 * Runs the command line tool: parses the arguments, then takes one path out of help, parameter
 * list, batch, benchmark, demo or single file. main owns the reference processor and the
 * ParameterSettings tied to it; FileRenderer::Settings carries a pointer to those settings, so
 * both must outlive every render. A preset is saved after the modes that only print and before any
 * rendering. Failures end up as messages on stderr and an exit status, which leaves stdout to the
 * results and the JSON.
 */
#include "BatchRenderer.h"
#include "CommandLine.h"
#include "DemoClip.h"
#include "FileRenderer.h"
#include "TemporaryFiles.h"
#include "core/BrindlewaveAudioProcessor.h"

#include <cstdio>
#include <thread>

// Exit status: 0 done; 1 a render failed (a file, its format, a folder); 2 the command
// line was wrong (an unknown option or parameter, a bad value).
namespace
{
    constexpr int renderFailed = 1;
    constexpr int badCommandLine = 2;

    void printError (const juce::String& message)
    {
        std::fprintf (stderr, "brindlewave-render: %s\n", message.toRawUTF8());
    }

    void printJson (const juce::var& value)
    {
        std::printf ("%s\n", juce::JSON::toString (value, true).toRawUTF8());
    }

    bool savePreset (const CommandLine& commandLine, const ParameterSettings& settings, juce::String& error)
    {
        // With no file set there is nothing to save, and that counts as success.
        if (commandLine.savePreset == juce::File())
            return true;

        // An empty string from the check is taken as a usable destination.
        if (error = AudioFileWriter::checkDestination (commandLine.savePreset); error.isNotEmpty())
            return false;

        // A fresh processor takes the preset and then the single values, so the saved state holds
        // the two combined and the shared reference keeps its own values.
        BrindlewaveAudioProcessor processor;
        settings.applyTo (processor);
        juce::MemoryBlock state;
        processor.getStateInformation (state);

        if (! commandLine.savePreset.replaceWithData (state.getData(), state.getSize()))
        {
            error = commandLine.savePreset.getFullPathName() + ": cannot write the preset";
            return false;
        }

        return true;
    }

    int runBatch (const CommandLine& commandLine, const FileRenderer::Settings& settings)
    {
        if (! commandLine.input.isDirectory())
        {
            printError (commandLine.input.getFullPathName() + ": no such folder");
            return renderFailed;
        }

        // An existing folder is used as it is; createDirectory is tried only otherwise.
        if (! commandLine.output.isDirectory() && ! commandLine.output.createDirectory())
        {
            printError (commandLine.output.getFullPathName() + ": cannot create the folder");
            return renderFailed;
        }

        // hardware_concurrency may return 0 when the count is unknown, so at least one thread is
        // used.
        const auto threads = commandLine.jobs > 0 ? commandLine.jobs : (int) juce::jmax (1u, std::thread::hardware_concurrency());
        // Elapsed time over the whole batch, so with several threads audioSeconds / seconds
        // measures their joint throughput: 600 s of audio in 20 s gives 30x.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto results = BatchRenderer (settings, commandLine.recursive, threads).run (commandLine.input, commandLine.output, ! commandLine.json);
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) * 0.001;

        auto failed = 0;
        auto audioSeconds = 0.0;
        juce::Array<juce::var> files;

        // Failed files add no audio time, although the time spent on them is still part of
        // seconds.
        for (const auto& result : results)
        {
            failed += result.succeeded ? 0 : 1;
            audioSeconds += result.succeeded ? result.summary.getDurationSeconds() : 0.0;

            if (result.succeeded)
            {
                files.add (result.summary.toVar());
            }
            else
            {
                // The var shares ownership of the DynamicObject, which is reference counted, so
                // the plain new needs no delete.
                auto* object = new juce::DynamicObject();
                object->setProperty ("input", result.input.getFileName());
                object->setProperty ("output", result.output.getFullPathName());
                object->setProperty ("error", result.error);
                files.add (juce::var (object));
            }
        }

        const auto rendered = (int) results.size() - failed;

        if (commandLine.json)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty ("files", files);
            object->setProperty ("rendered", rendered);
            object->setProperty ("failed", failed);
            object->setProperty ("threads", threads);
            object->setProperty ("audioSeconds", RenderSummary::number (audioSeconds, 3));
            object->setProperty ("renderSeconds", RenderSummary::number (seconds, 4));
            object->setProperty ("realTimeFactor", RenderSummary::number (seconds > 0.0 ? audioSeconds / seconds : 0.0, 1));
            printJson (juce::var (object));
        }
        else
        {
            std::printf ("Total: %d of %d files rendered, %d failed; %.1f s of audio in %.2f s on %d threads (%.0fx real time)\n",
                         rendered,
                         (int) results.size(),
                         failed,
                         audioSeconds,
                         seconds,
                         threads,
                         seconds > 0.0 ? audioSeconds / seconds : 0.0);
        }

        // A folder without results still gets its total line or JSON, then this error and status
        // 1, so a script can tell it from a finished batch.
        if (results.empty())
            printError (commandLine.input.getFullPathName() + ": no audio files in it");

        return failed > 0 || results.empty() ? renderFailed : 0;
    }

    bool writeDemoDry (const juce::File& file, const juce::File& processedOutput, double seconds, juce::String& error)
    {
        // With one path for both, the processed file would take the place of the dry one.
        if (file == processedOutput)
        {
            error = file.getFullPathName() + ": the dry and the processed demo cannot be one file";
            return false;
        }

        // A clip of its own, because reading moves through it; main renders the processed version
        // from a second clip of the same length.
        DemoClip clip (seconds);
        auto writer = AudioFileWriter::create (file, 2, DemoClip::sampleRate, AudioFileWriter::SampleFormat::pcm24, 4096, clip.getLengthInFrames(), error);

        if (writer == nullptr)
            return false;

        // Room for 4096 stereo frames, 8192 floats, the most that one read is asked for.
        std::vector<float> interleaved (2 * 4096);

        for (auto frames = clip.read (interleaved.data(), 4096); frames > 0; frames = clip.read (interleaved.data(), 4096))
        {
            if (! writer->write (interleaved.data(), frames))
            {
                error = writer->getLastError();
                return false;
            }
        }

        // A failed write returns before this, so commit is not called on a file with a block
        // missing.
        return writer->commit (error);
    }
} // namespace

int main (int argc, char** argv)
{
    // Declared first so that it is destroyed last: JUCE's message manager has to exist for as long
    // as the processors do.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TemporaryFiles::installSignalHandlers();

    juce::StringArray arguments;

    for (auto i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    // Reads the parameters' names and ranges; never processes audio.
    BrindlewaveAudioProcessor reference;
    ParameterSettings parameters (reference);
    CommandLine commandLine;
    juce::String error;

    // No arguments shows the usage but returns 2, while asking for help returns 0.
    if (arguments.isEmpty())
    {
        std::printf ("%s", CommandLine::usage().toRawUTF8());
        return badCommandLine;
    }

    if (! commandLine.parse (arguments, parameters, error))
    {
        printError (error);
        return badCommandLine;
    }

    if (commandLine.mode == CommandLine::Mode::help)
    {
        std::printf ("%s", CommandLine::usage().toRawUTF8());
        return 0;
    }

    if (commandLine.mode == CommandLine::Mode::listParameters)
    {
        std::printf ("%s", ParameterSettings::describeAll (reference).toRawUTF8());
        return 0;
    }

    // A preset that cannot be written stops the run here, before time is spent on rendering.
    if (! savePreset (commandLine, parameters, error))
    {
        printError (error);
        return renderFailed;
    }

    FileRenderer::Settings settings;
    settings.parameters = &parameters;
    settings.maximumBlockSize = commandLine.blockSize;
    settings.randomBlockSizes = commandLine.randomBlockSizes;
    settings.seed = commandLine.seed;
    settings.floatOutput = commandLine.floatOutput;
    settings.analyseLoudness = commandLine.analyseLoudness;
    settings.plotFile = commandLine.plot;
    // JSON output turns progress off just as quiet does.
    settings.progress = ProgressReporter::styleFor (commandLine.quiet || commandLine.json);

    if (commandLine.mode == CommandLine::Mode::batch)
        return runBatch (commandLine, settings);

    if (commandLine.benchRepetitions > 0)
    {
        // Batch mode has already returned, so this turns away the demo, whose audio is generated
        // and not read from an input.
        if (commandLine.mode != CommandLine::Mode::render)
        {
            printError ("--bench renders a file: give an input and an output");
            return badCommandLine;
        }

        if (! FileRenderer (settings).benchmark (commandLine.input, commandLine.output, commandLine.benchRepetitions, error))
        {
            printError (error);
            return renderFailed;
        }

        return 0;
    }

    RenderSummary summary;
    auto rendered = false;

    if (commandLine.mode == CommandLine::Mode::demo)
    {
        DemoClip clip (commandLine.demoSeconds);
        const auto format = commandLine.floatOutput ? AudioFileWriter::SampleFormat::float32 : AudioFileWriter::SampleFormat::pcm24;
        // The processed render starts only if no dry copy was wanted or the dry copy was written,
        // so error belongs to the step that failed.
        rendered = (commandLine.demoDryOutput == juce::File() || writeDemoDry (commandLine.demoDryOutput, commandLine.output, commandLine.demoSeconds, error))
                   && FileRenderer (settings).render (clip, "the built-in demo clip", "generated, 32-bit float", format, commandLine.output, summary, error);
    }
    else
    {
        rendered = FileRenderer (settings).renderFile (commandLine.input, commandLine.output, summary, error);
    }

    if (! rendered)
    {
        printError (error);
        return renderFailed;
    }

    if (commandLine.json)
        printJson (summary.toVar());
    else
        std::printf ("%s", summary.toText().toRawUTF8());

    return 0;
}
