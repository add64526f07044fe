#pragma once

#include "tools/corvane/SignalKit.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <map>
#include <string>
#include <vector>

namespace corvane::cli
{
using signals::Signal;

/** What one run of a program printed and returned. */
struct ToolRun
{
    int exitCode = -1;
    std::string out, err;
    juce::MemoryBlock outBytes; ///< standard output byte for byte, for a WAV written there

    /** Line i of standard output, without its newline; empty when there is none. */
    std::string outLine (size_t i) const;
};

/** A folder of its own for one test, inside the test run's temporary folder, removed
    when the test ends. Programs run from it get their own HOME and XDG_CONFIG_HOME. */
class Workspace final
{
public:
    Workspace();
    ~Workspace();

    juce::File file (const juce::String& relativePath) const { return folder.getChildFile (relativePath); }
    std::string path (const juce::String& relativePath) const { return file (relativePath).getFullPathName().toStdString(); }

    /** Runs the built corvane (or corvane-demo) with these arguments and waits for it; a
        run that has not ended after runLimitSeconds is killed and fails the test. */
    ToolRun corvane (const std::vector<std::string>& args) const;
    ToolRun corvaneDemo (const std::vector<std::string>& args) const;

    /** Runs the built corvane-lv2-render, which hosts the LV2 bundle through lilv. */
    ToolRun corvaneLv2Render (const std::vector<std::string>& args) const;

    /** The same runs with standard output appended to a file, as after '>> file'. */
    ToolRun corvaneAppendingTo (const juce::File& standardOutput, const std::vector<std::string>& args) const;
    ToolRun corvaneLv2RenderAppendingTo (const juce::File& standardOutput, const std::vector<std::string>& args) const;

    static constexpr int runLimitSeconds = 120;

    /** Every file below the folder with its contents, to show that nothing was written. */
    std::map<juce::String, juce::MemoryBlock> snapshot() const;

private:
    ToolRun run (const std::string& program, const std::vector<std::string>& args, const juce::File* appendStandardOutputTo = nullptr) const;

    juce::File root, folder, home;

    JUCE_DECLARE_NON_COPYABLE (Workspace)
};

/** Writes the channels (equally long) as a WAV file of the given bit depth. */
void writeWav (const juce::File& file, const std::vector<Signal>& channels, double sampleRate, int bitsPerSample = 32);

struct WavContents
{
    std::vector<Signal> channels;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
    bool isFloat = false;
};

WavContents readWav (const juce::File& file);

/** The largest absolute difference; signals of different lengths differ by infinity. */
float maxDifference (const Signal& x, const Signal& y);
} // namespace corvane::cli
