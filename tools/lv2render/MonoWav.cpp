/*
 * Reads mono WAV files into floats and writes floats as 32-bit float WAV, using the standard
 * library alone. Reading loads the whole file, walks its chunks to note the format and where the
 * samples lie, judges both after the walk, then decodes each sample. Writing builds the complete
 * file in memory before opening the target. Both return an empty string on success and a message
 * otherwise.
 */
#include "tools/lv2render/MonoWav.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace corvane::lv2render
{
namespace
{
    constexpr std::uint16_t formatPcm = 1;
    constexpr std::uint16_t formatFloat = 3;
    constexpr std::uint16_t formatExtensible = 0xfffe;

    // Starts from the last byte, the most significant, and shifts the others in below it: bytes
    // 0x34 0x12 give 0x1234. count must not exceed 4, the width of the result.
    std::uint32_t littleEndian (const unsigned char* bytes, int count)
    {
        std::uint32_t value = 0;
        for (int i = count; --i >= 0;)
            value = (value << 8) | bytes[i];
        return value;
    }

    /** One sample at bytes, as a float in -1 ... 1 for integer data. */
    float decode (const unsigned char* bytes, std::uint16_t format, int bits)
    {
        const auto raw = littleEndian (bytes, bits / 8);
        if (format == formatFloat)
        {
            // The bits already form a float, so they are copied as they stand; a cast would
            // convert the integer's value instead.
            float value;
            std::memcpy (&value, &raw, sizeof (value));
            return value;
        }
        // Sign-extend from the top bit the file holds.
        const auto shift = 32 - bits;
        // With 16 bits, raw 0x8000 moves up to 0x80000000 and comes back as -32768 rather than
        // 32768.
        const auto value = static_cast<std::int32_t> (raw << shift) >> shift;
        // For 16 bits the divisor is 32768, so -32768 gives -1 and 32767 just under 1.
        return static_cast<float> (value / std::ldexp (1.0, bits - 1));
    }

    void putLittleEndian (std::vector<unsigned char>& out, std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            out.push_back (static_cast<unsigned char> (value >> (8 * i)));
    }
} // namespace

std::string readMonoWav (const std::string& path, MonoAudio& into)
{
    std::ifstream file (path, std::ios::binary);
    if (!file)
        return "cannot read " + path;
    const std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());

    const auto notWav = path + " is not a WAV file";
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return notWav;

    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    const unsigned char* data = nullptr;
    std::size_t dataSize = 0;

    // Chunks are padded to even sizes.
    for (std::size_t at = 12; at + 8 <= bytes.size();)
    {
        const auto* chunk = bytes.data() + at;
        const std::size_t size = littleEndian (chunk + 4, 4);
        // A chunk can declare more bytes than the file has left. Clamping keeps reads inside the
        // buffer, and a cut-off data chunk still yields the samples present.
        const std::size_t available = std::min (size, bytes.size() - at - 8);

        if (std::memcmp (chunk, "fmt ", 4) == 0 && available >= 16)
        {
            format = static_cast<std::uint16_t> (littleEndian (chunk + 8, 2));
            channels = static_cast<std::uint16_t> (littleEndian (chunk + 10, 2));
            rate = littleEndian (chunk + 12, 4);
            bits = static_cast<std::uint16_t> (littleEndian (chunk + 22, 2));
            // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format GUID.
            if (format == formatExtensible && available >= 40)
                format = static_cast<std::uint16_t> (littleEndian (chunk + 32, 2));
        }
        else if (std::memcmp (chunk, "data", 4) == 0)
        {
            // Points into bytes, which must outlive the decoding below. The walk continues, so fmt
            // may also follow data.
            data = chunk + 8;
            dataSize = available;
        }
        // Steps by the declared size: 5 bytes of content advance by 14, counting header and
        // padding.
        at += 8 + size + (size & 1);
    }

    // rate is still 0 if no usable fmt chunk was found.
    if (data == nullptr || rate == 0)
        return notWav;
    const bool supported = (format == formatFloat && bits == 32) || (format == formatPcm && (bits == 16 || bits == 24 || bits == 32));
    if (!supported)
        return path + " holds samples of a kind this tool does not read (16, 24 or 32-bit integers, or 32-bit floats)";
    if (channels != 1)
        return path + " has " + std::to_string (channels) + " channels; each microphone must be a mono file";

    // The supported depths make this 2, 3 or 4, so the division is never by zero. Leftover bytes
    // are dropped: 7 bytes of 16-bit data give 3 samples.
    const std::size_t frameBytes = bits / 8u;
    const auto length = dataSize / frameBytes;
    if (length == 0)
        return path + " holds no samples";

    into.sampleRate = rate;
    into.samples.resize (length);
    for (std::size_t i = 0; i < length; ++i)
        into.samples[i] = decode (data + i * frameBytes, format, bits);
    return {};
}

std::string writeMonoFloatWav (const std::string& path, const MonoAudio& audio)
{
    const auto dataBytes = static_cast<std::uint32_t> (audio.samples.size() * sizeof (float));
    const auto rate = static_cast<std::uint32_t> (std::lround (audio.sampleRate));

    std::vector<unsigned char> out;
    out.reserve (44 + dataBytes);
    const auto put = [&out] (const char* tag)
    { out.insert (out.end(), tag, tag + 4); };

    put ("RIFF");
    // Leaves out the RIFF tag and this field, 8 of the 44 header bytes: one sample gives 40.
    putLittleEndian (out, 36 + dataBytes, 4);
    put ("WAVE");
    put ("fmt ");
    putLittleEndian (out, 16, 4);
    putLittleEndian (out, formatFloat, 2);
    putLittleEndian (out, 1, 2); // channels
    putLittleEndian (out, rate, 4);
    putLittleEndian (out, rate * 4, 4); // bytes per second
    putLittleEndian (out, 4, 2);        // bytes per frame
    putLittleEndian (out, 32, 2);
    put ("data");
    putLittleEndian (out, dataBytes, 4);
    for (const float sample : audio.samples)
    {
        std::uint32_t raw;
        std::memcpy (&raw, &sample, sizeof (raw));
        putLittleEndian (out, raw, 4);
    }

    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    file.write (reinterpret_cast<const char*> (out.data()), static_cast<std::streamsize> (out.size()));
    // Closing flushes buffered bytes, so the test below also catches a write that fails this late.
    file.close();
    if (!file)
        return "cannot write " + path;
    return {};
}
} // namespace corvane::lv2render
