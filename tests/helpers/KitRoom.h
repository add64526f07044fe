#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <map>
#include <random>
#include <vector>

/** A drum kit in a room, as its microphones record it: real drum samples (Debian's
    hydrogen-drumkits) radiated from points in a rectangular room, reflected by its floor,
    walls and ceiling up to a few orders (image sources), picked up by first-order
    directional microphones. A drum radiates its batter side upwards and its other side,
    inverted and later, downwards, so that a mic under a snare hears the shell carry the
    hit first and the bottom head's bulk afterwards; a kick's front and batter heads face
    opposite ways. The pairs it records come with the physics' own truth: when the direct
    sound of the drum a close mic is on first reaches each mic. Header only: the tests
    that use it are its only users. */
namespace corvane::kitroom
{
using Signal = std::vector<float>;

constexpr double pi = 3.14159265358979323846;
constexpr double speedOfSound = 343.0;

struct Vec
{
    double x = 0.0, y = 0.0, z = 0.0;
};
inline Vec operator- (Vec a, Vec b) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
inline Vec operator+ (Vec a, Vec b) { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
inline Vec operator* (Vec a, double s) { return { a.x * s, a.y * s, a.z * s }; }
inline double dot (Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double length (Vec a) { return std::sqrt (dot (a, a)); }
inline Vec unit (Vec a) { return a * (1.0 / std::max (1e-9, length (a))); }

/** Uniform numbers from the generator's bits alone, the same with every standard library. */
class Random final
{
public:
    explicit Random (std::uint32_t take)
        : engine (take)
    {
    }
    double unit() { return static_cast<double> (engine() >> 8) / 16777216.0; }
    double between (double low, double high) { return low + (high - low) * unit(); }

private:
    std::mt19937 engine;
};

const juce::File drumKits ("/usr/share/hydrogen/data/drumkits");

/** A drum sample, mono, resampled to fs by windowed-sinc interpolation, starting a few
    samples before its first rise and at most maxSeconds long (faded out at the end).
    Empty when the file is missing. Kept for the next call. */
inline const Signal& sample (const juce::String& path, double fs, double maxSeconds = 1.5)
{
    static std::map<std::pair<juce::String, double>, Signal> cache;
    const auto key = std::make_pair (path + "@" + juce::String (maxSeconds), fs);
    if (const auto found = cache.find (key); found != cache.end())
        return found->second;

    auto& out = cache[key];
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (drumKits.getChildFile (path)));
    if (reader == nullptr)
        return out;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    Signal mono ((size_t) buffer.getNumSamples());
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] += buffer.getSample (ch, (int) i) / (float) buffer.getNumChannels();

    float peak = 0.0f;
    for (const auto v : mono)
        peak = std::max (peak, std::abs (v));
    size_t first = 0;
    while (first < mono.size() && std::abs (mono[first]) < 0.01f * peak)
        ++first;
    first = first > 16 ? first - 16 : 0;
    const auto keep = std::min (mono.size() - first, (size_t) (maxSeconds * reader->sampleRate));
    Signal trimmed (mono.begin() + (long) first, mono.begin() + (long) (first + keep));
    for (size_t i = 0; i < 200; ++i)
        trimmed.push_back (0.0f);

    const double ratio = reader->sampleRate / fs;
    out.resize ((size_t) ((double) keep / ratio));
    juce::WindowedSincInterpolator resampler;
    resampler.process (ratio, trimmed.data(), out.data(), (int) out.size());
    const auto fade = out.size() / 10;
    for (size_t i = 0; i < fade; ++i)
        out[out.size() - 1 - i] *= (float) i / (float) fade;
    for (auto& v : out)
        v /= peak;
    return out;
}

/** A second-order filter, in double. */
inline Signal biquad (const Signal& x, double b0, double b1, double b2, double a1, double a2)
{
    Signal out (x.size());
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double y = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = y;
        out[i] = static_cast<float> (y);
    }
    return out;
}

inline Signal lowPass (const Signal& x, double fs, double hz)
{
    const double w = 2.0 * pi * hz / fs, alpha = std::sin (w) / std::sqrt (2.0), a0 = 1.0 + alpha, c = std::cos (w);
    return biquad (x, (1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0);
}

inline Signal highPass (const Signal& x, double fs, double hz)
{
    const double w = 2.0 * pi * hz / fs, alpha = std::sin (w) / std::sqrt (2.0), a0 = 1.0 + alpha, c = std::cos (w);
    return biquad (x, (1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0);
}

/** A mode of a shell or head at hz, excited by x, dying away with the time constant tau. */
inline Signal mode (const Signal& x, double fs, double hz, double tau)
{
    const double r = std::exp (-1.0 / (tau * fs)), w = 2.0 * pi * hz / fs;
    return biquad (x, 1.0 - r, 0.0, 0.0, -2.0 * r * std::cos (w), r * r);
}

/** x + gain y, as long as x. */
inline Signal plus (Signal x, const Signal& y, double gain)
{
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
        x[i] += static_cast<float> (gain * y[i]);
    return x;
}

inline Signal delayed (const Signal& x, size_t samples)
{
    Signal out (x.size() + samples);
    std::copy (x.begin(), x.end(), out.begin() + (long) samples);
    return out;
}

inline double rms (const Signal& x)
{
    double sum = 0.0;
    for (const auto v : x)
        sum += (double) v * v;
    return x.empty() ? 0.0 : std::sqrt (sum / (double) x.size());
}

/** x convolved with h, by transforms. */
inline Signal convolve (const Signal& x, const Signal& h)
{
    const size_t n = x.size() + h.size() - 1;
    int order = 1;
    while (((size_t) 1 << order) < n)
        ++order;
    const size_t size = (size_t) 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> X (2 * size), H (2 * size);
    std::copy (x.begin(), x.end(), X.begin());
    std::copy (h.begin(), h.end(), H.begin());
    fft.performRealOnlyForwardTransform (X.data(), true);
    fft.performRealOnlyForwardTransform (H.data(), true);
    auto* xs = reinterpret_cast<std::complex<float>*> (X.data());
    const auto* hs = reinterpret_cast<const std::complex<float>*> (H.data());
    for (size_t k = 0; k <= size / 2; ++k)
        xs[k] *= hs[k];
    fft.performRealOnlyInverseTransform (X.data());
    return Signal (X.begin(), X.begin() + (long) n);
}

/** A drum or cymbal at a point: what it radiates along its axis (front) and against it
    (back), each direction in between a blend of the two. */
struct Source
{
    Vec at;
    Vec axis{ 0.0, 0.0, 1.0 };
    Signal front, back;
};

/** A first-order microphone: pattern 1 is omni, 0.5 cardioid, 0.37 supercardioid. A mic
    in a kick's port is shielded by the shell from everything but the kick. */
struct Mic
{
    Vec at;
    Vec aim{ 0.0, 0.0, -1.0 };
    double pattern = 0.5;
    bool inKick = false;
};

struct Room
{
    Vec size{ 6.0, 5.0, 3.0 };
    std::array<double, 3> reflect{ 0.7, 0.7, 0.6 }; // walls along x, along y; floor and ceiling
    int order = 3;
};

/** When the direct sound from at first reaches mic, in seconds. */
inline double arrival (Vec at, const Mic& mic) { return length (mic.at - at) / speedOfSound; }

/** What mic records of source in room, as two impulse responses (for the source's front
    and back) applied to its signals. Each path is a windowed sinc at its fractional delay,
    weighed by 1/distance, the surfaces it met and both ends' directions. */
inline Signal record (const Source& source, const Mic& mic, const Room& room, double fs)
{
    const double longest = (length (room.size) * (room.order + 1)) / speedOfSound;
    const auto irLength = (size_t) (longest * fs) + 64;
    Signal front (irLength), back (irLength);
    constexpr int halfTaps = 16;
    const auto place = [&] (Signal& ir, double delay, double gain)
    {
        const auto centre = (long) std::floor (delay);
        for (long n = centre - halfTaps + 1; n <= centre + halfTaps; ++n)
        {
            if (n < 0 || n >= (long) ir.size())
                continue;
            const double t = (double) n - delay, r = t / halfTaps;
            const double window = std::abs (r) < 1.0 ? std::cyl_bessel_i (0.0, 8.0 * std::sqrt (1.0 - r * r)) / std::cyl_bessel_i (0.0, 8.0) : 0.0;
            const double sinc = std::abs (t) < 1e-12 ? 1.0 : std::sin (pi * t) / (pi * t);
            ir[(size_t) n] += static_cast<float> (gain * sinc * window);
        }
    };

    const double src[3] = { source.at.x, source.at.y, source.at.z }, dims[3] = { room.size.x, room.size.y, room.size.z };
    for (int i = -room.order; i <= room.order; ++i)
        for (int j = -room.order; j <= room.order; ++j)
            for (int k = -room.order; k <= room.order; ++k)
            {
                const int index[3] = { i, j, k };
                double image[3], gain = 1.0, mirror[3];
                int reflections = 0;
                for (int d = 0; d < 3; ++d)
                {
                    // Image n along an axis: reflected |n| times, mirrored when n is odd.
                    const int n = index[d];
                    const bool odd = (n & 1) != 0;
                    image[d] = (odd ? -src[d] : src[d]) + 2.0 * dims[d] * std::floor ((n + 1) / 2.0);
                    mirror[d] = odd ? -1.0 : 1.0;
                    gain *= std::pow (room.reflect[(size_t) d], std::abs (n));
                    reflections += std::abs (n);
                }
                if (reflections > room.order)
                    continue;
                const Vec fromImage = mic.at - Vec{ image[0], image[1], image[2] };
                const double distance = std::max (0.02, length (fromImage));
                const Vec arriving = unit (fromImage);
                const Vec leaving{ arriving.x * mirror[0], arriving.y * mirror[1], arriving.z * mirror[2] };
                const double pickup = mic.pattern + (1.0 - mic.pattern) * dot (mic.aim, arriving * -1.0);
                // A head radiates mostly its own way: at 45 degrees off its axis 97 % of a
                // path is that head's sound, sideways half.
                const double c = dot (source.axis, leaving);
                const double towardsFront = (1.0 + c) * (1.0 + c) / ((1.0 + c) * (1.0 + c) + (1.0 - c) * (1.0 - c));
                const double delay = distance / speedOfSound * fs + halfTaps;
                place (front, delay, gain * pickup * towardsFront / distance);
                place (back, delay, gain * pickup * (1.0 - towardsFront) / distance);
            }

    auto out = plus (convolve (source.front, front), convolve (source.back, back), 1.0);
    out.erase (out.begin(), out.begin() + halfTaps);
    return out;
}

/** The drums of one kit, by file. */
struct Kit
{
    const char *kick, *snare, *tom, *floorTom, *hat, *cymbal;
};

inline const std::vector<Kit>& kits()
{
    static const std::vector<Kit> all{
        { "The Black Pearl 1.0/PearlKick-Hard.wav", "The Black Pearl 1.0/PearlSnare-Hard.wav", "The Black Pearl 1.0/PearlTom1-Hard.wav", "The Black Pearl 1.0/PearlTomFloor-Hard.wav", "The Black Pearl 1.0/SabianHatClosed-Med.wav", "The Black Pearl 1.0/SabianCrash-Med.wav" },
        { "BJA_Pacific/BD_01.aiff", "BJA_Pacific/SN_01.aiff", "BJA_Pacific/TM_01.aiff", "BJA_Pacific/TM2_01.aiff", "BJA_Pacific/HH_01.aiff", "BJA_Pacific/RD_01.aiff" },
        { "ForzeeStereo/Kick-3.wav", "ForzeeStereo/Snare-2.wav", "ForzeeStereo/TomHigh-2.wav", "ForzeeStereo/TomLow-2.wav", "ForzeeStereo/HiHatClosed-2.wav", "ForzeeStereo/Crash18-1.wav" },
    };
    return all;
}

enum Instrument
{
    kick,
    snare,
    tom,
    floorTom,
    hat,
    cymbal,
    instruments
};

/** A drum's two sides. A snare's or tom's bottom side is the hit carried by the shell at
    once, inverted and weak, then the bottom head's bulk bulkSeconds later; both ring in
    the shell's mode near ringHz. A kick's batter side is its hit inverted, darker and
    a shell's depth behind its front head. */
inline Source drum (Instrument which, const Signal& hit, Vec at, double fs, Random& random, double bulkSeconds = 0.0)
{
    Source s;
    s.at = at;
    if (which == kick)
    {
        s.axis = { 0.0, 1.0, 0.0 };
        const auto ring = mode (lowPass (hit, fs, 200.0), fs, random.between (50.0, 65.0), 0.08);
        s.front = plus (hit, ring, 0.5 * rms (hit) / std::max (1e-9, rms (ring)));
        s.back = delayed (lowPass (hit, fs, 900.0), (size_t) (random.between (0.9, 1.3) * 0.001 * fs));
        for (auto& v : s.back)
            v = -v;
        return s;
    }
    if (which == hat || which == cymbal)
    {
        s.front = hit;
        s.back = hit;
        return s;
    }
    const double ringHz = which == snare ? random.between (190.0, 230.0) : random.between (90.0, 160.0);
    const auto ring = mode (highPass (hit, fs, 60.0), fs, ringHz, which == snare ? 0.06 : 0.12);
    const double ringGain = rms (hit) / std::max (1e-9, rms (ring));
    s.front = plus (hit, ring, 0.15 * ringGain);
    auto bulk = delayed (lowPass (hit, fs, which == snare ? 6000.0 : 2500.0), (size_t) std::round (bulkSeconds * fs));
    if (which == snare)
    {
        // The wires: noise that follows the bottom head's motion.
        Random noise (static_cast<std::uint32_t> (random.unit() * 1e9));
        Signal wires (bulk.size());
        double envelope = 0.0;
        for (size_t i = 0; i < bulk.size(); ++i)
        {
            envelope = std::max ((double) std::abs (bulk[i]), envelope * std::exp (-1.0 / (0.05 * fs)));
            wires[i] = static_cast<float> (envelope * (2.0 * noise.unit() - 1.0));
        }
        bulk = plus (bulk, highPass (wires, fs, 2000.0), 0.4);
    }
    s.back = plus (plus (bulk, hit, 0.3), ring, 0.5 * ringGain);
    for (auto& v : s.back)
        v = -v;
    return s;
}

/** A beat: when each instrument is hit (in samples) and how hard. */
struct Hit
{
    size_t at;
    float gain;
};
using Beat = std::array<std::vector<Hit>, instruments>;

/** A beat at bpm over seconds: kick on one and three, snare on two and four, eighths on
    the hat, a cymbal on the first of every other bar; with fills, toms on the last
    half-bar. Only the instruments in plays. Timing wanders by a few milliseconds. */
inline Beat beat (double fs, double seconds, double bpm, const std::array<bool, instruments>& plays, bool fills, Random& random)
{
    Beat b;
    const double sixteenth = 60.0 / bpm / 4.0, start = random.between (0.02, 0.15);
    for (int step = 0; start + step * sixteenth < seconds; ++step)
    {
        const int inBar = step % 16;
        const auto add = [&] (Instrument which, double low)
        {
            if (!plays[(size_t) which])
                return;
            const double t = start + step * sixteenth + random.between (-0.003, 0.003);
            b[(size_t) which].push_back ({ (size_t) std::max (0.0, t * fs), static_cast<float> (random.between (low, 1.0)) });
        };
        if (inBar == 0 || inBar == 8 || (inBar == 10 && random.unit() < 0.5))
            add (kick, 0.7);
        if (inBar == 4 || inBar == 12)
            add (snare, 0.7);
        if (step % 2 == 0 && !(fills && inBar >= 8))
            add (hat, 0.5);
        if (inBar == 0 && step % 32 == 0)
            add (cymbal, 0.8);
        if (fills && inBar >= 8 && inBar != 12)
            add (inBar < 12 ? tom : floorTom, 0.6);
    }
    return b;
}

/** The hits of one instrument as mic hears them. */
inline Signal play (const Signal& recorded, const std::vector<Hit>& hits, size_t samples)
{
    Signal out (samples);
    for (const auto& hit : hits)
        for (size_t i = 0; i < recorded.size() && hit.at + i < samples; ++i)
            out[hit.at + i] += hit.gain * recorded[i];
    return out;
}

/** White noise at rms level. */
inline Signal noise (size_t samples, double level, std::uint32_t take)
{
    Random random (take);
    Signal out (samples);
    for (auto& v : out)
        v = static_cast<float> (level * std::sqrt (3.0) * (2.0 * random.unit() - 1.0));
    return out;
}

/** How an answer is judged: right when B's correction puts B's lag (positive: B later)
    within [earliest - tolerance, latest + tolerance] ms with the expected polarity
    (0: either). A pair that must be refused says so. */
struct Truth
{
    bool refuse = false;
    double earliestMs = 0.0, latestMs = 0.0, toleranceMs = 0.25;
    int polarity = 1;
};

struct KitPair
{
    juce::String name;
    double fs = 48000.0;
    Signal a, b;
    Truth truth;
    /** Each instrument playing: when its direct sound reaches B after A, and how loud it is
        in each mic against the drum the pair is judged on. */
    struct Part
    {
        const char* name;
        double lagMs, atADb, atBDb;
    };
    std::vector<Part> parts;
};

enum class Verdict
{
    right,
    refused,
    wrong
};

/** offsetMs is the delay Align puts on B (negative: on A), flip its polarity answer. */
inline Verdict judge (const Truth& truth, bool ok, double offsetMs, bool flip)
{
    if (!ok)
        return truth.refuse ? Verdict::right : Verdict::refused;
    if (truth.refuse)
        return Verdict::wrong;
    const double lag = -offsetMs;
    const bool inTime = lag >= truth.earliestMs - truth.toleranceMs && lag <= truth.latestMs + truth.toleranceMs;
    const bool polarity = truth.polarity == 0 || (truth.polarity < 0) == flip;
    return inTime && polarity ? Verdict::right : Verdict::wrong;
}

/** The kinds of pair a session holds. */
enum class Kind
{
    snareTopBottom,       // snare alone
    snareTopBottomInBeat, // kick, snare, hat
    snareOverheadBeat,    // the full beat
    overheadSnareBeat,    // the same with the overhead as A
    snareOverheadAlone,
    kickOverheadBeat,
    kickOverheadAlone,
    tomOverheadFills,
    snareRoom, // a room mic 2 to 3 m away
    bleedOnly, // kick close mic against snare top: refused
    twoHits,   // one hit of two unrelated drums at one instant: refused
    farRoom,   // a room mic 13.7 ms behind, with the hat's bleed: refused
    kinds
};

inline const char* nameOf (Kind kind)
{
    static const char* names[] = { "snare top against bottom, snare alone", "the same inside a beat (kick, snare, hat)", "snare top against an overhead, full beat", "an overhead against snare top, full beat", "snare top against an overhead, snare alone", "kick close mic against an overhead, full beat", "kick close mic against an overhead, kick alone", "tom against an overhead, fills inside a beat", "snare top against a room mic 2-3 m away", "kick close mic against snare top (bleed only)", "two unrelated single hits at one instant", "room mic 13.7 ms behind, hat bleed" };
    return names[(int) kind];
}

/** One session of kind at fs, from take: the kit, the room, the mics' places and the
    beat all drawn from it. seconds of both mics, cut from the start of the beat. */
inline KitPair session (Kind kind, double fs, std::uint32_t take, double seconds = 3.0)
{
    Random random (take * 2654435761u + (std::uint32_t) kind * 40503u + 7u);
    const auto& kit = kits()[take % kits().size()];
    KitPair pair;
    pair.fs = fs;
    pair.name = juce::String (nameOf (kind)) + ", " + juce::String (fs / 1000.0, 1) + " kHz, take " + juce::String (take);
    const auto samples = (size_t) std::round (seconds * fs);

    Room room;
    room.size = kind == Kind::farRoom ? Vec{ random.between (8.0, 10.0), random.between (7.0, 8.0), random.between (3.2, 4.0) }
                                      : Vec{ random.between (4.5, 7.0), random.between (4.0, 6.0), random.between (2.6, 3.4) };
    room.reflect = { random.between (0.5, 0.8), random.between (0.5, 0.8), random.between (0.6, 0.85) };

    // The kit, seen from the drummer's seat: the snare before him, the kick ahead right of
    // it, the hat left, toms over the kick, the floor tom right, the cymbal up left.
    const Vec snareAt{ random.between (1.8, 2.4), random.between (1.6, 2.2), random.between (0.6, 0.7) };
    Vec at[instruments];
    at[snare] = snareAt;
    at[kick] = snareAt + Vec{ random.between (0.25, 0.35), random.between (0.3, 0.45), -0.4 };
    at[tom] = snareAt + Vec{ random.between (0.2, 0.3), random.between (0.4, 0.5), 0.2 };
    at[floorTom] = snareAt + Vec{ random.between (0.55, 0.7), random.between (-0.1, 0.1), -0.05 };
    at[hat] = snareAt + Vec{ random.between (-0.45, -0.35), random.between (0.05, 0.2), random.between (0.2, 0.3) };
    at[cymbal] = snareAt + Vec{ random.between (-0.5, -0.2), random.between (0.5, 0.7), random.between (0.6, 0.8) };
    const char* files[instruments] = { kit.kick, kit.snare, kit.tom, kit.floorTom, kit.hat, kit.cymbal };
    const double bulkSeconds = random.between (0.0004, 0.0008);

    const auto closeTo = [&] (Instrument which)
    {
        Mic mic;
        mic.pattern = 0.5;
        if (which == kick)
        {
            mic.at = at[kick] + Vec{ 0.0, random.between (0.12, 0.2), 0.0 };
            mic.aim = { 0.0, -1.0, 0.0 };
            mic.inKick = true;
        }
        else
        {
            // Over the rim, a few centimetres above the head, aimed at its middle; a snare
            // mic turns its back to the hat, as engineers set it.
            const double away = random.between (0.04, 0.07), side = random.between (0.08, 0.14);
            Vec from{ -0.6, -1.0, 0.0 };
            if (which == snare)
                from = at[hat] - at[snare];
            from.z = 0.0;
            mic.at = at[which] + unit (from) * side + Vec{ 0.0, 0.0, away };
            mic.aim = unit (at[which] - mic.at);
            mic.pattern = random.between (0.4, 0.5);
        }
        return mic;
    };
    Mic bottom;
    bottom.at = snareAt + Vec{ random.between (-0.08, 0.08), -random.between (0.06, 0.1), -random.between (0.2, 0.26) };
    bottom.aim = unit (snareAt - bottom.at);
    Mic overhead;
    overhead.at = snareAt + Vec{ random.between (-0.3, 0.1), random.between (0.1, 0.4), random.between (0.9, 1.2) };
    overhead.aim = unit (Vec{ snareAt.x + 0.2, snareAt.y + 0.3, snareAt.z } - overhead.at);
    Mic roomMic;
    roomMic.pattern = random.between (0.5, 1.0);
    const double roomDistance = kind == Kind::farRoom ? 0.0 : random.between (2.0, 3.0);
    {
        const double angle = kind == Kind::farRoom ? random.between (0.0, 0.6) : random.between (-0.6, 0.6);
        const Vec direction{ std::sin (angle), std::cos (angle), 0.0 };
        roomMic.at = snareAt + direction * roomDistance;
        roomMic.at.z = random.between (1.0, 1.6);
        if (kind == Kind::farRoom)
        {
            // 13.7 ms further from the snare than its close mic.
            const double target = 0.0137 * speedOfSound + length (closeTo (snare).at - snareAt);
            const double horizontal = std::sqrt (std::max (0.0, target * target - std::pow (roomMic.at.z - snareAt.z, 2.0)));
            roomMic.at.x = snareAt.x + direction.x * horizontal;
            roomMic.at.y = snareAt.y + direction.y * horizontal;
        }
        roomMic.aim = unit (snareAt - roomMic.at);
    }

    std::array<bool, instruments> plays{};
    Instrument subject = snare;
    Mic micA, micB;
    bool fills = false;
    switch (kind)
    {
        case Kind::snareTopBottom:
            plays[snare] = true;
            micA = closeTo (snare);
            micB = bottom;
            break;
        case Kind::snareTopBottomInBeat:
            plays = { true, true, false, false, true, false };
            micA = closeTo (snare);
            micB = bottom;
            break;
        case Kind::snareOverheadBeat:
        case Kind::overheadSnareBeat:
            plays = { true, true, false, false, true, true };
            micA = closeTo (snare);
            micB = overhead;
            break;
        case Kind::snareOverheadAlone:
            plays[snare] = true;
            micA = closeTo (snare);
            micB = overhead;
            break;
        case Kind::kickOverheadBeat:
            plays = { true, true, false, false, true, true };
            subject = kick;
            micA = closeTo (kick);
            micB = overhead;
            break;
        case Kind::kickOverheadAlone:
            plays[kick] = true;
            subject = kick;
            micA = closeTo (kick);
            micB = overhead;
            break;
        case Kind::tomOverheadFills:
            plays = { true, true, true, true, true, true };
            fills = true;
            subject = random.unit() < 0.5 ? tom : floorTom;
            micA = closeTo (subject);
            micB = overhead;
            break;
        case Kind::snareRoom:
            plays = { true, true, false, false, true, random.unit() < 0.5 };
            micA = closeTo (snare);
            micB = roomMic;
            break;
        case Kind::bleedOnly:
            plays = { true, true, false, false, true, false };
            micA = closeTo (kick);
            micB = closeTo (snare);
            break;
        case Kind::farRoom:
            plays = { false, true, false, false, true, false };
            micA = closeTo (snare);
            micB = roomMic;
            break;
        case Kind::twoHits:
        case Kind::kinds:
            break;
    }

    Signal a (samples), b (samples);
    if (kind == Kind::twoHits)
    {
        // Two drums of two kits, each hit once at the same instant, each in its own room.
        const auto& other = kits()[(take + 1) % kits().size()];
        const Instrument first = random.unit() < 0.5 ? snare : tom, second = random.unit() < 0.5 ? kick : floorTom;
        const char* firstFiles[instruments] = { kit.kick, kit.snare, kit.tom, kit.floorTom, kit.hat, kit.cymbal };
        const char* secondFiles[instruments] = { other.kick, other.snare, other.tom, other.floorTom, other.hat, other.cymbal };
        const std::vector<Hit> once{ { (size_t) (random.between (0.2, 1.5) * fs), 1.0f } };
        const auto one = drum (first, sample (firstFiles[first], fs), at[first], fs, random, bulkSeconds);
        const auto two = drum (second, sample (secondFiles[second], fs), at[second], fs, random, bulkSeconds);
        a = play (record (one, closeTo (first), room, fs), once, samples);
        Room elsewhere = room;
        elsewhere.size = elsewhere.size + Vec{ 1.0, 0.7, 0.2 };
        b = play (record (two, closeTo (second), elsewhere, fs), once, samples);
        pair.truth.refuse = true;
    }
    else
    {
        const double bpm = random.between (90.0, 140.0);
        const auto hits = beat (fs, seconds, bpm, plays, fills, random);
        // Levels as a kit is played and tuned: the overhead hears the cymbals and hat 10
        // to 20 dB above the drum it is judged on.
        std::array<double, instruments> level{};
        std::array<Signal, instruments> atA, atB, atOverhead;
        for (int i = 0; i < instruments; ++i)
        {
            if (!plays[(size_t) i])
                continue;
            const auto source = drum ((Instrument) i, sample (files[i], fs, i == cymbal ? 2.5 : 1.5), at[i], fs, random, bulkSeconds);
            atA[(size_t) i] = play (record (source, micA, room, fs), hits[(size_t) i], samples);
            atB[(size_t) i] = play (record (source, micB, room, fs), hits[(size_t) i], samples);
            atOverhead[(size_t) i] = play (record (source, overhead, room, fs), hits[(size_t) i], samples);
            level[(size_t) i] = 1.0;
        }
        const double drumAtOverhead = rms (atOverhead[(size_t) subject]);
        const double above = std::pow (10.0, random.between (10.0, 20.0) / 20.0);
        for (const auto metal : { hat, cymbal })
            if (plays[(size_t) metal] && rms (atOverhead[(size_t) metal]) > 0.0)
                level[(size_t) metal] = above * drumAtOverhead / rms (atOverhead[(size_t) metal]) * (metal == hat ? 0.5 : 1.0);
        for (const auto other : { kick, snare, tom, floorTom })
            if (plays[(size_t) other] && other != subject && rms (atOverhead[(size_t) other]) > 0.0)
                level[(size_t) other] = random.between (0.5, 1.5) * drumAtOverhead / rms (atOverhead[(size_t) other]);
        const double shield = 0.1; // 20 dB
        for (int i = 0; i < instruments; ++i)
            if (plays[(size_t) i])
            {
                a = plus (a, atA[(size_t) i], level[(size_t) i] * (micA.inKick && i != kick ? shield : 1.0));
                b = plus (b, atB[(size_t) i], level[(size_t) i] * (micB.inKick && i != kick ? shield : 1.0));
            }

        const char* names[instruments] = { "kick", "snare", "tom", "floor tom", "hat", "cymbal" };
        const auto db = [&] (const std::array<Signal, instruments>& heard, int i, const Mic& mic)
        {
            const auto shielded = [&] (int which)
            { return level[(size_t) which] * (mic.inKick && which != kick ? shield : 1.0); };
            return 20.0 * std::log10 ((rms (heard[(size_t) i]) * shielded (i) + 1e-12) / (rms (heard[(size_t) subject]) * shielded (subject) + 1e-12));
        };
        for (int i = 0; i < instruments; ++i)
            if (plays[(size_t) i])
                pair.parts.push_back ({ names[i], (arrival (at[i], micB) - arrival (at[i], micA)) * 1000.0, db (atA, i, micA), db (atB, i, micB) });
        const double lagMs = (arrival (at[subject], micB) - arrival (at[subject], micA)) * 1000.0;
        auto& truth = pair.truth;
        truth.earliestMs = truth.latestMs = lagMs;
        switch (kind)
        {
            case Kind::snareTopBottom:
            case Kind::snareTopBottomInBeat:
                truth.latestMs = lagMs + bulkSeconds * 1000.0;
                truth.polarity = -1;
                break;
            case Kind::kickOverheadBeat:
            case Kind::kickOverheadAlone:
                truth.toleranceMs = 1.0;
                truth.polarity = 0;
                break;
            case Kind::snareRoom:
                truth.polarity = 0;
                break;
            case Kind::bleedOnly:
            case Kind::farRoom:
                truth.refuse = true;
                break;
            default:
                break;
        }
    }

    // Each mic's own noise, 70 dB under it, and its level: B anywhere from 20 dB under A
    // to 6 dB over it.
    const double gainB = std::pow (10.0, random.between (-20.0, 6.0) / 20.0) * rms (a) / std::max (1e-12, rms (b));
    a = plus (a, noise (samples, rms (a) * std::pow (10.0, -70.0 / 20.0), take * 3u + 1u), 1.0);
    b = plus (b, noise (samples, rms (b) * std::pow (10.0, -70.0 / 20.0), take * 3u + 2u), 1.0);
    float peak = 0.0f;
    for (auto& v : b)
        peak = std::max (peak, std::abs (v *= static_cast<float> (gainB)));
    for (const auto v : a)
        peak = std::max (peak, std::abs (v));
    for (auto* x : { &a, &b })
        for (auto& v : *x)
            v *= 0.5f / peak;

    if (kind == Kind::overheadSnareBeat)
    {
        std::swap (a, b);
        const double earliest = pair.truth.earliestMs;
        pair.truth.earliestMs = -pair.truth.latestMs;
        pair.truth.latestMs = -earliest;
        for (auto& part : pair.parts)
        {
            part.lagMs = -part.lagMs;
            std::swap (part.atADb, part.atBDb);
        }
    }
    pair.a = std::move (a);
    pair.b = std::move (b);
    return pair;
}
} // namespace corvane::kitroom
