#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <vector>

namespace corvane
{
/** One audio file in memory. */
struct Recording
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
};

/** The sample rates Corvane runs at, in Hz. */
constexpr double lowestSampleRate = 8000.0;
constexpr double highestSampleRate = 768000.0;

/** Opens an audio file of one of the formats SoundFiles.h reads, with the checks
    readRecording makes. A WAV file cut short is read as far as it goes, with a warning
    on standard error, once per file, that names it and both lengths. */
juce::Result openRecording (const juce::File& file, const juce::String& displayName, std::unique_ptr<juce::AudioFormatReader>& into);

/** The name warnings on standard error begin with, before ": warning: "; "corvane"
    unless set. */
void setProgramNameForWarnings (const juce::String& name);

/** Reads an audio file whole. Refuses a file whose header claims more audio than decodes
    from it, or a sample rate outside lowestSampleRate ... highestSampleRate. The error
    names the file as the user wrote it. */
juce::Result readRecording (const juce::File& file, const juce::String& displayName, Recording& into);

/** What a file that stops decoding before the length its header claims is refused with. */
juce::Result cutShortFailure (const juce::String& displayName, juce::int64 claimedLength);

/** One channel as the bytes of a 32-bit float WAV file. */
juce::Result encodeMonoFloatWav (const float* samples, int numSamples, double sampleRate, juce::MemoryBlock& wav);

/** Whether bytes could go to this path: a symbolic link stands for the file it names, an
    existing file may be replaced only when mayReplace is set, a pipe or a character
    device is written into, and anything else is refused. */
juce::Result checkOutputFile (const juce::File& file, const juce::String& displayName, bool mayReplace);

/** Writes a file's whole contents into the file it is given, which it creates. */
using FileContents = std::function<juce::Result (const juce::File& into)>;

/** Writes the contents to the path as checkOutputFile allows. A file is written as a
    temporary file beside it that takes its place only once complete (and, unless
    mayReplace, only while nothing exists there); a link stays a link. A pipe or a device
    gets a copy of the contents once they are complete, made in the temporary folder. */
juce::Result writeOutputFile (const juce::File& file, const juce::String& displayName, const FileContents& contents, bool mayReplace);

/** Writes the bytes to the path as the other writeOutputFile does. */
juce::Result writeOutputFile (const juce::File& file, const juce::String& displayName, const juce::MemoryBlock& bytes, bool mayReplace);

/** A file a command reads, with its name as the user wrote it. */
struct InputFile
{
    juce::File file;
    juce::String displayName;
};

/** Refuses an output that is one of the inputs, also under another name or through a link. */
juce::Result checkOutputIsNoInput (const juce::File& out, const juce::String& displayName, const std::vector<InputFile>& inputs);

/** Refuses when standard output is one of the inputs (the same device and inode), as after
    '>> A.wav': whatever the command prints would go into a file it reads. */
juce::Result checkStandardOutputIsNoInput (const std::vector<InputFile>& inputs);

/** Whether audio may go to standard output: not when it is a terminal. */
juce::Result checkStandardOutput();

/** Writes the contents to standard output, as checkStandardOutput allows: made in the
    temporary folder, then copied out. */
juce::Result writeStandardOutput (const FileContents& contents);

/** True when both paths exist and name the same file (also through links or other
    spellings of the path). */
bool isSameExistingFile (const juce::File& a, const juce::File& b);
} // namespace corvane
