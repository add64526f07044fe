#pragma once

// Test helpers around the shared settings file: who opens it, and a second process that
// writes it.

#include <juce_core/juce_core.h>

#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace corvane::test
{
/** Counts the opens of one file, by anyone, through the kernel's file events on its folder:
    a stat is not an open, every read of the contents is. The folder is created if need be
    and must stay for as long as this counts. */
class FileOpenCounter final
{
public:
    explicit FileOpenCounter (const juce::File& file)
        : name (file.getFileName().toStdString())
        , handle (inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
    {
        file.getParentDirectory().createDirectory();
        // Closes too: the kernel merges an event into an identical one still queued, so
        // back-to-back opens alone would count once.
        watching = handle >= 0 && inotify_add_watch (handle, file.getParentDirectory().getFullPathName().toRawUTF8(), IN_OPEN | IN_CLOSE) >= 0;
    }

    ~FileOpenCounter()
    {
        if (handle >= 0)
            close (handle);
    }

    bool isWatching() const noexcept { return watching; }

    /** The opens since the last call. */
    int opens()
    {
        int count = 0;
        alignas (inotify_event) char buffer[4096];
        for (;;)
        {
            const auto n = read (handle, buffer, sizeof (buffer));
            if (n <= 0)
                return count;

            for (ssize_t at = 0; at < n;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
                if ((event->mask & IN_OPEN) != 0 && event->len > 0 && name == event->name)
                    ++count;
                at += static_cast<ssize_t> (sizeof (inotify_event) + event->len);
            }
        }
    }

private:
    const std::string name;
    const int handle;
    bool watching = false;
};

/** Runs the family's settings writer (tests/helpers/SettingsWriter.cpp) in a process of
    its own; its exit status, -1 when it could not run. */
inline int runSettingsWriter (std::vector<std::string> arguments)
{
    std::string program (CORVANE_SETTINGS_WRITER);
    std::vector<char*> argv{ program.data() };
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    pid_t pid = 0;
    if (posix_spawn (&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;

    int status = 0;
    if (waitpid (pid, &status, 0) != pid || !WIFEXITED (status))
        return -1;
    return WEXITSTATUS (status);
}

/** Readers trust what they read only once the file is older than a clock tick of any file
    system (two seconds); a test that counts reads of an unchanged file waits this long
    after its last change. */
inline void letTheFileSettle() { juce::Thread::sleep (2100); }
} // namespace corvane::test
