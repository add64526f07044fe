#pragma once

#include <string>
#include <vector>

namespace corvane::lv2render
{
/** One channel of audio and its rate. */
struct MonoAudio
{
    std::vector<float> samples;
    double sampleRate = 0.0;
};

// The corvane tool's own reading and writing of files, behind an interface free of JUCE,
// so the host's sources see only lilv's and the LV2 headers. Each returns an empty string,
// or one line saying why it failed.

/** The name that the warnings of reading files begin with on standard error. */
void nameProgramInWarnings (const std::string& name);

/** Reads a mono audio file whole, of any format 'corvane render' reads, refusing damaged
    files and files without samples as it does, and warning of a WAV cut short as it does. */
std::string readMonoFile (const std::string& path, MonoAudio& into);

/** Whether this machine's memory holds what a render of these files holds. */
std::string checkFitsInMemory (const std::vector<std::string>& inputs);

/** Whether the blend may go to out: not over one of the inputs, and over an existing file
    only with force; and whether this program may print: not when standard output is one of
    the inputs. */
std::string checkOutput (const std::string& out, const std::vector<std::string>& inputs, bool force);

/** Whether the blend at this rate can go to out in the format its name asks for: a FLAC
    file holds rates up to 655350 Hz. */
std::string checkOutputRate (const std::string& out, double sampleRate);

/** Writes a mono file as 'corvane render' writes it, complete or not at all: 24-bit FLAC
    when the name ends in .flac, a 32-bit float WAV otherwise. */
std::string writeMonoFile (const std::string& path, const MonoAudio& audio, bool force);
} // namespace corvane::lv2render
