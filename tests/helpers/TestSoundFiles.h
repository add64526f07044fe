#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Audio files the tests and the fuzzer's starting inputs are made of: the formats that only
// libsndfile writes here, and WAV files carrying hostile metadata. Free of JUCE, so the
// starting-input writer links nothing but libsndfile.
namespace corvane::testfiles
{
using Channels = std::vector<std::vector<float>>;

/** The formats beside WAV that the tools read, with libsndfile's format code and a file
    name extension. Lossless ones hold 24-bit samples; Ogg holds Vorbis. */
struct Format
{
    const char* name;
    const char* extension;
    int code;
    bool lossless;
};

const std::vector<Format>& otherFormats();

/** Writes equally long channels in libsndfile's format code; false when it cannot. */
bool writeSoundFile (const std::string& path, const Channels& channels, int sampleRate, int format);

/** Writes a mono 32-bit float broadcast WAV, whose bext chunk gives this description and
    time reference (samples since midnight), through libsndfile's broadcast-info interface;
    false when it cannot. */
bool writeBroadcastWav (const std::string& path, const std::vector<float>& samples, int sampleRate, std::uint64_t timeReference, const std::string& description);

/** What libsndfile reads of a file's bext chunk. */
struct BroadcastChunk
{
    std::uint64_t timeReference = 0;
    std::string description;
};

/** A file's bext chunk, through libsndfile's broadcast-info interface; false when the file
    cannot be opened or has none. */
bool readBroadcastChunk (const std::string& path, BroadcastChunk& chunk);

/** libsndfile's format code of a file (container and encoding); 0 when it cannot open it. */
int formatOf (const std::string& path);

/** Reads a file through libsndfile as floats; false when it cannot. */
bool readSoundFile (const std::string& path, Channels& channels, int& sampleRate);

/** A mono 16-bit WAV of these samples, made byte by byte. */
std::string plainWav (const std::vector<float>& samples, int sampleRate);

/** The header of a mono 16-bit WAV whose data chunk claims this many bytes; the samples
    would follow it. */
std::string plainWavHeader (std::uint32_t dataBytes, int sampleRate);

/** A mono 16-bit WAV whose header claims this many frames of silence, written as a sparse
    file: its apparent size is the whole file, its cost on disk a few kilobytes. False when
    the file system cannot make it. */
bool writeSparseWav (const std::string& path, std::uint32_t frames, int sampleRate);

/** Leaves a FLAC file's header as a streaming encoder leaves it: the total of samples and
    the checksum of the audio unknown (zero). False when it is no FLAC file. */
bool forgetFlacLength (const std::string& path);

/** The WAV with one more chunk right before its "data" chunk. */
std::string withChunk (const std::string& wav, const std::string& id, const std::string& payload);

/** XML whose document type declares an entity that refers to itself. */
std::string entityLoopXml();

/** XML whose document type declares two entities that refer to each other. */
std::string entityCycleXml();

/** XML with a processing instruction after the root's first child. */
std::string latePiXml();
} // namespace corvane::testfiles
