#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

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
} // namespace corvane
