#include "tools/corvane/SoundFiles.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace corvane
{
namespace
{
    /** The reason libsndfile gives for its last failure, as the end of a sentence. */
    juce::String failureReason (SNDFILE* file)
    {
        const auto reason = juce::String::fromUTF8 (sf_strerror (file)).trim().trimCharactersAtEnd (".");
        return reason.substring (0, 1).toLowerCase() + reason.substring (1);
    }

    bool isReadableFormat (int format)
    {
        switch (format & SF_FORMAT_TYPEMASK)
        {
            case SF_FORMAT_WAV:
            case SF_FORMAT_WAVEX:
            case SF_FORMAT_AIFF:
            case SF_FORMAT_FLAC:
            case SF_FORMAT_W64:
            case SF_FORMAT_RF64:
            case SF_FORMAT_CAF:
                return true;
            case SF_FORMAT_OGG:
                return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS;
            default:
                return false;
        }
    }

    /** The size of a sample as the file stores it; 32 for what is decoded to floats. */
    unsigned int bitsOf (int format)
    {
        switch (format & SF_FORMAT_SUBMASK)
        {
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8:
                return 8;
            case SF_FORMAT_PCM_16:
                return 16;
            case SF_FORMAT_PCM_24:
                return 24;
            case SF_FORMAT_DOUBLE:
                return 64;
            default:
                return 32;
        }
    }

    bool storesPlainSamples (int format)
    {
        if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
            return false;
        switch (format & SF_FORMAT_SUBMASK)
        {
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8:
            case SF_FORMAT_PCM_16:
            case SF_FORMAT_PCM_24:
            case SF_FORMAT_PCM_32:
            case SF_FORMAT_FLOAT:
            case SF_FORMAT_DOUBLE:
                return true;
            default:
                return false;
        }
    }

    juce::String majorFormatName (int format)
    {
        SF_FORMAT_INFO info{};
        info.format = format & SF_FORMAT_TYPEMASK;
        if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) != 0 || info.name == nullptr)
            return "audio file";
        return juce::String::fromUTF8 (info.name);
    }

    struct SoundFileCloser
    {
        void operator() (SNDFILE* file) const noexcept { sf_close (file); }
    };

    using SoundFileHandle = std::unique_ptr<SNDFILE, SoundFileCloser>;

    /** Reads an open libsndfile handle as floats. libsndfile scales integer samples by
        the same powers of two as JUCE's readers (1/128 for 8 bits up to 1/2^31 for 32), so
        every value is the same float. */
    class SoundFileReader final : public juce::AudioFormatReader
    {
    public:
        SoundFileReader (SoundFileHandle handle, const SF_INFO& info, juce::int64 framesInHeader, std::optional<BroadcastInfo> bextChunk)
            : juce::AudioFormatReader (nullptr, majorFormatName (info.format))
            , file (std::move (handle))
            , bext (std::move (bextChunk))
            , uncompressed (storesPlainSamples (info.format))
            , headerLength (juce::jmax (framesInHeader, static_cast<juce::int64> (info.frames)))
            , framesPerRead (juce::jmax (1, maxSamplesPerRead / juce::jmax (1, info.channels)))
        {
            sampleRate = info.samplerate;
            numChannels = static_cast<unsigned int> (info.channels);
            lengthInSamples = info.frames;
            bitsPerSample = bitsOf (info.format);
            usesFloatingPointData = true;
        }

        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile, int numSamples) override
        {
            clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples, lengthInSamples);
            if (numSamples <= 0)
                return true;

            // Reads that follow one another, as the tools' are, never seek: seeking in a
            // compressed file means decoding again from a point before.
            if (startSampleInFile != nextFrame)
            {
                if (sf_seek (file.get(), startSampleInFile, SEEK_SET) != startSampleInFile)
                {
                    nextFrame = -1;
                    return false;
                }
                nextFrame = startSampleInFile;
            }

            const auto channels = static_cast<size_t> (numChannels);
            // A mono file's frames are its samples: they go straight where they belong.
            auto* const direct = channels == 1 && numDestChannels > 0 && destChannels[0] != nullptr ? reinterpret_cast<float*> (destChannels[0]) + startOffsetInDestBuffer : nullptr;
            for (int done = 0; done < numSamples;)
            {
                const int n = juce::jmin (numSamples - done, framesPerRead);
                if (direct == nullptr)
                    interleaved.resize (static_cast<size_t> (n) * channels);
                const auto got = static_cast<int> (sf_readf_float (file.get(), direct != nullptr ? direct + done : interleaved.data(), n));
                nextFrame += got;
                for (int c = 0; c < numDestChannels; ++c)
                {
                    if (destChannels[c] == nullptr)
                        continue;
                    auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + done;
                    if (direct == nullptr)
                        for (int i = 0; i < got; ++i)
                            dest[i] = interleaved[static_cast<size_t> (i) * channels + static_cast<size_t> (c)];
                    if (got < n)
                        std::fill (dest + got, dest + numSamples - done, 0.0f);
                }
                // Less than the header promised: the file ends early or is damaged there.
                if (got < n)
                    return false;
                done += n;
            }
            return true;
        }

        bool isUncompressed() const noexcept { return uncompressed; }
        juce::int64 lengthInHeader() const noexcept { return headerLength; }
        const std::optional<BroadcastInfo>& broadcastInfo() const noexcept { return bext; }

    private:
        // What one call to libsndfile decodes, over all channels.
        static constexpr int maxSamplesPerRead = 65536;

        SoundFileHandle file;
        const std::optional<BroadcastInfo> bext;
        const bool uncompressed;
        const juce::int64 headerLength;
        const int framesPerRead;
        juce::int64 nextFrame = 0;
        std::vector<float> interleaved;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SoundFileReader)
    };

    /** libsndfile's file operations on a block of memory, which grows as it is written. */
    struct MemorySink
    {
        juce::MemoryBlock& bytes;
        sf_count_t length = 0;
        sf_count_t position = 0;

        static MemorySink& of (void* user) { return *static_cast<MemorySink*> (user); }

        static sf_count_t getLength (void* user) { return of (user).length; }

        static sf_count_t seek (sf_count_t offset, int whence, void* user)
        {
            auto& sink = of (user);
            const sf_count_t base = whence == SEEK_CUR ? sink.position : whence == SEEK_END ? sink.length
                                                                                            : 0;
            if (base + offset < 0)
                return -1;
            sink.position = base + offset;
            return sink.position;
        }

        static sf_count_t read (void* data, sf_count_t count, void* user)
        {
            auto& sink = of (user);
            const auto n = juce::jlimit<sf_count_t> (0, count, sink.length - sink.position);
            if (n > 0)
                std::memcpy (data, static_cast<const char*> (sink.bytes.getData()) + sink.position, static_cast<size_t> (n));
            sink.position += n;
            return n;
        }

        static sf_count_t write (const void* data, sf_count_t count, void* user)
        {
            auto& sink = of (user);
            const auto end = sink.position + count;
            if (static_cast<size_t> (end) > sink.bytes.getSize())
                sink.bytes.setSize (juce::jmax (static_cast<size_t> (end), sink.bytes.getSize() * 2), true);
            std::memcpy (static_cast<char*> (sink.bytes.getData()) + sink.position, data, static_cast<size_t> (count));
            sink.position = end;
            sink.length = juce::jmax (sink.length, end);
            return count;
        }

        static sf_count_t tell (void* user) { return of (user).position; }
    };
} // namespace

namespace
{
    /** The frames a WAV file's data chunk promises; libsndfile counts only those the file
        holds. Nothing for other formats, or when the size is the "unknown" of a recorder
        that never finished its file. */
    std::optional<juce::int64> framesPromisedByWav (SNDFILE* file, const SF_INFO& info)
    {
        const auto type = info.format & SF_FORMAT_TYPEMASK;
        if ((type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX) || !storesPlainSamples (info.format) || info.channels < 1)
            return std::nullopt;
        SF_CHUNK_INFO chunk{};
        std::strcpy (chunk.id, "data");
        chunk.id_size = 4;
        auto* const found = sf_get_chunk_iterator (file, &chunk);
        if (found == nullptr || sf_get_chunk_size (found, &chunk) != SF_ERR_NO_ERROR || chunk.datalen == 0xffffffffu)
            return std::nullopt;
        const auto bytesPerFrame = static_cast<juce::int64> (bitsOf (info.format) / 8) * info.channels;
        return static_cast<juce::int64> (chunk.datalen) / bytesPerFrame;
    }

    // The bext chunk with a coding history as long as the chunk's own size field allows
    // in practice; libsndfile copies what fits.
    using LongBroadcastInfo = SF_BROADCAST_INFO_VAR (16 * 1024);

    std::optional<BroadcastInfo> readBroadcastInfo (SNDFILE* file)
    {
        LongBroadcastInfo info{};
        if (sf_command (file, SFC_GET_BROADCAST_INFO, &info, sizeof (info)) != SF_TRUE)
            return std::nullopt;
        BroadcastInfo bext;
        bext.bytes.replaceAll (&info, sizeof (info));
        return bext;
    }

    juce::Result countFrames (SNDFILE* file, SF_INFO& info, const juce::String& displayName)
    {
        constexpr sf_count_t framesPerRead = 8192;
        std::vector<float> block (static_cast<size_t> (framesPerRead) * static_cast<size_t> (juce::jmax (1, info.channels)));
        sf_count_t frames = 0;
        // Beyond this no tool takes the file, and counting further only costs time.
        constexpr sf_count_t enough = sf_count_t (std::numeric_limits<int>::max()) + 1;
        for (sf_count_t got = 0; frames < enough && (got = sf_readf_float (file, block.data(), framesPerRead)) > 0;)
            frames += got;
        if (sf_seek (file, 0, SEEK_SET) != 0)
            return juce::Result::fail (displayName + " cannot be read: " + failureReason (file));
        info.frames = frames;
        return juce::Result::ok();
    }
} // namespace

juce::Result openSoundFile (const juce::File& file, const juce::String& displayName, std::unique_ptr<juce::AudioFormatReader>& into)
{
    into.reset();
    SF_INFO info{};
    SoundFileHandle handle (sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info));
    if (handle == nullptr)
    {
        if (sf_error (nullptr) == SF_ERR_UNRECOGNISED_FORMAT)
            return juce::Result::fail (displayName + " is not a " + readableFormats + " file");
        return juce::Result::fail (displayName + " cannot be read: " + failureReason (nullptr));
    }
    if (!isReadableFormat (info.format))
        return juce::Result::fail (displayName + " is a file of the format " + majorFormatName (info.format) + "; Corvane reads " + readableFormats + " files");

    // A streaming encoder leaves a FLAC file's length out of its header (libsndfile then
    // gives the largest count there is): the frames are counted by decoding to the end.
    if (info.frames == SF_COUNT_MAX)
    {
        if (auto r = countFrames (handle.get(), info, displayName); r.failed())
            return r;
    }

    const auto promised = framesPromisedByWav (handle.get(), info).value_or (info.frames);
    auto bext = readBroadcastInfo (handle.get());
    into = std::make_unique<SoundFileReader> (std::move (handle), info, promised, std::move (bext));
    return juce::Result::ok();
}

juce::uint64 BroadcastInfo::timeReference() const
{
    SF_BROADCAST_INFO info{};
    std::memcpy (&info, bytes.getData(), juce::jmin (bytes.getSize(), sizeof (info)));
    return (static_cast<juce::uint64> (info.time_reference_high) << 32) | info.time_reference_low;
}

std::optional<BroadcastInfo> broadcastInfoOf (const juce::AudioFormatReader& reader)
{
    const auto* soundFile = dynamic_cast<const SoundFileReader*> (&reader);
    return soundFile != nullptr ? soundFile->broadcastInfo() : std::nullopt;
}

juce::int64 lengthInHeader (const juce::AudioFormatReader& reader)
{
    const auto* soundFile = dynamic_cast<const SoundFileReader*> (&reader);
    return soundFile != nullptr ? soundFile->lengthInHeader() : reader.lengthInSamples;
}

bool lengthIsBoundedByFile (const juce::AudioFormatReader& reader)
{
    const auto* soundFile = dynamic_cast<const SoundFileReader*> (&reader);
    return soundFile != nullptr && soundFile->isUncompressed();
}

juce::Result checkFlacSampleRate (double sampleRate)
{
    constexpr double highest = 655350.0; // what the format's frame headers can state
    if (!(sampleRate >= 1.0 && sampleRate <= highest) || std::floor (sampleRate) != sampleRate)
        return juce::Result::fail ("FLAC holds whole sample rates up to " + juce::String::formatted ("%g", highest) + " Hz, not " + juce::String::formatted ("%g", sampleRate) + " Hz; write a WAV file instead");
    return juce::Result::ok();
}

namespace
{
    /** Rounds to 24 bits here, on the scale the reader uses (2^23 is full scale), so a
        sample reads back as the nearest 24-bit value; libsndfile's own conversion scales
        by 2^23 - 1 and does not clip. */
    void toFlacIntegers (const float* samples, int n, int* into)
    {
        constexpr double fullScale = 8388608.0;
        for (int i = 0; i < n; ++i)
        {
            const auto value = std::isfinite (samples[i]) ? std::round (samples[i] * fullScale) : 0.0;
            // libsndfile takes integers at 32 bits and keeps the top 24.
            into[i] = static_cast<int> (juce::jlimit (-fullScale, fullScale - 1.0, value)) * 256;
        }
    }
} // namespace

juce::Result encodeMonoFlac (const float* samples, int numSamples, double sampleRate, juce::MemoryBlock& flac)
{
    flac.reset();
    if (auto r = checkFlacSampleRate (sampleRate); r.failed())
        return r;
    const auto rate = static_cast<int> (sampleRate);

    MemorySink sink{ flac };
    SF_VIRTUAL_IO io{ &MemorySink::getLength, &MemorySink::seek, &MemorySink::read, &MemorySink::write, &MemorySink::tell };
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    SoundFileHandle file (sf_open_virtual (&io, SFM_WRITE, &info, &sink));
    if (file == nullptr)
        return juce::Result::fail ("cannot write a FLAC file: " + failureReason (nullptr));

    constexpr int framesPerWrite = 8192;
    std::vector<int> block (framesPerWrite);
    for (int done = 0; done < numSamples; done += framesPerWrite)
    {
        const int n = juce::jmin (framesPerWrite, numSamples - done);
        toFlacIntegers (samples + done, n, block.data());
        if (sf_writef_int (file.get(), block.data(), n) != n)
            return juce::Result::fail ("encoding the FLAC file failed: " + failureReason (file.get()));
    }
    // Closing writes the stream's summary at its start.
    if (sf_close (file.release()) != 0)
        return juce::Result::fail ("encoding the FLAC file failed");
    flac.setSize (static_cast<size_t> (sink.length));
    return juce::Result::ok();
}
struct MonoFileWriter::Handle
{
    SoundFileHandle file;
};

MonoFileWriter::MonoFileWriter (std::unique_ptr<Handle> h, MonoFileFormat f)
    : handle (std::move (h))
    , format (f)
{
}

MonoFileWriter::~MonoFileWriter() = default;

juce::Result MonoFileWriter::create (const juce::File& file, MonoFileFormat format, double sampleRate, juce::int64 frames, const std::optional<BroadcastInfo>& bext, std::unique_ptr<MonoFileWriter>& into)
{
    into.reset();
    if (format == MonoFileFormat::flac24)
        if (auto r = checkFlacSampleRate (sampleRate); r.failed())
            return r;

    // A RIFF header counts the file's bytes in 32 bits; the header and its chunks take far
    // less than this margin.
    constexpr juce::int64 riffLimit = 0xffffffffLL - 65536;
    const bool large = frames * static_cast<juce::int64> (sizeof (float)) > riffLimit;
    SF_INFO info{};
    info.samplerate = static_cast<int> (std::lround (sampleRate));
    info.channels = 1;
    info.format = format == MonoFileFormat::flac24 ? (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) : ((large ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_FLOAT);
    const auto kind = format == MonoFileFormat::flac24 ? juce::String ("FLAC") : juce::String ("WAV");
    SoundFileHandle handle (sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info));
    if (handle == nullptr)
        return juce::Result::fail ("cannot write a " + kind + " file at " + juce::String (sampleRate) + " Hz: " + failureReason (nullptr));

    if (format == MonoFileFormat::floatWav)
    {
        // The samples as they are: no peak chunk to keep up to date while they stream.
        sf_command (handle.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        if (bext.has_value())
        {
            LongBroadcastInfo chunk{};
            std::memcpy (&chunk, bext->bytes.getData(), juce::jmin (bext->bytes.getSize(), sizeof (chunk)));
            // libsndfile takes the size of what the chunk holds, its coding history's included.
            chunk.coding_history_size = juce::jmin<juce::uint32> (chunk.coding_history_size, sizeof (chunk.coding_history) - 1);
            const auto size = offsetof (LongBroadcastInfo, coding_history) + chunk.coding_history_size;
            if (sf_command (handle.get(), SFC_SET_BROADCAST_INFO, &chunk, static_cast<int> (size)) != SF_TRUE)
                return juce::Result::fail ("cannot write the bext chunk: " + failureReason (handle.get()));
        }
    }
    into.reset (new MonoFileWriter (std::make_unique<Handle> (Handle{ std::move (handle) }), format));
    return juce::Result::ok();
}

juce::Result MonoFileWriter::write (const float* samples, int numSamples)
{
    if (format == MonoFileFormat::floatWav)
    {
        if (sf_writef_float (handle->file.get(), samples, numSamples) != numSamples)
            return juce::Result::fail ("encoding the WAV file failed: " + failureReason (handle->file.get()));
        return juce::Result::ok();
    }
    scaled.resize (juce::jmax (scaled.size(), static_cast<size_t> (numSamples)));
    toFlacIntegers (samples, numSamples, scaled.data());
    if (sf_writef_int (handle->file.get(), scaled.data(), numSamples) != numSamples)
        return juce::Result::fail ("encoding the FLAC file failed: " + failureReason (handle->file.get()));
    return juce::Result::ok();
}

juce::Result MonoFileWriter::finish()
{
    // Closing writes the header's sizes (a FLAC stream's summary) at the file's start.
    if (sf_close (handle->file.release()) != 0)
        return juce::Result::fail (juce::String ("encoding the ") + (format == MonoFileFormat::flac24 ? "FLAC" : "WAV") + " file failed");
    return juce::Result::ok();
}
} // namespace corvane
