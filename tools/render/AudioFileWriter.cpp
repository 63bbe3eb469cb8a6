/*
 * Writes a render to a hidden temporary file and puts it in place of the destination only when
 * complete. create() makes the temporary file and opens libsndfile on its descriptor, write()
 * converts and appends blocks, and commit() closes the file before renaming it. Each way out ends
 * in discard(), which closes, deletes and forgets whatever the writer still holds. The member bits
 * steers the conversion: 0 means float samples pass straight through, other values go through the
 * quantised buffer.
 */
#include "AudioFileWriter.h"

#include "TemporaryFiles.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // The 0 for float32 is a marker, not a size: create() counts 4 bytes for it, write() skips
    // quantising and describe() picks its own text.
    int bitsOf (AudioFileWriter::SampleFormat format) noexcept
    {
        switch (format)
        {
            case AudioFileWriter::SampleFormat::pcm8:
                return 8;
            case AudioFileWriter::SampleFormat::pcm16:
                return 16;
            case AudioFileWriter::SampleFormat::pcm24:
                return 24;
            case AudioFileWriter::SampleFormat::pcm32:
                return 32;
            case AudioFileWriter::SampleFormat::float32:
                return 0;
        }

        return 0;
    }

    // WAV stores 8-bit samples unsigned, hence PCM_U8; libsndfile makes the offset from the signed
    // integers that write() passes.
    int sndfileSubtypeOf (AudioFileWriter::SampleFormat format) noexcept
    {
        switch (format)
        {
            case AudioFileWriter::SampleFormat::pcm8:
                return SF_FORMAT_PCM_U8;
            case AudioFileWriter::SampleFormat::pcm16:
                return SF_FORMAT_PCM_16;
            case AudioFileWriter::SampleFormat::pcm24:
                return SF_FORMAT_PCM_24;
            case AudioFileWriter::SampleFormat::pcm32:
                return SF_FORMAT_PCM_32;
            case AudioFileWriter::SampleFormat::float32:
                return SF_FORMAT_FLOAT;
        }

        return SF_FORMAT_FLOAT;
    }
} // namespace

std::unique_ptr<AudioFileWriter> AudioFileWriter::create (const juce::File& destination,
                                                          int numChannels,
                                                          double sampleRate,
                                                          SampleFormat format,
                                                          int maximumFramesPerWrite,
                                                          juce::int64 expectedFrames,
                                                          juce::String& error)
{
    if (error = checkDestination (destination); error.isNotEmpty())
        return nullptr;

    const auto folder = destination.getParentDirectory();
    std::unique_ptr<AudioFileWriter> writer (new AudioFileWriter());
    writer->destination = destination;
    writer->numChannels = numChannels;
    writer->bits = bitsOf (format);
    // Sized once for the largest block, so write() never allocates; 512 stereo frames need 1024
    // integers.
    writer->quantised.resize ((size_t) maximumFramesPerWrite * (size_t) numChannels);

    // A hidden name in the same folder: the rename at the end then cannot cross file systems.
    writer->temporaryPath = folder.getChildFile ("." + destination.getFileName() + ".XXXXXX").getFullPathName().toStdString();
    // mkstemp replaces the XXXXXX inside the string itself, so from here temporaryPath holds the
    // real name that commit() renames or discard() deletes.
    const auto descriptor = ::mkstemp (writer->temporaryPath.data());

    if (descriptor < 0)
    {
        error = destination.getFullPathName() + ": cannot write in " + folder.getFullPathName() + " (" + juce::String (std::strerror (errno)) + ")";
        return nullptr;
    }

    writer->temporarySlot = TemporaryFiles::remember (writer->temporaryPath.c_str());

    // mkstemp makes the file private; a render gets the permissions of any new file.
    const auto mask = ::umask (0);
    ::umask (mask);
    ::fchmod (descriptor, 0666 & ~mask);

    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = numChannels;
    // Plain WAV, unless the render may outgrow the 4 GB that WAV can hold: then RF64 (which
    // becomes WAV again, in its extensible form, should it stay smaller after all).
    const auto bytesPerSample = bitsOf (format) == 0 ? 4 : bitsOf (format) / 8;
    // The limit is 4294967296 - 1048576 = 4293918720 bytes, which leaves room for the chunks
    // around the samples. Stereo 24-bit takes 6 bytes a frame, so 715653120 frames or more go to
    // RF64, as does an unknown length (-1).
    const auto fitsInWav = expectedFrames >= 0 && expectedFrames * numChannels * bytesPerSample < ((juce::int64) 1 << 32) - (1 << 20);
    info.format = (fitsInWav ? SF_FORMAT_WAV : SF_FORMAT_RF64) | sndfileSubtypeOf (format);

    // SF_TRUE hands the descriptor to libsndfile: sf_close() closes it too, so the writer keeps
    // only the handle.
    writer->handle = sf_open_fd (descriptor, SFM_WRITE, &info, SF_TRUE);

    if (writer->handle == nullptr)
    {
        ::close (descriptor);
        error = destination.getFullPathName() + ": cannot write it (" + juce::String (sf_strerror (nullptr)).trim() + ")";
        return nullptr;
    }

    // No PEAK chunk: it carries a time stamp, and the same render must give the same bytes.
    if (! fitsInWav)
        sf_command (writer->handle, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);

    // Like the downgrade command, this has to come before the first samples are written.
    sf_command (writer->handle, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return writer;
}

// A destination that does not exist passes, as stat() then fails, and so does an existing regular
// file, which commit() will replace.
juce::String AudioFileWriter::checkDestination (const juce::File& destination)
{
    const auto folder = destination.getParentDirectory();

    if (! folder.isDirectory())
        return destination.getFullPathName() + ": " + folder.getFullPathName() + (folder.exists() ? " is not a folder" : " does not exist");

    if (destination.isDirectory())
        return destination.getFullPathName() + ": is a folder";

    // The finished file is renamed onto the destination, which would put a plain file in
    // place of a device or a pipe.
    struct stat status
    {
    };

    if (::stat (destination.getFullPathName().toRawUTF8(), &status) == 0 && ! S_ISREG (status.st_mode))
        return destination.getFullPathName() + ": is not a regular file (a device or a pipe is never replaced)";

    return {};
}

AudioFileWriter::~AudioFileWriter()
{
    discard();
}

// May run more than once, as after commit() and again from the destructor: each resource is marked
// as released when it goes. TemporaryFiles::forget() is therefore also called with slot -1.
void AudioFileWriter::discard() noexcept
{
    if (handle != nullptr)
    {
        sf_close (handle);
        handle = nullptr;
    }

    if (! temporaryPath.empty())
    {
        ::unlink (temporaryPath.c_str());
        temporaryPath.clear();
    }

    TemporaryFiles::forget (temporarySlot);
    temporarySlot = -1;
}

namespace
{
    // At 16 bits fullScale is 32768 and shift 65536, so 0.5 becomes 16384 and then 1073741824,
    // with the sample in the top bits, where sf_writef_int() expects it. 1.0 clips to 32767, as
    // the positive side is one step shorter. NaN is caught first because it has no integer value
    // to convert to.
    int quantiseWithScale (float sample, double fullScale, juce::int64 shift) noexcept
    {
        if (std::isnan (sample))
            return 0;

        const auto scaled = juce::jlimit (-fullScale, fullScale - 1.0, (double) sample * fullScale);
        return (int) ((juce::int64) std::nearbyint (scaled) * shift);
    }
} // namespace

// numBits must be from 1 to 32, or the shift is out of range; the 0 that stands for float is not
// valid here.
int AudioFileWriter::quantise (float sample, int numBits) noexcept
{
    return quantiseWithScale (sample, std::ldexp (1.0, numBits - 1), (juce::int64) 1 << (32 - numBits));
}

bool AudioFileWriter::write (const float* interleaved, int numFrames)
{
    jassert ((size_t) (numFrames * numChannels) <= quantised.size());
    sf_count_t written = 0;

    if (bits == 0)
    {
        written = sf_writef_float (handle, interleaved, numFrames);
    }
    else
    {
        const auto numSamples = numFrames * numChannels;
        // Scale and shift are worked out once per block, by the same formulas as in quantise(),
        // and the two places must stay in step for their results to match.
        const auto fullScale = std::ldexp (1.0, bits - 1);
        const auto shift = (juce::int64) 1 << (32 - bits);

        for (auto i = 0; i < numSamples; ++i)
            quantised[(size_t) i] = quantiseWithScale (interleaved[i], fullScale, shift);

        written = sf_writef_int (handle, quantised.data(), numFrames);
    }

    // Both libsndfile calls count frames, not samples, so a short count means that part of the
    // block was not written.
    if (written != numFrames)
    {
        lastError = destination.getFullPathName() + ": write failed (" + juce::String (sf_strerror (handle)).trim() + ")";
        return false;
    }

    return true;
}

bool AudioFileWriter::commit (juce::String& error)
{
    // Closing completes the header and can itself fail, so it comes before the rename. The handle
    // is cleared at once because discard() would otherwise close it a second time.
    const auto closeResult = sf_close (handle);
    handle = nullptr;

    if (closeResult != 0)
    {
        error = destination.getFullPathName() + ": write failed (" + juce::String (sf_error_number (closeResult)).trim() + ")";
        discard();
        return false;
    }

    if (std::rename (temporaryPath.c_str(), destination.getFullPathName().toRawUTF8()) != 0)
    {
        error = destination.getFullPathName() + ": cannot put the render in place (" + juce::String (std::strerror (errno)) + ")";
        discard();
        return false;
    }

    // After the rename the temporary name no longer exists; with the path cleared, discard() has
    // only the slot left to give back.
    temporaryPath.clear();
    discard();
    return true;
}

AudioFileWriter::SampleFormat AudioFileWriter::formatForInput (int sndfileSubFormat) noexcept
{
    switch (sndfileSubFormat)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return SampleFormat::pcm8;
        case SF_FORMAT_PCM_16:
            return SampleFormat::pcm16;
        case SF_FORMAT_PCM_24:
            return SampleFormat::pcm24;
        case SF_FORMAT_PCM_32:
            return SampleFormat::pcm32;
        default:
            return SampleFormat::float32;
    }
}

juce::String AudioFileWriter::describe (SampleFormat format)
{
    const auto numBits = bitsOf (format);
    return numBits == 0 ? "32-bit float" : juce::String (numBits) + "-bit";
}
