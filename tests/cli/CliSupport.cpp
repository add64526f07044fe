/*
 * Gives command-line tests a throwaway folder, a way to run the built programs in it, and helpers
 * to write, read and compare WAV files. The public run methods pass a program path to one private
 * method, which redirects the child's output to files, spawns it with its own home folders, polls
 * until it ends or is killed, and reads the files back into a result. Tests write inputs first,
 * take a snapshot if they need one, run a program, then read what it left. Failures are reported
 * through GoogleTest, so these helpers must be called from a running test.
 */
#include "tests/cli/CliSupport.h"

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <limits>

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace corvane::cli
{
namespace
{
    /** posix_spawn's file actions, released on every path. */
    class SpawnActions final
    {
    public:
        SpawnActions() { posix_spawn_file_actions_init (&actions); }
        ~SpawnActions() { posix_spawn_file_actions_destroy (&actions); }

        // This records the open and does not perform it: the file is opened in the child during
        // the spawn. Append mode keeps the file's content, while the default truncates it.
        void redirect (int descriptor, const juce::File& file, bool append = false)
        {
            posix_spawn_file_actions_addopen (&actions, descriptor, file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
        }

        const posix_spawn_file_actions_t* get() const { return &actions; }

    private:
        posix_spawn_file_actions_t actions{};

        JUCE_DECLARE_NON_COPYABLE (SpawnActions)
    };

    /** This process's environment with HOME and XDG_CONFIG_HOME replaced. */
    std::vector<std::string> childEnvironment (const juce::File& home)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            // A search from position 0 that returns 0 is a "starts with" test. The old entries
            // have to go, because with two HOME entries it would be open which one the child
            // reads.
            if (entry.rfind ("HOME=", 0) != 0 && entry.rfind ("XDG_CONFIG_HOME=", 0) != 0)
                env.push_back (entry);
        }
        env.push_back ("HOME=" + home.getFullPathName().toStdString());
        env.push_back ("XDG_CONFIG_HOME=" + home.getChildFile ("config").getFullPathName().toStdString());
        return env;
    }

    // The result borrows the strings' buffers, so the strings must outlive it and stay unchanged
    // until the spawn has returned. The closing null pointer is how posix_spawn finds the end of
    // argv and envp.
    std::vector<char*> pointersTo (std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;
        for (auto& s : strings)
            pointers.push_back (s.data());
        pointers.push_back (nullptr);
        return pointers;
    }
} // namespace

std::string ToolRun::outLine (size_t i) const
{
    const auto lines = juce::StringArray::fromLines (juce::String (out));
    return i < (size_t) lines.size() ? lines[(int) i].toStdString() : std::string();
}

Workspace::Workspace()
    : root (corvane::test::configFolder().getParentDirectory().getNonexistentChildFile ("cli", ""))
    , folder (root.getChildFile ("files"))
    , home (root.getChildFile ("home"))
{
    // Creating a subfolder creates its parents too, so this also brings the root into being. The
    // config folder made next is the one that childEnvironment names as XDG_CONFIG_HOME.
    folder.createDirectory();
    home.getChildFile ("config").createDirectory();
}

Workspace::~Workspace() { root.deleteRecursively(); }

ToolRun Workspace::corvane (const std::vector<std::string>& args) const { return run (CORVANE_TOOL, args); }

ToolRun Workspace::corvaneDemo (const std::vector<std::string>& args) const { return run (CORVANE_DEMO_TOOL, args); }

ToolRun Workspace::corvaneLv2Render (const std::vector<std::string>& args) const { return run (CORVANE_LV2_RENDER, args); }

ToolRun Workspace::corvaneAppendingTo (const juce::File& standardOutput, const std::vector<std::string>& args) const { return run (CORVANE_TOOL, args, &standardOutput); }

ToolRun Workspace::corvaneLv2RenderAppendingTo (const juce::File& standardOutput, const std::vector<std::string>& args) const { return run (CORVANE_LV2_RENDER, args, &standardOutput); }

// The exit code stays -1 when the program cannot be started. The call blocks until the child is
// gone, so the files it wrote are complete on return.
ToolRun Workspace::run (const std::string& program, const std::vector<std::string>& args, const juce::File* appendStandardOutputTo) const
{
    // Output goes to files beside the workspace, not into it, and not through pipes that
    // a chatty child could fill.
    const auto outFile = root.getChildFile ("stdout.txt");
    const auto errFile = root.getChildFile ("stderr.txt");
    // An appending run never opens stdout.txt. If the file of an earlier run stayed, its text
    // would be reported as this run's output; removed, it reads as empty. The error file needs no
    // such step, since each run truncates it.
    outFile.deleteFile();
    SpawnActions actions;
    if (appendStandardOutputTo != nullptr)
        actions.redirect (STDOUT_FILENO, *appendStandardOutputTo, true);
    else
        actions.redirect (STDOUT_FILENO, outFile);
    actions.redirect (STDERR_FILENO, errFile);

    std::vector<std::string> argStrings{ program };
    argStrings.insert (argStrings.end(), args.begin(), args.end());
    auto envStrings = childEnvironment (home);
    auto argv = pointersTo (argStrings);
    auto envp = pointersTo (envStrings);

    ToolRun result;
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so anything but 0 means that there is no child
    // to wait for.
    if (posix_spawn (&pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.data()) != 0)
    {
        ADD_FAILURE() << "cannot start " << program;
        return result;
    }

    // A hang fails its test instead of stopping the whole run.
    int status = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + 1000u * runLimitSeconds;
    // With WNOHANG the call returns 0 while the child still runs. Once it has ended, the call
    // reaps it and fills in the status.
    while (waitpid (pid, &status, WNOHANG) == 0)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
        {
            ::kill (pid, SIGKILL);
            // This wait blocks, which reaps the killed child and sets the status that the exit
            // code below is made from.
            waitpid (pid, &status, 0);
            ADD_FAILURE() << program << " did not end within " << runLimitSeconds << " s and was stopped";
            break;
        }
        juce::Thread::sleep (5);
    }
    // A child ended by a signal is reported as a shell does it: SIGKILL is 9, which gives 137.
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    result.out = outFile.loadFileAsString().toStdString();
    // The bytes are read a second time without decoding, because a WAV would not survive being
    // turned into text.
    outFile.loadFileAsData (result.outBytes);
    result.err = errFile.loadFileAsString().toStdString();
    return result;
}

std::map<juce::String, juce::MemoryBlock> Workspace::snapshot() const
{
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
    {
        juce::MemoryBlock content;
        entry.getFile().loadFileAsData (content);
        // Keys are relative to the folder, so two snapshots compare equal exactly when names and
        // bytes agree. Empty directories do not appear.
        files[entry.getFile().getRelativePathFrom (folder)] = content;
    }
    return files;
}

void writeWav (const juce::File& file, const std::vector<Signal>& channels, double sampleRate, int bitsPerSample)
{
    // JUCE's output stream appends to a file that exists, so an old one has to go first.
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr) << file.getFullPathName();

    juce::WavAudioFormat wav;
    // The writer takes over the stream only on success, so the smart pointer keeps it until the
    // check below has passed.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned) channels.size(), bitsPerSample, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release(); // owned by the writer now

    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back (c.data());
    // The first channel's length is used for every channel, so there must be at least one and none
    // may be shorter.
    ASSERT_TRUE (writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) channels.front().size()));
}

WavContents readWav (const juce::File& file)
{
    WavContents contents;
    juce::WavAudioFormat wav;
    // The last argument has the stream deleted if no reader can be made, so ownership passes on in
    // either case.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "not a WAV file: " << file.getFullPathName();
        return contents;
    }

    const auto length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, length);
    reader->read (&audio, 0, length, 0, true, true);

    contents.sampleRate = reader->sampleRate;
    contents.bitsPerSample = reader->bitsPerSample;
    contents.isFloat = reader->usesFloatingPointData;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        contents.channels.emplace_back (audio.getReadPointer (c), audio.getReadPointer (c) + length);
    return contents;
}

// Two empty signals differ by 0. Infinity for unequal lengths makes any "less than" check in a
// test fail, so such a check covers the length as well.
float maxDifference (const Signal& x, const Signal& y)
{
    if (x.size() != y.size())
        return std::numeric_limits<float>::infinity();

    float largest = 0.0f;
    for (size_t i = 0; i < x.size(); ++i)
        largest = std::max (largest, std::abs (x[i] - y[i]));
    return largest;
}
} // namespace corvane::cli
