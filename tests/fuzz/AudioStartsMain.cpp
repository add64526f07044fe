// Writes the audio fuzzer's starting inputs that are not kept in the repository: a tiny
// file in each format that only libsndfile writes here, mono and stereo, and WAV files
// whose iXML or axml chunk holds XML that a parser can be made to recurse or loop on.
// Usage: corvane_audio_starts FOLDER
#include "tests/helpers/TestSoundFiles.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace
{
bool writeBytes (const std::string& path, const std::string& bytes)
{
    std::ofstream out (path, std::ios::binary);
    out.write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
    return static_cast<bool> (out);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: corvane_audio_starts FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    namespace testfiles = corvane::testfiles;

    // A few milliseconds of a decaying tone: short enough for the fuzzer's length limit.
    constexpr int rate = 16000;
    std::vector<float> tone (96), other (96);
    for (size_t i = 0; i < tone.size(); ++i)
    {
        tone[i] = 0.5f * std::exp (-0.03f * static_cast<float> (i)) * std::sin (0.7f * static_cast<float> (i));
        other[i] = -0.5f * tone[i];
    }

    bool ok = true;
    for (const auto& format : testfiles::otherFormats())
    {
        ok = testfiles::writeSoundFile (folder + "/mono." + format.extension, { tone }, rate, format.code) && ok;
        ok = testfiles::writeSoundFile (folder + "/stereo." + format.extension, { tone, other }, rate, format.code) && ok;
    }

    const auto wav = testfiles::plainWav (tone, rate);
    ok = writeBytes (folder + "/ixml-entity-loop.wav", testfiles::withChunk (wav, "iXML", testfiles::entityLoopXml())) && ok;
    ok = writeBytes (folder + "/ixml-entity-cycle.wav", testfiles::withChunk (wav, "iXML", testfiles::entityCycleXml())) && ok;
    ok = writeBytes (folder + "/ixml-late-pi.wav", testfiles::withChunk (wav, "iXML", testfiles::latePiXml())) && ok;
    ok = writeBytes (folder + "/axml-entity-loop.wav", testfiles::withChunk (wav, "axml", testfiles::entityLoopXml())) && ok;
    if (!ok)
        std::fprintf (stderr, "corvane_audio_starts: writing into %s failed\n", folder.c_str());
    return ok ? 0 : 1;
}
