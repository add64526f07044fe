// Any bytes as a line of a --settings file, the output of 'corvane align --json' that
// 'corvane render --settings' reads back: the reader refuses it or returns a record, and
// never recurses without end in the framework's JSON parser, whatever the line nests or
// hides in strings of either quote. A record it returns, written as the tool writes it,
// reads back to a line that is written the same again.
#include "tests/fuzz/FuzzSupport.h"
#include "tools/corvane/AlignRecord.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    corvane::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using corvane::fuzz::require;
    // As the tool reads a --settings file: its bytes as lines of text, one at a time.
    juce::StringArray lines;
    if (corvane::splitJsonLines (juce::MemoryBlock (data, size), lines).failed())
        return 0;
    // Parsed on a thread with a host thread's small stack, where deep nesting would show.
    corvane::fuzz::onSmallStack ([&]
                                 {
        for (const auto& line : lines)
        {
            corvane::AlignRecord record;
            if (corvane::fromJsonLine (line, record).failed())
                continue;

            const auto written = corvane::toJsonLine (record);
            corvane::AlignRecord again;
            require (corvane::fromJsonLine (written, again).wasOk(), "a record read from a line was written as a line it refuses");
            require (corvane::toJsonLine (again) == written, "a written line does not read back to itself");
            require (again.ok == record.ok && again.flip == record.flip && again.file == record.file, "a written line reads back to another result");
        } });
    return 0;
}
