/*
 * Renders a folder tree by pairing each input with an output path first and then letting threads
 * work through the list. run() settles name clashes before any thread starts, so the workers share
 * only an atomic index, the settings they read and a lock for printing. Each worker fills the
 * result elements whose indices it drew, and a failure stays in its own element.
 */
#include "BatchRenderer.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

BatchRenderer::BatchRenderer (const FileRenderer::Settings& settingsToUse, bool recursiveToUse, int numThreadsToUse)
    : settings (settingsToUse)
    , recursive (recursiveToUse)
    , numThreads (numThreadsToUse)
{
    // Progress bars of several files at once would be unreadable: a line per file instead.
    settings.progress = ProgressReporter::Style::none;
    // All renders share these settings, so a single plot path would be written by each of them in
    // turn.
    settings.plotFile = juce::File();
}

juce::Array<juce::File> BatchRenderer::findInputs (const juce::File& folder, bool recursive)
{
    // The extensions of the formats libsndfile reads.
    static const juce::StringArray extensions { "wav", "wave", "aif", "aiff", "aifc", "flac", "ogg", "oga", "opus", "mp3", "w64", "rf64", "caf", "au", "snd" };
    juce::Array<juce::File> inputs;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, recursive, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
    {
        const auto& file = entry.getFile();

        if (! entry.isHidden() && ! file.getFileName().startsWithChar ('.')
            && extensions.contains (file.getFileExtension().trimCharactersAtStart (".").toLowerCase()))
            inputs.add (file);
    }

    // Directory order is not fixed; sorting makes the results repeatable and decides which file
    // wins a name clash: song.flac comes before song.wav, so song.wav is refused.
    inputs.sort();
    return inputs;
}

std::vector<BatchRenderer::Result> BatchRenderer::run (const juce::File& inputFolder, const juce::File& outputFolder, bool printLines) const
{
    const auto inputs = findInputs (inputFolder, recursive);
    // Full size from the start: the workers hold references into the vector, which must not
    // reallocate.
    std::vector<Result> results ((size_t) inputs.size());
    juce::StringArray outputsSeen;

    for (auto i = 0; i < inputs.size(); ++i)
    {
        auto& result = results[(size_t) i];
        result.input = inputs[i];
        const auto relative = inputs[i].getRelativePathFrom (inputFolder);
        result.output = outputFolder.getChildFile (relative).withFileExtension ("wav");

        // song.flac and song.wav both become song.wav: the second would overwrite the first.
        const auto key = result.output.getFullPathName();

        if (outputsSeen.contains (key))
            result.error = inputs[i].getFullPathName() + ": its render " + key + " has the name of another file's render";

        outputsSeen.add (key);
    }

    std::atomic<size_t> next { 0 };
    std::mutex printing;

    const auto work = [&]
    {
        // The atomic increment gives each index to one worker only. Refused files pass through
        // here too, so that their error gets a line.
        for (auto index = next++; index < results.size(); index = next++)
        {
            auto& result = results[index];

            if (result.error.isEmpty())
            {
                const auto folder = result.output.getParentDirectory();

                if (! folder.isDirectory() && ! folder.createDirectory())
                    result.error = result.output.getFullPathName() + ": cannot create the folder " + folder.getFullPathName();
                else
                    result.succeeded = FileRenderer (settings).renderFile (result.input, result.output, result.summary, result.error);
            }

            if (printLines)
            {
                const std::lock_guard<std::mutex> lock (printing);
                const auto line = result.succeeded ? result.summary.toLine() : "FAILED " + result.error;
                std::printf ("%s\n", line.toRawUTF8());
                std::fflush (stdout);
            }
        }
    };

    std::vector<std::thread> threads;
    // Three files with numThreads 8 give 3, and an empty folder gives 1. The calling thread is one
    // of them, so the loop starts count - 1 threads.
    const auto count = juce::jlimit (1, juce::jmax (1, (int) results.size()), numThreads);

    for (auto t = 1; t < count; ++t)
        threads.emplace_back (work);

    work();

    for (auto& thread : threads)
        thread.join();

    return results;
}
