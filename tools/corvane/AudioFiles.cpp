/*
 * Reads recordings into memory or as open readers, and writes finished output to files, pipes,
 * devices or standard output. Every input passes the checks of openRecording, and readRecording
 * builds on it to decode the whole file into a buffer. Output goes the other way: checkOutputFile
 * classifies the path after following links, then writeOutputFile either swaps a finished
 * temporary file into place or copies it into a stream. The contents arrive as a callback that
 * fills a file, so a failure while producing them leaves the destination without partial data.
 * Inputs and outputs are compared by device and inode, not by spelling.
 */
#include "tools/corvane/AudioFiles.h"

#include "tools/corvane/SoundFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <limits>
#include <optional>
#include <set>

namespace corvane
{
namespace
{
    // Samples are counted in int; 2^31 per channel is far beyond any recording the tool is
    // for.
    constexpr juce::int64 maxSamples = std::numeric_limits<int>::max();

    // Hands out a reference to a local static, so setProgramNameForWarnings can assign through it
    // and the string exists from its first use on. A name set after a warning was printed affects
    // later warnings only.
    juce::String& programName()
    {
        static juce::String name ("corvane");
        return name;
    }

    /** Warns of a WAV file cut short, once for each file a run opens, however often. */
    void warnIfCutShort (const juce::File& file, const juce::String& displayName, const juce::AudioFormatReader& reader)
    {
        const auto promised = lengthInHeader (reader);
        if (promised <= reader.lengthInSamples)
            return;
        static std::set<juce::String> warned;
        // The set is keyed by full path and lives as long as the process; insert reports false in
        // second when the path was there already, which ends the function silently.
        if (!warned.insert (file.getFullPathName()).second)
            return;
        std::cerr << programName() << ": warning: " << displayName << " is cut short: its header gives " << promised
                  << " samples per channel, the file holds " << reader.lengthInSamples << std::endl;
    }

    // As many links in a row as the system itself follows before it gives up.
    constexpr int maxLinkHops = 40;

    /** The file a path finally names, following symbolic links (also to a file that does
        not exist yet); nothing for a loop of links. */
    std::optional<juce::File> finalTarget (juce::File file)
    {
        // A chain of 40 links still resolves: the last is followed at hops 39. If the result is
        // yet another link at hops 40, the chain counts as a loop. A file that is no link comes
        // back unchanged.
        for (int hops = 0; file.isSymbolicLink(); ++hops)
        {
            if (hops == maxLinkHops)
                return std::nullopt;
            file = file.getLinkedTarget();
        }
        return file;
    }

    // What stands at a path once its links are followed; it decides whether the output is moved
    // into place, copied in or refused.
    enum class Kind
    {
        missing,
        regular,
        folder,
        stream, ///< a pipe or character device: written into, never replaced
        other
    };

    // A failing stat counts as missing whatever its reason, so a path that cannot be looked up is
    // also reported as missing here and its failure is left to the write itself.
    Kind kindOf (const juce::File& file)
    {
        struct stat info
        {
        };
        if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return Kind::missing;
        if (S_ISREG (info.st_mode))
            return Kind::regular;
        if (S_ISDIR (info.st_mode))
            return Kind::folder;
        if (S_ISFIFO (info.st_mode) || S_ISCHR (info.st_mode))
            return Kind::stream;
        return Kind::other;
    }

    // One write call may accept less than it is offered, as a pipe often does: of 1048576 bytes it
    // may take 65536, and the loop goes on with the remaining 983040. On false, some of the bytes
    // may already have gone out.
    bool writeAll (int descriptor, const void* bytes, size_t size)
    {
        const auto* data = static_cast<const char*> (bytes);
        size_t left = size;
        while (left > 0)
        {
            const auto written = ::write (descriptor, data, left);
            // A signal interrupted the call before it wrote anything, so the same bytes are
            // offered again.
            if (written < 0 && errno == EINTR)
                continue;
            // Zero bytes written counts as a failure too; without that the loop could spin forever
            // making no progress.
            if (written <= 0)
                return false;
            data += written;
            left -= static_cast<size_t> (written);
        }
        return true;
    }

    // Shared by the check up front and by the move at the end, so the user reads the same message
    // whenever the existing file is noticed.
    juce::Result existsFailure (const juce::String& displayName) { return juce::Result::fail (displayName + " exists; add --force to replace it"); }

    /** Copies a finished file into a pipe or device, a block at a time. */
    juce::Result copyInto (int descriptor, const juce::File& from, const juce::String& displayName)
    {
        juce::FileInputStream in (from);
        if (in.failedToOpen())
            return juce::Result::fail ("writing " + displayName + " failed");
        juce::MemoryBlock block (1 << 20);
        for (;;)
        {
            // Returns the number of bytes read, 0 at the end of the file; the last block is
            // usually shorter than the buffer, so got and not the block's size is what gets
            // written.
            const auto got = in.read (block.getData(), block.getSize());
            if (got < 0)
                return juce::Result::fail ("writing " + displayName + " failed");
            if (got == 0)
                return juce::Result::ok();
            if (!writeAll (descriptor, block.getData(), static_cast<size_t> (got)))
                return juce::Result::fail ("writing " + displayName + " failed");
        }
    }

    /** A WAV header is completed by seeking back to it, which a pipe cannot do: the file is
        made in the temporary folder and then copied in. */
    juce::Result writeThroughTemporaryFile (int descriptor, const juce::String& displayName, const FileContents& contents)
    {
        const juce::TemporaryFile temporary (".corvane");
        // The contents are complete before the first byte reaches the descriptor, so when they
        // fail the receiver gets nothing. The temporary file is deleted when its object goes out
        // of scope, on either path.
        if (auto r = contents (temporary.getFile()); r.failed())
            return r;
        return copyInto (descriptor, temporary.getFile(), displayName);
    }

    juce::Result writeInto (const juce::File& target, const juce::String& displayName, const FileContents& contents)
    {
        // Opened before the contents are made, so a target without write permission fails before
        // any costly work. There is no O_CREAT, as the target is known to exist, and opening a
        // pipe waits here until something opens it for reading.
        const int descriptor = ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
        if (descriptor < 0)
            return juce::Result::fail ("cannot write " + displayName);
        const auto written = writeThroughTemporaryFile (descriptor, displayName, contents);
        // The descriptor is closed even when the copy failed. Some write errors surface only at
        // close, so its result decides the outcome after a successful copy, while an earlier error
        // takes precedence.
        const bool closed = ::close (descriptor) == 0;
        if (written.failed())
            return written;
        return closed ? juce::Result::ok() : juce::Result::fail ("writing " + displayName + " failed");
    }

    /** Moves a finished file into place unless something exists there by then. */
    juce::Result moveWithoutReplacing (const juce::File& from, const juce::File& to, const juce::String& displayName)
    {
#ifdef RENAME_NOREPLACE
        // The kernel checks and renames in one step, so a file that appears after checkOutputFile
        // looked is still not replaced.
        if (::renameat2 (AT_FDCWD, from.getFullPathName().toRawUTF8(), AT_FDCWD, to.getFullPathName().toRawUTF8(), RENAME_NOREPLACE) == 0)
            return juce::Result::ok();
        if (errno == EEXIST)
            return existsFailure (displayName);
        // These two codes mean that the file system or the kernel lacks this kind of rename, and
        // lead on to the plain move below. Other errors are final.
        if (errno != EINVAL && errno != ENOSYS)
            return juce::Result::fail ("cannot write " + displayName);
#endif
        // No atomic rename without replacing here (some file systems): check once more
        // right before the move.
        if (to.exists())
            return existsFailure (displayName);
        return from.moveFileTo (to) ? juce::Result::ok() : juce::Result::fail ("cannot write " + displayName);
    }

    juce::Result placeFile (const juce::File& target, const juce::String& displayName, const FileContents& contents, bool mayReplace)
    {
        // Made in the target's own folder, which keeps the final move within one file system. If
        // the contents fail, the temporary file is deleted and an existing target stays as it was.
        const juce::TemporaryFile temporary (target);
        if (auto r = contents (temporary.getFile()); r.failed())
            return r;

        if (!mayReplace)
            return moveWithoutReplacing (temporary.getFile(), target, displayName);
        if (!temporary.overwriteTargetFileWithTemporary())
            return juce::Result::fail ("cannot replace " + displayName);
        return juce::Result::ok();
    }
} // namespace

juce::Result openRecording (const juce::File& file, const juce::String& displayName, std::unique_ptr<juce::AudioFormatReader>& into)
{
    // Cleared first, so after a failure the caller holds no reader, not even one from an earlier
    // call.
    into.reset();
    if (!file.existsAsFile())
        return juce::Result::fail (displayName + (file.isDirectory() ? " is a folder, not an audio file" : " does not exist"));

    std::unique_ptr<juce::AudioFormatReader> reader;
    if (auto r = openSoundFile (file, displayName, reader); r.failed())
        return r;

    if (reader->numChannels < 1 || reader->sampleRate <= 0.0)
        return juce::Result::fail (displayName + " has no audio channels or no sample rate");
    if (reader->lengthInSamples < 0)
        return juce::Result::fail (displayName + " is cut short or damaged: its header claims a negative number of samples");
    // This bound is what lets readRecording narrow the length to int.
    if (reader->lengthInSamples > maxSamples)
        return juce::Result::fail (displayName + " is too long to process");
    // The rate decides the latency, the capture and every buffer sized in seconds; a header
    // must not turn them into millions of samples (or none). Written so a NaN fails too.
    if (!(reader->sampleRate >= lowestSampleRate && reader->sampleRate <= highestSampleRate))
        return juce::Result::fail (displayName + " is at " + juce::String::formatted ("%.10g", reader->sampleRate) + " Hz; Corvane takes sample rates from " + juce::String::formatted ("%g to %g", lowestSampleRate, highestSampleRate) + " Hz");

    // Comes after all the refusals, so a file that is turned down gives one error and no warning
    // besides.
    warnIfCutShort (file, displayName, *reader);
    into = std::move (reader);
    return juce::Result::ok();
}

void setProgramNameForWarnings (const juce::String& name) { programName() = name; }

juce::Result readRecording (const juce::File& file, const juce::String& displayName, Recording& into)
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (auto r = openRecording (file, displayName, reader); r.failed())
        return r;

    // An uncompressed file's length is bounded by its size and is allocated at once; a
    // compressed file's is only what its header claims, so the buffer grows with what
    // really decodes.
    constexpr int framesPerRead = 1 << 16;
    const auto length = static_cast<int> (reader->lengthInSamples);
    const auto channels = static_cast<int> (reader->numChannels);
    const bool bounded = lengthIsBoundedByFile (*reader);
    into.sampleRate = reader->sampleRate;
    // A compressed file of 200000 samples starts with room for 65536. The second read needs
    // 131072, so the buffer grows to twice that, 262144, capped at the claimed 200000. An empty
    // file skips the loop and succeeds with no samples.
    into.audio.setSize (channels, bounded ? length : juce::jmin (length, framesPerRead));
    for (int done = 0; done < length;)
    {
        const int n = juce::jmin (framesPerRead, length - done);
        // The doubling is done in 64 bits because it can pass the range of int before the cap
        // applies. The first flag keeps the samples decoded so far.
        if (done + n > into.audio.getNumSamples())
            into.audio.setSize (channels, static_cast<int> (juce::jmin<juce::int64> (length, 2 * static_cast<juce::int64> (done + n))), true, false, false);
        // The pointers are fetched anew in each round, since growing the buffer may have moved its
        // samples.
        std::vector<float*> destination;
        for (int c = 0; c < channels; ++c)
            destination.push_back (into.audio.getWritePointer (c, done));
        if (!reader->read (destination.data(), channels, done, n))
        {
            // Drops what was decoded, so a caller cannot mistake the beginning of a damaged file
            // for the whole recording.
            into.audio.setSize (0, 0);
            return cutShortFailure (displayName, length);
        }
        done += n;
    }
    return juce::Result::ok();
}

juce::Result cutShortFailure (const juce::String& displayName, juce::int64 claimedLength)
{
    return juce::Result::fail (displayName + " is cut short or damaged: its header claims " + juce::String (claimedLength) + " samples per channel, more than the file holds");
}

juce::Result encodeMonoFloatWav (const float* samples, int numSamples, double sampleRate, juce::MemoryBlock& wav)
{
    wav.reset();
    auto stream = std::make_unique<juce::MemoryOutputStream> (wav, false);
    juce::WavAudioFormat format;
    // The writer takes over the stream only when it is created, so the unique_ptr keeps it until
    // then and frees it if the format refuses the rate. At 32 bits the WAV writer stores floats.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, 1, 32, {}, 0));
    if (writer == nullptr)
        return juce::Result::fail ("cannot write a WAV file at " + juce::String (sampleRate) + " Hz");
    stream.release(); // the writer owns the stream now

    if (!writer->writeFromFloatArrays (&samples, 1, numSamples))
        return juce::Result::fail ("encoding the WAV file failed");
    writer.reset(); // completes the header and hands the last bytes to wav
    return juce::Result::ok();
}

// Only looks and creates nothing, so a command can call it before long work; writeOutputFile calls
// it again because the path may have changed since.
juce::Result checkOutputFile (const juce::File& file, const juce::String& displayName, bool mayReplace)
{
    const auto target = finalTarget (file);
    if (!target.has_value())
        return juce::Result::fail (displayName + " is a loop of symbolic links");

    switch (kindOf (*target))
    {
        case Kind::folder:
            return juce::Result::fail (displayName + " is a folder");
        case Kind::other:
            return juce::Result::fail (displayName + " is not a file, a pipe or a character device; audio is not written into it");
        case Kind::regular:
            return mayReplace ? juce::Result::ok() : existsFailure (displayName);
        case Kind::missing:
        case Kind::stream:
            break;
    }
    return juce::Result::ok();
}

juce::Result writeOutputFile (const juce::File& file, const juce::String& displayName, const FileContents& contents, bool mayReplace)
{
    if (auto r = checkOutputFile (file, displayName, mayReplace); r.failed())
        return r;

    // A link stays where it is and keeps pointing at the file it names, which gets the data.
    const auto target = *finalTarget (file);
    // mayReplace plays no part for a stream, as nothing there is replaced.
    if (kindOf (target) == Kind::stream)
        return writeInto (target, displayName, contents);
    return placeFile (target, displayName, contents, mayReplace);
}

juce::Result writeOutputFile (const juce::File& file, const juce::String& displayName, const juce::MemoryBlock& bytes, bool mayReplace)
{
    const auto contents = [&] (const juce::File& into)
    {
        // This stream would append to an existing file, so it relies on being given a fresh
        // temporary one.
        juce::FileOutputStream out (into);
        if (out.failedToOpen())
            return juce::Result::fail ("cannot write " + displayName);
        const bool written = out.write (bytes.getData(), bytes.getSize());
        // The stream buffers, so an error such as a full disk may show in its status only after
        // the flush.
        out.flush();
        return written && out.getStatus().wasOk() ? juce::Result::ok() : juce::Result::fail ("writing " + displayName + " failed");
    };
    return writeOutputFile (file, displayName, contents, mayReplace);
}

juce::Result checkOutputIsNoInput (const juce::File& out, const juce::String& displayName, const std::vector<InputFile>& inputs)
{
    for (const auto& input : inputs)
        if (isSameExistingFile (out, input.file))
            return juce::Result::fail ("refusing to overwrite the input " + input.displayName + " with " + displayName);
    return juce::Result::ok();
}

juce::Result checkStandardOutputIsNoInput (const std::vector<InputFile>& inputs)
{
    struct stat out
    {
    };
    // Without a usable standard output, for instance when it is closed, there is nothing to
    // compare and the check passes.
    if (fstat (STDOUT_FILENO, &out) != 0)
        return juce::Result::ok();

    for (const auto& input : inputs)
    {
        struct stat in
        {
        };
        if (stat (input.file.getFullPathName().toRawUTF8(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            return juce::Result::fail ("refusing to write into the input " + input.displayName + " through standard output");
    }
    return juce::Result::ok();
}

juce::Result checkStandardOutput()
{
    if (::isatty (STDOUT_FILENO))
        return juce::Result::fail ("standard output is a terminal; redirect it to a file or a program, or give -o OUT.wav");
    return juce::Result::ok();
}

juce::Result writeStandardOutput (const FileContents& contents)
{
    // Asked before the contents are made, so a terminal is refused without doing the work.
    if (auto r = checkStandardOutput(); r.failed())
        return r;
    return writeThroughTemporaryFile (STDOUT_FILENO, "standard output", contents);
}

bool isSameExistingFile (const juce::File& a, const juce::File& b)
{
    struct stat sa
    {
    }, sb{};
    // Inode numbers are unique only within one device, so both must agree. If either path does not
    // exist the answer is false, which lets a new output pass checkOutputIsNoInput.
    if (stat (a.getFullPathName().toRawUTF8(), &sa) != 0 || stat (b.getFullPathName().toRawUTF8(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
} // namespace corvane
