#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::lv2render
{
// The corvane tool's own reading and writing of files, behind an interface free of JUCE,
// so the host's sources see only lilv's and the LV2 headers. Each returns an empty string,
// or one line saying why it failed.

/** The name that the warnings of reading files begin with on standard error. */
void nameProgramInWarnings (const std::string& name);

/** Takes the next samples of the blend. */
using BlockWriter = std::function<std::string (const float* samples, std::uint32_t n)>;

/** Makes the blend, handing it to the writer block by block. */
using MonoRender = std::function<std::string (const BlockWriter& write)>;

/** A mono audio file of any format 'corvane render' reads, read a block at a time as
    'corvane render' reads it: memory does not grow with the file's length. */
class MonoInput final
{
public:
    MonoInput();
    ~MonoInput();

    /** Opens the file, refusing damaged files and files without samples as 'corvane render'
        does, and warning of a WAV cut short as it does. */
    std::string open (const std::string& path);

    double sampleRate() const;
    std::int64_t length() const;

    /** Fills n samples from position; silence past the file's end. */
    std::string read (std::int64_t position, std::uint32_t n, float* into);

private:
    friend std::string writeMonoFile (const std::string&, const MonoInput&, bool, const MonoRender&);

    struct State;
    std::unique_ptr<State> state;
};

/** Whether the blend may go to out: not over one of the inputs, and over an existing file
    only with force; and whether this program may print: not when standard output is one of
    the inputs. */
std::string checkOutput (const std::string& out, const std::vector<std::string>& inputs, bool force);

/** Whether the blend at this rate can go to out in the format its name asks for: a FLAC
    file holds rates up to 655350 Hz. */
std::string checkOutputRate (const std::string& out, double sampleRate);

/** Writes the blend of A, as long as A and at its rate, as 'corvane render' writes it,
    complete or not at all: 24-bit FLAC when the name ends in .flac, a 32-bit float WAV
    otherwise, which keeps A's bext chunk. */
std::string writeMonoFile (const std::string& path, const MonoInput& a, bool force, const MonoRender& render);
} // namespace corvane::lv2render
