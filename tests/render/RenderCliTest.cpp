/*
 * Runs the render program on small generated files and judges it from outside: by its exit code,
 * its two output streams and what it leaves on disk. Each test works in a Folder of its own, and
 * the relative names in the arguments refer to that folder. Where exact samples matter, the input
 * file is read back and put through processLikeAHost() with the same settings and block sizes, and
 * the result is compared with the rendered file. The remaining tests cover refused arguments,
 * failed and interrupted writes, the JSON summary, batches and the plot.
 */
#include "BitCompare.h"
#include "RenderPlot.h"
#include "RenderTestSupport.h"
#include "core/ParameterIDs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ebur128.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace RenderTestSupport;

namespace
{
    /** A fresh folder for one test, removed afterwards. */
    struct Folder
    {
        // Supplies an unused path, at which the constructor makes a folder instead of a file. It
        // has to be declared before folder, whose initialiser reads it.
        juce::TemporaryFile temporary { "brindlewave-render-test" };
        juce::File folder = temporary.getFile();

        Folder() { folder.createDirectory(); }
        ~Folder() { folder.deleteRecursively(); }

        juce::File operator/ (const char* name) const { return folder.getChildFile (name); }
    };

    // Gated loudness of the whole programme in LUFS. The mode has to be the one the program
    // measures with, because the histogram sorts loudness into steps and can differ slightly from
    // an exact measurement.
    double integratedLoudness (const Audio& audio)
    {
        auto* state = ebur128_init ((unsigned) audio.channels, (unsigned long) audio.sampleRate, EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM);
        ebur128_add_frames_float (state, audio.samples.data(), (size_t) audio.frames());
        double loudness = 0.0;
        ebur128_loudness_global (state, &loudness);
        ebur128_destroy (&state);
        return loudness;
    }

    // The same six values as in firmArguments, here for processLikeAHost(). A change to one list
    // has to be made in the other, or the bit comparison fails.
    const std::vector<Setting> firmSettings { { ParameterIDs::compression, 60.0f },
                                              { ParameterIDs::ratio, 3.0f },
                                              { ParameterIDs::attack, 20.0f },
                                              { ParameterIDs::release, 120.0f },
                                              { ParameterIDs::gating, 2.0f },
                                              { ParameterIDs::compressionMix, 50.0f } };

    // Attack carries its unit and release does not, so both ways of writing a time are covered.
    const juce::StringArray firmArguments { "--compression", "60", "--ratio", "3", "--attack", "20ms", "--release", "120", "--gating", "2", "--mix", "50" };
} // namespace

//==============================================================================
// The program's output is the processor's, as a host would drive it, bit for bit; integer
// formats are quantised as documented (nearest, clipped, no dither).
TEST (RenderCli, OutputIsTheProcessorsBitForBit)
{
    // One render, described twice: arguments is what the program is told, while settings,
    // blockSize and seed tell processLikeAHost() the same. A row without --block relies on the
    // program's default of 512.
    struct Case
    {
        const char* name;
        int inputFormat;
        int channels;
        int sampleRate;
        int blockSize;
        juce::StringArray arguments;
        std::vector<Setting> settings;
        int expectedOutputBits; // 0: 32-bit float
        // Set only for random block sizes, and then equal to the number after "random:", so that
        // both sides cut the audio at the same places.
        std::optional<std::uint32_t> seed;
    };

    // Between them the rows cover mono and stereo, five sample rates, both ways of naming a
    // parameter and blocks from 64 to 4096 frames. The integer inputs keep their bit depth in the
    // output unless --float is given.
    const std::vector<Case> cases {
        { "WAV 16-bit stereo, named parameters", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 512, firmArguments, firmSettings, 16, {} },
        { "WAV 24-bit mono, parameters by ID, short blocks", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 48000, 64, { "--set", "tMOT=90", "--set", "compmix=100", "--set", "floor=0", "--block", "64" }, { { ParameterIDs::compression, 90.0f }, { ParameterIDs::compressionMix, 100.0f }, { ParameterIDs::gating, 0.0f } }, 24, {} },
        { "WAV 32-bit float stereo, defaults, long blocks", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 96000, 4096, { "--block", "4096" }, {}, 0, {} },
        { "FLAC 16-bit stereo, random block sizes", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, 300, { "--block", "300", "--block-sizes", "random:7", "--ratio=4" }, { { ParameterIDs::ratio, 4.0f } }, 16, 7u },
        { "WAV 24-bit written as float", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 512, { "--float" }, {}, 0, {} },
        { "AIFF 24-bit bypassed: the input's own samples", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, 22050, 512, { "--bypass" }, { { ParameterIDs::bypass, 1.0f } }, 24, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Folder folder;
        // The AIFF row is named in.wav too, so it passes only if the reader goes by the content
        // and not by the extension.
        const auto inputFile = folder / ((c.inputFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? "in.flac" : "in.wav");
        ASSERT_TRUE (writeAudio (inputFile, makeProgramme (c.channels, c.sampleRate, c.sampleRate * 2), c.inputFormat));

        auto arguments = juce::StringArray { inputFile.getFileName(), "out.wav", "--quiet" };
        arguments.addArray (c.arguments);
        const auto run = runRenderer (arguments, folder.folder);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto input = readAudio (inputFile);
        const auto output = readAudio (folder / "out.wav");
        ASSERT_TRUE (input && output);
        ASSERT_EQ (output->format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
        ASSERT_EQ (output->channels, c.channels);
        ASSERT_EQ (output->sampleRate, c.sampleRate);
        ASSERT_EQ (output->frames(), input->frames());

        // Computed from the file as read back, not from the generated programme, because writing
        // to 16 or 24 bits has already rounded the samples.
        const auto expected = processLikeAHost (*input, c.settings, c.blockSize, c.seed);
        auto differing = 0;

        if (c.expectedOutputBits == 0)
        {
            ASSERT_EQ (output->format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);

            // Both buffers have the same length here, since channels and frames were asserted to
            // match above.
            differing = (int) BitCompare::countDifferences (expected.data(), output->samples.data(), expected.size());
        }
        else
        {
            ASSERT_EQ (output->format & SF_FORMAT_SUBMASK, c.expectedOutputBits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);

            // The integers sit in the top bits of a 32-bit word. For 16 bits the shift is 32 - 16
            // = 16, so a sample of 1000, stored as 65536000, comes back as 1000; for 24 bits the
            // shift is 8.
            for (size_t i = 0; i < expected.size(); ++i)
                differing += quantise (expected[i], c.expectedOutputBits) != (output->integers[i] >> (32 - c.expectedOutputBits)) ? 1 : 0;
        }

        EXPECT_EQ (differing, 0) << "of " << expected.size() << " samples";

        // Only the render is left in the folder: no temporary file.
        EXPECT_EQ (listFolder (folder.folder).joinIntoString (" "), inputFile.getFileName() + " out.wav");
    }
}

TEST (RenderCli, BypassedIntegerFilesComeOutUnchanged)
{
    // The quantiser is the exact inverse of the reader's scaling, full scale included.
    Folder folder;
    // The second level, 2.0, is twice full scale, which takes the samples to the ends of the
    // 16-bit range.
    auto audio = makeProgramme (2, 48000, 24000, 0.5f, 2.0f);
    ASSERT_TRUE (writeAudio (folder / "in.wav", audio, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_EQ (runRenderer ({ "in.wav", "out.wav", "--bypass", "--quiet" }, folder.folder).exitCode, 0);

    const auto input = readAudio (folder / "in.wav");
    const auto output = readAudio (folder / "out.wav");
    ASSERT_TRUE (input && output);
    EXPECT_EQ (input->integers, output->integers);
}

TEST (RenderCli, APresetSavedByTheProgramGivesTheSameRender)
{
    Folder folder;
    ASSERT_TRUE (writeAudio (folder / "in.wav", makeProgramme (2, 44100, 44100), SF_FORMAT_WAV | SF_FORMAT_PCM_24));

    auto arguments = juce::StringArray { "in.wav", "flags.wav", "--quiet", "--save-preset", "firm.state" };
    arguments.addArray (firmArguments);
    ASSERT_EQ (runRenderer (arguments, folder.folder).exitCode, 0);
    ASSERT_EQ (runRenderer ({ "in.wav", "preset.wav", "--quiet", "--preset", "firm.state" }, folder.folder).exitCode, 0);
    // The control render: if the program ignored both the flags and the preset, the first two
    // files would still be equal, but they would also equal this one.
    ASSERT_EQ (runRenderer ({ "in.wav", "defaults.wav", "--quiet" }, folder.folder).exitCode, 0);

    const auto flags = readAudio (folder / "flags.wav");
    const auto preset = readAudio (folder / "preset.wav");
    const auto defaults = readAudio (folder / "defaults.wav");
    EXPECT_EQ (flags->integers, preset->integers);
    EXPECT_NE (flags->integers, defaults->integers);
}

//==============================================================================
TEST (RenderCli, ErrorsNameTheFileAndTheReasonAndLeaveNoOutput)
{
    Folder folder;
    const auto input = folder / "in.wav";
    ASSERT_TRUE (writeAudio (input, makeProgramme (2, 44100, 4410), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE (writeAudio (folder / "three.wav", makeProgramme (3, 44100, 4410), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE (writeAudio (folder / "slow.wav", makeProgramme (2, 8000, 800), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE ((folder / "text.wav").replaceWithText ("not audio"));
    ASSERT_TRUE ((folder / "notes").replaceWithText ("a file, not a folder"));
    ASSERT_TRUE ((folder / "sub").createDirectory());
    // A symbolic link and a hard link both lead to in.wav under another name. Comparing paths as
    // text cannot tell, so the program has to compare the files themselves.
    ASSERT_EQ (::symlink ("in.wav", (folder / "link.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::link (input.getFullPathName().toRawUTF8(), (folder / "hard.wav").getFullPathName().toRawUTF8()), 0);
    // Nobody reads from this pipe, so opening it for writing would block for good. The program has
    // to refuse it by its file type first.
    ASSERT_EQ (::mkfifo ((folder / "pipe").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("pipe", (folder / "pipe-link.wav").getFullPathName().toRawUTF8()), 0);

    // Taken once the set-up is complete. Each case must leave exactly this listing, so no case can
    // influence the next.
    const auto before = listFolder (folder.folder);
    const auto inputBytes = input.loadFileAsString();

    // Exit code 1 stands for a file that cannot be read or written, 2 for a command line or
    // parameter value that cannot be accepted, which includes a preset that is not a saved state.
    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    };

    // The message is a fragment that has to occur somewhere in the error text. The rows naming the
    // input file spell it in several ways, plainly, through sub, through either link and as the
    // plot's target, because each would overwrite the source.
    const std::vector<Case> cases {
        { { "missing.wav", "out.wav" }, 1, "missing.wav: no such file" },
        { { "text.wav", "out.wav" }, 1, "text.wav: cannot read it as audio" },
        { { "sub", "out.wav" }, 1, "sub: is a folder" },
        { { "three.wav", "out.wav" }, 1, "three.wav: 3 channels: only mono and stereo" },
        { { "slow.wav", "out.wav" }, 1, "slow.wav: a sample rate of 8000 Hz" },
        { { "in.wav", "out.wav", "--set", "loudness=3" }, 2, "unknown parameter \"loudness\"" },
        { { "in.wav", "out.wav", "--loudness", "3" }, 2, "unknown option --loudness" },
        { { "in.wav", "out.wav", "--ratio", "three" }, 2, "Ratio: \"three\" is not a number" },
        { { "in.wav", "out.wav", "--ratio", "5" }, 2, "Ratio: 5 is outside its range, 1 to 4 x" },
        { { "in.wav", "out.wav", "--attack", "-1ms" }, 2, "Attack: -1ms is outside its range" },
        { { "in.wav", "out.wav", "--set", "bypass=maybe" }, 2, "Bypass: \"maybe\" is not on or off" },
        { { "in.wav", "out.wav", "--bypass=perhaps" }, 2, "Bypass: \"perhaps\" is not on or off" },
        { { "in.wav", "out.wav", "--block", "0" }, 2, "--block: \"0\" is not a block size" },
        { { "in.wav", "out.wav", "--preset", "text.wav" }, 2, "text.wav: not a state saved by Brindlewave" },
        { { "in.wav", "in.wav" }, 1, "in.wav: names the input file" },
        { { "in.wav", "sub/../in.wav" }, 1, "names the input file" },
        { { "in.wav", "./sub/./../in.wav" }, 1, "names the input file" },
        { { "in.wav", "link.wav" }, 1, "names the input file" },
        { { "in.wav", "hard.wav" }, 1, "names the input file" },
        { { "in.wav", "out.wav", "--plot", "in.wav" }, 1, "names the input file" },
        { { "in.wav", "missing/out.wav" }, 1, "missing does not exist" },
        { { "in.wav", "notes/out.wav" }, 1, "notes is not a folder" },
        { { "in.wav", "sub" }, 1, "sub: is a folder" },
        { { "in.wav", "pipe" }, 1, "pipe: is not a regular file" },
        { { "in.wav", "pipe-link.wav" }, 1, "pipe-link.wav: is not a regular file" },
        { { "in.wav", "out.wav", "--plot", "pipe" }, 1, "pipe: is not a regular file" },
        { { "in.wav", "out.wav", "--save-preset", "pipe" }, 1, "pipe: is not a regular file" },
        { { "in.wav" }, 2, "needs an input and an output file" },
        { { "--batch", "sub", "out", "--plot", "plot.png" }, 2, "--plot draws one render" },
        { { "in.wav", "out.wav", "--demo-dry", "dry.wav" }, 2, "--demo-dry and --demo-seconds go with --demo" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = runRenderer (c.arguments, folder.folder);
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;
        // Trimming removes the final line break, so one that is still found means a second line.
        EXPECT_EQ (run.err.trimEnd().indexOfChar ('\n'), -1) << "one line: " << run.err;
        EXPECT_EQ (listFolder (folder.folder), before);
        // Several of the paths lead through sub or into it, so it is checked for leftovers by
        // itself.
        EXPECT_TRUE (listFolder (folder / "sub").isEmpty());
        EXPECT_EQ (input.loadFileAsString(), inputBytes);

        struct stat status
        {
        };
        // The listing shows names only. A finished render moved over the pipe would keep the name
        // but be a regular file, which the type check catches.
        EXPECT_TRUE (::stat ((folder / "pipe").getFullPathName().toRawUTF8(), &status) == 0 && S_ISFIFO (status.st_mode));
    }
}

TEST (RenderCli, AnUnwritableFolderIsAnError)
{
    // The permission bits set below do not stop root, so the write would succeed and the test
    // would fail for no fault of the program.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";

    Folder folder;
    ASSERT_TRUE (writeAudio (folder / "in.wav", makeProgramme (1, 44100, 4410), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE ((folder / "locked").createDirectory());
    ::chmod ((folder / "locked").getFullPathName().toRawUTF8(), 0555);

    // Mode 0555 lets the folder be found and listed but takes no new entries, so the failure comes
    // when the output is created. The mode is put back straight after the run, so that Folder can
    // clear the contents whatever the checks say.
    const auto run = runRenderer ({ "in.wav", "locked/out.wav" }, folder.folder);
    ::chmod ((folder / "locked").getFullPathName().toRawUTF8(), 0755);
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.err.contains ("out.wav: cannot write in")) << run.err;
    EXPECT_TRUE (listFolder (folder / "locked").isEmpty());
}

TEST (RenderCli, AFailedWriteLeavesNoFile)
{
    // A file size limit of 64 kB stands in for a full disk: the render needs 188 kB.
    Folder folder;
    // 48000 frames of 2 channels at 2 bytes make 192000 bytes, or 187.5 KiB. The input is just as
    // large, but it is written by this process, outside the limit.
    ASSERT_TRUE (writeAudio (folder / "in.wav", makeProgramme (2, 48000, 48000), SF_FORMAT_WAV | SF_FORMAT_PCM_16));

    // The empty string stands for a run without a plot. The second run shows that a failed render
    // leaves no picture behind either.
    for (const auto* plot : { "", "plot.png" })
    {
        auto arguments = juce::StringArray { "in.wav", "out.wav", "--quiet" };

        if (*plot != 0)
            arguments.addArray ({ "--plot", plot });

        const auto run = runRenderer (arguments, folder.folder, "ulimit -f 64");
        // Going over the limit raises SIGXFSZ, which ends a process by default. An ordinary exit
        // code with a message shows that the program gets the failure from the write itself.
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.err.contains ("out.wav: write failed")) << run.err;
        EXPECT_EQ (listFolder (folder.folder).joinIntoString (" "), "in.wav");
    }
}

TEST (RenderCli, AnInterruptedRenderLeavesNoFile)
{
    // The input is a pipe that is fed half a file and then held open, so the render is
    // certainly under way (its temporary file exists) when the signal comes.
    for (const auto signalNumber : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signalNumber);
        Folder folder;
        const auto whole = folder / "whole.wav";
        // Ten seconds make 1920000 bytes of samples. Half of that is far more than a pipe usually
        // buffers, so the write below returns only after the program has read a good part of it.
        ASSERT_TRUE (writeAudio (whole, makeProgramme (2, 48000, 480000), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        const auto pipe = folder / "pipe.wav";
        ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

        // Started by hand because the signal needs the process number while the program is still
        // running.
        const auto pid = ::fork();
        ASSERT_GE (pid, 0);

        // The child does nothing but change folder and become the program. If that fails it leaves
        // through _exit, which skips destructors; otherwise its copy of Folder could delete the
        // files the parent is using.
        if (pid == 0)
        {
            ::chdir (folder.folder.getFullPathName().toRawUTF8());
            ::execl (BRINDLEWAVE_RENDER_PROGRAM, BRINDLEWAVE_RENDER_PROGRAM, "pipe.wav", "out.wav", "--quiet", (char*) nullptr);
            ::_exit (127);
        }

        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        // Opening for writing waits until the program has opened the other end for reading, which
        // brings the two processes into step.
        const auto feed = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY);
        ASSERT_GE (feed, 0);
        ASSERT_EQ (::write (feed, bytes.getData(), bytes.getSize() / 2), (ssize_t) (bytes.getSize() / 2));

        // The unfinished render lies beside the output under a hidden name that starts with
        // ".out.wav.", so listFolder() has to show hidden files for this to work.
        const auto temporaryExists = [&]
        {
            for (const auto& name : listFolder (folder.folder))
                if (name.startsWith (".out.wav."))
                    return true;

            return false;
        };

        // Looks every 10 ms, up to 500 times, so it gives up after about 5 seconds.
        for (auto wait = 0; wait < 500 && ! temporaryExists(); ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        EXPECT_TRUE (temporaryExists());
        ::kill (pid, signalNumber);
        // The pipe is closed only after the program has ended. Closed earlier, it would signal the
        // end of the input, and the render might finish normally instead of being interrupted.
        int status = 0;
        ::waitpid (pid, &status, 0);

        ::close (feed);
        // The program has to die of the signal itself, so that its caller can see the
        // interruption. Tidying up and then leaving with an exit code would not pass.
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signalNumber) << status;
        EXPECT_EQ (listFolder (folder.folder).joinIntoString (" "), "pipe.wav whole.wav");
    }
}

//==============================================================================
TEST (RenderCli, JsonSummaryHasTheDocumentedFields)
{
    Folder folder;
    const auto programme = makeProgramme (2, 48000, 96000);
    // Stored as float, so the file holds the generated samples without rounding and the loudness
    // of programme can stand for that of the input.
    ASSERT_TRUE (writeAudio (folder / "in.wav", programme, SF_FORMAT_WAV | SF_FORMAT_FLOAT));

    auto arguments = juce::StringArray { "in.wav", "out.wav", "--json" };
    arguments.addArray (firmArguments);
    const auto run = runRenderer (arguments, folder.folder);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.err.isEmpty()) << "no progress with --json: " << run.err;

    juce::var summary;
    ASSERT_TRUE (juce::JSON::parse (run.out, summary).wasOk()) << run.out;
    ASSERT_TRUE (summary.isObject());

    // This checks only that the fields exist; the values that can be known in advance follow.
    for (const auto* field : { "input", "output", "inputFormat", "outputFormat", "sampleRate", "channels", "frames", "durationSeconds", "blockSize", "blockSizes", "parameters", "meterInputLufs", "meterOutputLufs", "inputLoudness", "outputLoudness", "gainReduction", "renderSeconds", "realTimeFactor" })
        EXPECT_TRUE (summary.hasProperty (field)) << field;

    EXPECT_EQ ((int) summary["frames"], 96000);
    EXPECT_DOUBLE_EQ ((double) summary["durationSeconds"], 2.0);
    EXPECT_EQ ((int) summary["channels"], 2);
    // The summary names parameters by ID, so --compression 60 appears under tMOT.
    EXPECT_EQ ((double) summary["parameters"]["ratio"], 3.0);
    EXPECT_EQ ((double) summary["parameters"]["tMOT"], 60.0);

    // The statistics are libebur128's (in its histogram mode) of the input and of the output
    // file; the summary rounds to 0.01 LU.
    const auto output = readAudio (folder / "out.wav");
    ASSERT_TRUE (output);
    // Rounding to two decimals is off by at most 0.005: -18.234 is printed as -18.23, a difference
    // of 0.004. The extra 0.0001 leaves room for floating-point error.
    EXPECT_NEAR ((double) summary["inputLoudness"]["integratedLufs"], integratedLoudness (programme), 0.0051);
    EXPECT_NEAR ((double) summary["outputLoudness"]["integratedLufs"], integratedLoudness (*output), 0.0051);

    for (const auto* stream : { "inputLoudness", "outputLoudness" })
        for (const auto* field : { "integratedLufs", "loudnessRangeLu", "truePeakDbtp" })
            EXPECT_TRUE (summary[stream][field].isDouble()) << stream << "." << field;

    for (const auto* channel : { "mid", "side" })
    {
        // Reduction is given as positive decibels. Both channels have to show some, or an average
        // of zero would satisfy the comparison with the largest value.
        const auto largest = (double) summary["gainReduction"][channel]["largestDb"];
        const auto average = (double) summary["gainReduction"][channel]["averageDb"];
        EXPECT_GT (largest, 0.0) << channel;
        EXPECT_GE (largest, average) << channel;
        EXPECT_GT (average, 0.0) << channel;
    }

    // Mono has no side channel.
    ASSERT_TRUE (writeAudio (folder / "mono.wav", makeProgramme (1, 48000, 48000), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const auto mono = runRenderer ({ "mono.wav", "mono-out.wav", "--json" }, folder.folder);
    juce::var monoSummary;
    ASSERT_TRUE (juce::JSON::parse (mono.out, monoSummary).wasOk()) << mono.out;
    // A void value covers both a null and an absent field. The check on mid below makes sure that
    // the summary itself is there.
    EXPECT_TRUE (monoSummary["gainReduction"]["side"].isVoid());
    EXPECT_TRUE (monoSummary["gainReduction"]["mid"].isObject());
}

TEST (RenderCli, ProgressGoesToStderrUnlessQuiet)
{
    Folder folder;
    ASSERT_TRUE (writeAudio (folder / "in.wav", makeProgramme (2, 48000, 48000), SF_FORMAT_WAV | SF_FORMAT_PCM_16));

    const auto plain = runRenderer ({ "in.wav", "a.wav" }, folder.folder);
    // The line break belongs to the match: with the error stream captured, each progress step is a
    // line of its own.
    EXPECT_TRUE (plain.err.contains ("a.wav 50%\n")) << plain.err;
    EXPECT_TRUE (plain.err.contains ("a.wav 100%\n")) << plain.err;
    EXPECT_TRUE (plain.out.contains ("Integrated")) << plain.out;

    const auto quiet = runRenderer ({ "in.wav", "b.wav", "--quiet" }, folder.folder);
    EXPECT_TRUE (quiet.err.isEmpty()) << quiet.err;
}

//==============================================================================
TEST (RenderCli, BatchRendersEveryFileAndReportsTheOneThatFails)
{
    Folder folder;
    const auto songs = folder / "songs";
    ASSERT_TRUE (songs.createDirectory());
    ASSERT_TRUE (writeAudio (songs.getChildFile ("a.wav"), makeProgramme (2, 44100, 22050), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE (writeAudio (songs.getChildFile ("b.flac"), makeProgramme (1, 48000, 24000), SF_FORMAT_FLAC | SF_FORMAT_PCM_24));
    ASSERT_TRUE (writeAudio (songs.getChildFile ("c.wav"), makeProgramme (2, 96000, 48000), SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    ASSERT_TRUE (songs.getChildFile ("broken.wav").replaceWithText ("RIFF, but no audio"));
    ASSERT_TRUE (songs.getChildFile ("notes.txt").replaceWithText ("not an audio file, left alone"));

    // Four of the five files count as audio, going by their extension, and two are rendered at a
    // time. One bad file makes the exit code 1 but does not stop the other three.
    const auto run = runRenderer ({ "--batch", "songs", "rendered", "-j", "2" }, folder.folder);
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.out.contains ("FAILED")) << run.out;
    EXPECT_TRUE (run.out.contains ("broken.wav: cannot read it as audio")) << run.out;
    EXPECT_TRUE (run.out.contains ("Total: 3 of 4 files rendered, 1 failed")) << run.out;
    EXPECT_EQ (run.out.trimEnd().upToLastOccurrenceOf ("\n", false, false).indexOf ("FAILED"),
               run.out.indexOf ("FAILED"))
        << "one FAILED line";
    // Outputs are WAV whatever the input was, so b.flac becomes b.wav, and the failed file leaves
    // nothing.
    EXPECT_EQ (listFolder (folder / "rendered").joinIntoString (" "), "a.wav b.wav c.wav");

    // Each file is its own render: the same as rendering it alone.
    ASSERT_EQ (runRenderer ({ "songs/b.flac", "b-alone.wav", "--quiet" }, folder.folder).exitCode, 0);
    // Equal samples show that renders running side by side share no state that changes the result.
    EXPECT_EQ (readAudio (folder / "b-alone.wav")->integers, readAudio (folder / "rendered/b.wav")->integers);

    const auto json = runRenderer ({ "--batch", "songs", "again", "--json" }, folder.folder);
    juce::var summary;
    ASSERT_TRUE (juce::JSON::parse (json.out, summary).wasOk()) << json.out;
    EXPECT_EQ ((int) summary["rendered"], 3);
    EXPECT_EQ ((int) summary["failed"], 1);
    ASSERT_TRUE (summary["files"].isArray());
    // The list keeps an entry for the failed file as well: 3 rendered and 1 failed make 4.
    EXPECT_EQ (summary["files"].size(), 4);
}

//==============================================================================
TEST (RenderCli, ThePlotShowsAQuietAndALoudSection)
{
    Folder folder;
    // Sixteen seconds, the first half at level 0.01 and the second at 0.5. The ratio of 50 is 20
    // log10(50), or about 34 dB.
    ASSERT_TRUE (writeAudio (folder / "in.wav", makeProgramme (2, 22050, 22050 * 16, 0.01f, 0.5f), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const auto run = runRenderer ({ "in.wav", "out.wav", "--plot", "plot.png", "--quiet" }, folder.folder);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto image = juce::ImageFileFormat::loadFrom (folder / "plot.png");
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), RenderPlot::width);
    EXPECT_EQ (image.getHeight(), RenderPlot::height);
    // The checks above follow the constants wherever they go; these two pin the size itself.
    EXPECT_EQ (RenderPlot::width, 1200);
    EXPECT_EQ (RenderPlot::height, 500);

    // Where the output trace is in the left and the right part of the picture (below the
    // title and legend): the loud half is drawn higher up.
    const auto averageHeightOf = [&image] (juce::uint32 argb, int fromX, int toX)
    {
        // Averages the row of the pixels close to one trace's colour. Rows count downwards, so a
        // smaller result means a higher trace.
        const juce::Colour wanted (argb);
        double sum = 0.0;
        int count = 0;

        for (auto x = fromX; x < toX; ++x)
        {
            for (auto y = 40; y < image.getHeight(); ++y)
            {
                const auto pixel = image.getPixelAt (x, y);

                // A distance of up to 23 in each colour component still counts, which takes in
                // pixels slightly blended with the background.
                if (std::abs (pixel.getRed() - wanted.getRed()) < 24 && std::abs (pixel.getGreen() - wanted.getGreen()) < 24
                    && std::abs (pixel.getBlue() - wanted.getBlue()) < 24)
                {
                    sum += y;
                    ++count;
                }
            }
        }

        // Twenty pixels or fewer are too little to call a trace. The result of -1 then fails each
        // of the comparisons below.
        return count > 20 ? sum / count : -1.0;
    };

    const auto width = image.getWidth();
    // At a width of 1200 these windows are columns 375 to 524 and 975 to 1124. Both keep clear of
    // the change of level in the middle and of the edges.
    const auto quietOutput = averageHeightOf (RenderPlot::outputArgb, width * 5 / 16, width * 7 / 16);
    const auto loudOutput = averageHeightOf (RenderPlot::outputArgb, width * 13 / 16, width * 15 / 16);
    ASSERT_GT (quietOutput, 0.0);
    ASSERT_GT (loudOutput, 0.0);
    EXPECT_GT (quietOutput - loudOutput, 40.0) << "the loud half is 34 dB louder";

    // The input trace lies mostly under the output's, which follows it in loudness.
    EXPECT_GT (averageHeightOf (RenderPlot::inputArgb, 0, width), 0.0);

    // The gain reduction traces are drawn in the lower panel.
    EXPECT_GT (averageHeightOf (RenderPlot::midArgb, width / 8, width), image.getHeight() / 2);
    // Row 250 is the middle of the picture, so a larger average lies in its lower half. The first
    // 150 columns are left out.
    EXPECT_GT (averageHeightOf (RenderPlot::sideArgb, width / 8, width), image.getHeight() / 2);
}
