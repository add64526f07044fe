/*
 * Makes, alters and reads back sound files for tests, partly through libsndfile and partly byte by
 * byte. Library calls take one vector per channel and interleave it on the way out, and reading
 * splits it again. The hand-built WAV path starts from one 44-byte mono 16-bit header, followed
 * either by real samples or by a hole. Two functions edit finished material: one blanks length
 * fields in a FLAC file on disk, the other inserts a chunk into a WAV held in memory. File
 * functions report failure through their return value.
 */
#include "tests/helpers/TestSoundFiles.h"

#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace corvane::testfiles
{
namespace
{
    // Lowest byte first, whatever the machine's own byte order. Bits above the requested size are
    // dropped, so 0x1234 with size 2 gives 34 12; size must not exceed 4.
    void appendLittleEndian (std::string& bytes, std::uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char> ((value >> (8 * i)) & 0xff);
    }

    // The caller must make sure that four bytes exist from this offset.
    std::uint32_t littleEndianAt (const std::string& bytes, size_t at)
    {
        std::uint32_t value = 0;
        // Goes from the highest byte down. The unsigned cast matters where char is signed: a byte
        // such as 0x80 would otherwise spread ones over the upper bits.
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char> (bytes[at + static_cast<size_t> (i)]);
        return value;
    }

    // Lets unique_ptr close the file on every return path; it isn't called for a null handle, so a
    // failed open needs no special care.
    struct Closer
    {
        void operator() (SNDFILE* file) const noexcept { sf_close (file); }
    };
} // namespace

// Built on the first call and kept, so the reference stays valid. The last value is false for Ogg
// Vorbis alone, the one lossy coding in the list.
const std::vector<Format>& otherFormats()
{
    static const std::vector<Format> formats{
        { "FLAC", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, true },
        { "Ogg Vorbis", "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false },
        { "Wave64", "w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, true },
        { "RF64", "rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, true },
        { "CAF", "caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, true },
    };
    return formats;
}

// The first channel sets the length: a shorter one makes at() throw, and extra samples in a longer
// one are left out.
bool writeSoundFile (const std::string& path, const Channels& channels, int sampleRate, int format)
{
    if (channels.empty())
        return false;
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = static_cast<int> (channels.size());
    info.format = format;
    const std::unique_ptr<SNDFILE, Closer> file (sf_open (path.c_str(), SFM_WRITE, &info));
    if (file == nullptr)
        return false;

    const auto frames = channels.front().size();
    const auto count = channels.size();
    // Integer formats get integers, each sample rounded to the nearest value: libsndfile's
    // own conversion from floats differs between formats by a step now and then.
    const auto sub = format & SF_FORMAT_SUBMASK;
    // Zero stands for every other subformat, Vorbis and float included, and selects the float path
    // below.
    const int bits = sub == SF_FORMAT_PCM_16 ? 16 : sub == SF_FORMAT_PCM_24 ? 24
                                                                            : 0;
    if (bits > 0)
    {
        const double fullScale = std::ldexp (1.0, bits - 1);
        std::vector<int> interleaved (frames * count);
        // libsndfile expects integers that fill the top bits of an int, hence the final scaling.
        // At 24 bits, 0.5 becomes 4194304, then times 256 is 1073741824. The clamp stops 1.0 at
        // 8388607, as 8388608 would overflow once scaled.
        for (size_t i = 0; i < frames; ++i)
            for (size_t c = 0; c < count; ++c)
                interleaved[i * count + c] = static_cast<int> (std::clamp (std::round (channels[c].at (i) * fullScale), -fullScale, fullScale - 1.0)) * (1 << (32 - bits));
        return sf_writef_int (file.get(), interleaved.data(), static_cast<sf_count_t> (frames)) == static_cast<sf_count_t> (frames);
    }

    std::vector<float> interleaved (frames * count);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < count; ++c)
            interleaved[i * count + c] = channels[c].at (i);
    return sf_writef_float (file.get(), interleaved.data(), static_cast<sf_count_t> (frames)) == static_cast<sf_count_t> (frames);
}

bool writeBroadcastWav (const std::string& path, const std::vector<float>& samples, int sampleRate, std::uint64_t timeReference, const std::string& description)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const std::unique_ptr<SNDFILE, Closer> file (sf_open (path.c_str(), SFM_WRITE, &info));
    if (file == nullptr)
        return false;
    SF_BROADCAST_INFO bext{};
    std::snprintf (bext.description, sizeof (bext.description), "%s", description.c_str());
    std::snprintf (bext.originator, sizeof (bext.originator), "%s", "field recorder");
    // The 64-bit position is stored as two halves: 4294967301 gives low 5 and high 1.
    bext.time_reference_low = static_cast<std::uint32_t> (timeReference & 0xffffffffu);
    bext.time_reference_high = static_cast<std::uint32_t> (timeReference >> 32);
    bext.version = 1;
    // Has to come before the samples, because the chunk is stored ahead of the audio data.
    if (sf_command (file.get(), SFC_SET_BROADCAST_INFO, &bext, sizeof (bext)) != SF_TRUE)
        return false;
    const auto frames = static_cast<sf_count_t> (samples.size());
    return sf_writef_float (file.get(), samples.data(), frames) == frames;
}

// Leaves the output untouched when the file can't be opened or carries no broadcast chunk.
bool readBroadcastChunk (const std::string& path, BroadcastChunk& chunk)
{
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, Closer> file (sf_open (path.c_str(), SFM_READ, &info));
    SF_BROADCAST_INFO bext{};
    if (file == nullptr || sf_command (file.get(), SFC_GET_BROADCAST_INFO, &bext, sizeof (bext)) != SF_TRUE)
        return false;
    chunk.timeReference = (static_cast<std::uint64_t> (bext.time_reference_high) << 32) | bext.time_reference_low;
    // A description may fill its whole field with no closing zero, so the length search is bounded
    // by the field.
    chunk.description.assign (bext.description, strnlen (bext.description, sizeof (bext.description)));
    return true;
}

// The libsndfile format bits found in the file, or 0 when it can't be opened.
int formatOf (const std::string& path)
{
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, Closer> file (sf_open (path.c_str(), SFM_READ, &info));
    return file != nullptr ? info.format : 0;
}

// Both outputs are set only after the full read succeeds; a file with no frames gives empty
// channels.
bool readSoundFile (const std::string& path, Channels& channels, int& sampleRate)
{
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, Closer> file (sf_open (path.c_str(), SFM_READ, &info));
    if (file == nullptr || info.channels < 1)
        return false;
    const auto count = static_cast<size_t> (info.channels);
    std::vector<float> interleaved (static_cast<size_t> (info.frames) * count);
    if (sf_readf_float (file.get(), interleaved.data(), info.frames) != info.frames)
        return false;
    channels.assign (count, std::vector<float> (static_cast<size_t> (info.frames)));
    for (size_t i = 0; i < static_cast<size_t> (info.frames); ++i)
        for (size_t c = 0; c < count; ++c)
            channels[c][i] = interleaved[i * count + c];
    sampleRate = info.samplerate;
    return true;
}

std::string plainWavHeader (std::uint32_t dataBytes, int sampleRate)
{
    std::string header = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 of header less 8 is 36, plus the data.
    appendLittleEndian (header, 36u + dataBytes, 4);
    header += "WAVEfmt ";
    appendLittleEndian (header, 16, 4);
    appendLittleEndian (header, 1, 2); // integer samples
    appendLittleEndian (header, 1, 2);
    appendLittleEndian (header, static_cast<std::uint32_t> (sampleRate), 4);
    // Bytes per second: one channel of two-byte samples, so 48000 Hz gives 96000.
    appendLittleEndian (header, static_cast<std::uint32_t> (sampleRate) * 2u, 4);
    appendLittleEndian (header, 2, 2);
    appendLittleEndian (header, 16, 2);
    header += "data";
    appendLittleEndian (header, dataBytes, 4);
    return header;
}

std::string plainWav (const std::vector<float>& samples, int sampleRate)
{
    std::string data;
    // Scaling by 32767 keeps both ends in range. -1.0 becomes -32767, whose low two bytes are
    // written as 01 80.
    for (const auto s : samples)
        appendLittleEndian (data, static_cast<std::uint32_t> (static_cast<std::int16_t> (std::lround (std::clamp (s, -1.0f, 1.0f) * 32767.0f))), 2);
    return plainWavHeader (static_cast<std::uint32_t> (data.size()), sampleRate) + data;
}

// Gives a long silent file without writing its samples. The header's sizes are 32-bit, so 2 *
// frames + 36 must fit in them.
bool writeSparseWav (const std::string& path, std::uint32_t frames, int sampleRate)
{
    const auto header = plainWavHeader (2u * frames, sampleRate);
    const int descriptor = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;
    // Growing the file past what was written leaves a hole that reads as zeros.
    const bool ok = ::write (descriptor, header.data(), header.size()) == static_cast<ssize_t> (header.size())
                    && ::ftruncate (descriptor, static_cast<off_t> (header.size()) + 2 * static_cast<off_t> (frames)) == 0;
    // Close comes first in the condition so that the descriptor is released even when an earlier
    // step failed.
    return ::close (descriptor) == 0 && ok;
}

// Changes only the header in place; the audio frames stay as they were.
bool forgetFlacLength (const std::string& path)
{
    const int descriptor = ::open (path.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    // "fLaC", the block header, then STREAMINFO: the 36-bit total starts in the low four
    // bits of its 14th byte; the 16-byte checksum follows it.
    unsigned char header[42] = {};
    // The low seven bits of byte 4 are the block type, 0 for STREAMINFO; the top bit only marks
    // the last metadata block and is ignored.
    bool ok = ::pread (descriptor, header, sizeof (header), 0) == static_cast<ssize_t> (sizeof (header))
              && std::equal (header, header + 4, "fLaC") && (header[4] & 0x7f) == 0;
    if (ok)
    {
        // Byte 21 is 8 bytes of lead-in plus 13. Its upper four bits belong to the sample size and
        // are kept; bytes 22 to 25 hold the rest of the total, 26 to 41 the checksum.
        header[21] &= 0xf0;
        std::fill (header + 22, header + 42, 0);
        ok = ::pwrite (descriptor, header, sizeof (header), 0) == static_cast<ssize_t> (sizeof (header));
    }
    return ::close (descriptor) == 0 && ok;
}

// Inserts the chunk just before the audio data; without a data chunk the input comes back
// unchanged. The id needs four characters, since a longer one is cut but a shorter one isn't
// padded.
std::string withChunk (const std::string& wav, const std::string& id, const std::string& payload)
{
    size_t at = 12;
    // Starts after the 12 bytes of RIFF, size and WAVE. Each step skips the 8-byte chunk header,
    // the payload and a pad byte if the size is odd: a size of 5 moves on by 14.
    while (at + 8 <= wav.size() && wav.compare (at, 4, "data") != 0)
        at += 8 + littleEndianAt (wav, at + 4) + (littleEndianAt (wav, at + 4) & 1u);
    if (at + 8 > wav.size())
        return wav;

    std::string chunk = id.substr (0, 4);
    // The stored size excludes the pad byte added below, as RIFF requires.
    appendLittleEndian (chunk, static_cast<std::uint32_t> (payload.size()), 4);
    chunk += payload;
    if (payload.size() % 2 != 0)
        chunk += '\0';

    // The RIFF size at offset 4 must be rewritten, since the file has grown by the whole chunk,
    // padding included.
    auto out = wav.substr (0, at) + chunk + wav.substr (at);
    std::string size;
    appendLittleEndian (size, static_cast<std::uint32_t> (out.size() - 8), 4);
    out.replace (4, 4, size);
    return out;
}

// The entity's own value refers back to it, so a parser that expands without a limit never
// finishes.
std::string entityLoopXml() { return R"(<?xml version="1.0"?><!DOCTYPE BWFXML [<!ENTITY on "1&on;">]><BWFXML><PROJECT>&on;</PROJECT></BWFXML>)"; }

std::string entityCycleXml() { return R"(<?xml version="1.0"?><!DOCTYPE BWFXML [<!ENTITY a "&xb;"> <!ENTITY b "&xxxxa;">]><BWFXML><NOTE>&a;</NOTE></BWFXML>)"; }

// The processing instruction comes after a child element and is followed directly by bare text.
std::string latePiXml() { return "<BWFXML><A/><?x?>y</BWFXML>"; }
} // namespace corvane::testfiles
