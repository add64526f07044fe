#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>
#include <vector>

namespace corvane
{
/** The file formats the tools read, as a user would list them. */
constexpr const char* readableFormats = "WAV, AIFF, FLAC, Ogg Vorbis, Wave64, RF64 or CAF";

/** Opens an audio file through libsndfile, which reads the audio and the few header fields
    it needs and interprets no metadata chunk as text or XML. The reader gives floats, the
    same values JUCE's own readers give for the WAV and AIFF files both can read; it fails
    a read that reaches past what the file really holds. A file whose header leaves its
    length unknown (a FLAC file from a streaming encoder) is decoded once to count its
    frames. Fails, with the reason, for a file libsndfile cannot open or of a format not
    listed in readableFormats. */
juce::Result openSoundFile (const juce::File& file, const juce::String& displayName, std::unique_ptr<juce::AudioFormatReader>& into);

/** The length a WAV file's header gives, in frames, which may be more than the file holds
    and the reader reads (its lengthInSamples); for other files, the reader's length. */
juce::int64 lengthInHeader (const juce::AudioFormatReader& reader);

/** Whether the reader's length is bounded by the file's size (uncompressed samples), so a
    buffer of that length may be allocated before reading. A compressed file's length is
    only what its header says until it has been decoded. */
bool lengthIsBoundedByFile (const juce::AudioFormatReader& reader);

/** Refuses a sample rate that a FLAC file cannot hold: above 655350 Hz, or not whole. */
juce::Result checkFlacSampleRate (double sampleRate);

/** One channel as the bytes of a 24-bit FLAC file; samples beyond full scale are clipped. */
juce::Result encodeMonoFlac (const float* samples, int numSamples, double sampleRate, juce::MemoryBlock& flac);

/** A broadcast WAV's bext chunk, as libsndfile's broadcast-info interface gives it and
    takes it back; the bytes are its SF_BROADCAST_INFO. */
struct BroadcastInfo
{
    juce::MemoryBlock bytes;

    /** The file's first sample, in samples since midnight at the file's rate. */
    juce::uint64 timeReference() const;
};

/** The bext chunk of a file that openSoundFile opened; nothing for a file without one. */
std::optional<BroadcastInfo> broadcastInfoOf (const juce::AudioFormatReader& reader);

/** What a MonoFileWriter writes. */
enum class MonoFileFormat
{
    floatWav, ///< 32-bit float WAV, RF64 when the file would pass 4 GiB; keeps a bext chunk
    flac24    ///< 24-bit FLAC, samples beyond full scale clipped; holds no bext chunk
};

/** Writes one channel into a file block by block, so that nothing but a block is held. */
class MonoFileWriter final
{
public:
    /** Creates the file for frames samples at this rate; a WAV carries the bext chunk when
        one is given, with its time reference unchanged. */
    static juce::Result create (const juce::File& file, MonoFileFormat format, double sampleRate, juce::int64 frames, const std::optional<BroadcastInfo>& bext, std::unique_ptr<MonoFileWriter>& into);

    ~MonoFileWriter();

    juce::Result write (const float* samples, int numSamples);

    /** Completes the header; the file is whole only once this succeeded. */
    juce::Result finish();

private:
    struct Handle;
    MonoFileWriter (std::unique_ptr<Handle>, MonoFileFormat);

    std::unique_ptr<Handle> handle;
    const MonoFileFormat format;
    std::vector<int> scaled;
};
} // namespace corvane
