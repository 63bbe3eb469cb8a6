/*
 * Opens sound files with libsndfile and hands out their samples as interleaved floats. A reader
 * exists only once open() has a working handle, so read() needs no null check, and the destructor
 * closes what open() acquired. Each read() continues where the last one stopped and leaves the
 * reason for a failure in lastError.
 */
#include "AudioFileReader.h"

#include <sndfile.h>

std::unique_ptr<AudioFileReader> AudioFileReader::open (const juce::File& file, juce::String& error)
{
    if (! file.exists())
    {
        error = file.getFullPathName() + ": no such file";
        return nullptr;
    }

    if (file.isDirectory())
    {
        error = file.getFullPathName() + ": is a folder, not an audio file";
        return nullptr;
    }

    SF_INFO info {};
    auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

    if (handle == nullptr)
    {
        const auto reason = juce::String (sf_strerror (nullptr));
        error = file.getFullPathName() + ": cannot read it as audio (" + reason.trim() + ")";
        return nullptr;
    }

    std::unique_ptr<AudioFileReader> reader (new AudioFileReader());
    reader->handle = handle;
    reader->numChannels = info.channels;
    reader->sampleRate = (double) info.samplerate;
    reader->lengthInFrames = (juce::int64) info.frames;
    // One integer packs container and encoding: SF_FORMAT_WAV | SF_FORMAT_PCM_16 is 0x010002,
    // which the masks split into 0x010000 and 0x0002.
    reader->majorFormat = info.format & SF_FORMAT_TYPEMASK;
    reader->subFormat = info.format & SF_FORMAT_SUBMASK;

    // Integers read as floats at full scale 1.0; floats pass as they are, overs included.
    sf_command (handle, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    return reader;
}

AudioFileReader::~AudioFileReader()
{
    if (handle != nullptr)
        sf_close (handle);
}

int AudioFileReader::read (float* interleaved, int numFrames)
{
    const auto framesRead = sf_readf_float (handle, interleaved, numFrames);

    // A short count alone could just mean the end of the file, so the handle's error state decides
    // between a count (0 at the end) and -1.
    if (sf_error (handle) != SF_ERR_NO_ERROR)
    {
        lastError = juce::String (sf_strerror (handle)).trim();
        return -1;
    }

    return (int) framesRead;
}

juce::String AudioFileReader::describeFormat() const
{
    SF_FORMAT_INFO major { majorFormat, nullptr, nullptr };
    SF_FORMAT_INFO sub { subFormat, nullptr, nullptr };
    sf_command (nullptr, SFC_GET_FORMAT_INFO, &major, sizeof (major));
    sf_command (nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof (sub));

    return juce::String (major.name != nullptr ? major.name : "unknown format")
           + ", " + juce::String (sub.name != nullptr ? sub.name : "unknown encoding");
}
