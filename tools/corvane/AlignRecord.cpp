#include "tools/corvane/AlignRecord.h"

#include "family/XmlGuard.h"
#include "plugin/AlignAnalysis.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace corvane
{
namespace
{
    // The offset sits on the parameter's 0.01 ms grid; keep a rounding residue from
    // printing "-0.00".
    juce::String offsetText (float offsetMs) { return juce::String (std::abs (offsetMs) < 0.005f ? 0.0f : offsetMs, 2); }

    juce::String clarityText (double clarity) { return juce::String (clarity, 1); }

    juce::String coherenceText (double coherence) { return juce::String (coherence, 2); }

    /** "clarity 23.4, coherence 0.91": how sharp the match was and how related the mics. */
    juce::String judgedText (const AlignRecord& record) { return "clarity " + clarityText (record.clarity) + ", coherence " + coherenceText (record.coherence); }

    // Going through juce::JSON adds the quotes and escapes quotes, backslashes and line breaks,
    // which keeps the record on a single line.
    juce::String jsonString (const juce::String& text) { return juce::JSON::toString (juce::var (text)); }

    juce::String jsonBool (bool value) { return value ? "true" : "false"; }

    juce::String rateText (double sampleRate) { return juce::String::formatted ("%g", sampleRate); }

    // With its sign either way in text; JSON numbers take no plus sign.
    juce::String rivalOffsetText (float rivalMs) { return juce::String::formatted ("%+.2f", static_cast<double> (rivalMs)); }

    juce::String rivalOffsetJson (float rivalMs) { return juce::String (rivalMs, 2); }

    juce::String rivalRatioText (double rivalRatio) { return juce::String (rivalRatio, 2); }

    juce::String startText (const AlignRecord& record) { return juce::String (record.startSeconds, record.startDecimals); }

    juce::String fromLine (const AlignRecord& record) { return record.windowChosen ? "from " + startText (record) + " s\n" : juce::String(); }

    // A ratio of 0 marks that there was no rival; rivalMs cannot show it, since 0 there is also
    // the default. Check this before printing either value.
    bool hasRival (const AlignRecord& record) { return record.measured() && record.rivalRatio > 0.0; }

    /** Whether arrays and objects nest deeper than maxDepth, or close more than they open,
        strings aside. juce::JSON parses them by recursion: a line of a million '[' would
        overflow the stack. Strings are skipped as its parser reads them, in double or
        single quotes, so brackets inside one of either kind count for nothing. */
    bool nestsDeeperThan (const juce::String& line, int maxDepth)
    {
        int depth = 0;
        juce::juce_wchar quote = 0; // the quote of the string being read; 0 outside one
        bool escaped = false;
        for (const auto c : line)
        {
            if (quote != 0)
            {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if ((c == '[' || c == '{') && ++depth > maxDepth)
                return true;
            else if ((c == ']' || c == '}') && --depth < 0)
                return true;
        }
        return false;
    }

    /** Each test's measure over its threshold, or null for a test not reached or one with
        nothing to weigh (no rival, no swing of the other polarity). */
    /** The sections in full precision, so that a render from the line designs the very
        filter the plug-in would. */
    juce::String bandPhaseJson (const BandPhase& correction)
    {
        juce::StringArray sections;
        for (int i = 0; i < correction.count; ++i)
        {
            const auto& s = correction.sections[(size_t) i];
            sections.add ("{\"path\": \"" + juce::String (s.path == BandPhase::Path::a ? "a" : "b") + "\", \"hz\": " + juce::JSON::toString (s.hz) + ", \"q\": " + juce::JSON::toString (s.q) + "}");
        }
        return "[" + sections.joinIntoString (", ") + "]";
    }

    juce::String marginsJson (const AlignResult::Margins& m)
    {
        const auto value = [] (double v)
        { return v > 0.0 && v < 1.0e5 ? juce::String (v, 2) : juce::String ("null"); };
        return "{\"relatedness\": " + value (m.relatedness) + ", \"clarity\": " + value (m.clarity) + ", \"rival\": " + value (m.rival)
               + ", \"polarity\": " + value (m.polarity) + ", \"looks\": " + value (m.looks) + "}";
    }
} // namespace

juce::String offsetLine (const AlignRecord& record)
{
    auto line = "offset " + offsetText (record.offsetMs) + " ms, flip " + (record.flip ? "on" : "off") + ", " + judgedText (record);
    if (!record.bandPhase.empty())
    {
        juce::StringArray sections;
        for (int i = 0; i < record.bandPhase.count; ++i)
        {
            const auto& s = record.bandPhase.sections[(size_t) i];
            sections.add (juce::String (s.path == BandPhase::Path::a ? "A " : "B ") + juce::String (s.hz, 1) + " Hz Q " + juce::String (s.q, 2));
        }
        line << ", band phase " << sections.joinIntoString (", ");
    }
    return line;
}

juce::String resultLines (const AlignRecord& record)
{
    const auto head = record.sentence + "\n" + fromLine (record);
    if (record.ok)
        return head + offsetLine (record) + "\n";
    // A refusal for a rival tells where it lies: a source that repeats itself shows its
    // period there.
    if (record.clarity > 0.0 && hasRival (record))
        return head + judgedText (record) + ", rival at " + rivalOffsetText (record.rivalMs) + " ms, " + rivalRatioText (record.rivalRatio) + " of the peak\n";
    if (record.clarity > 0.0)
        return head + judgedText (record) + "\n";
    return head;
}

juce::String scanLine (const AlignRecord& record)
{
    auto single = record;
    single.windowChosen = false;
    return startText (record) + " s: " + juce::StringArray::fromLines (resultLines (single).trimEnd()).joinIntoString ("; ");
}

juce::String offsetMovesLine (const AlignRecord& from, const AlignRecord& to)
{
    return "the offset moves: from " + offsetText (from.offsetMs) + " ms at " + startText (from) + " s to " + offsetText (to.offsetMs) + " ms at " + startText (to) + " s";
}

juce::String toJsonLine (const AlignRecord& record)
{
    const bool measured = record.measured();
    const juce::String null ("null");
    juce::StringArray fields;
    fields.add ("\"file\": " + jsonString (record.file));
    fields.add ("\"sentence\": " + (measured ? jsonString (record.sentence) : null));
    fields.add ("\"ok\": " + jsonBool (record.ok));
    fields.add ("\"offset_ms\": " + (record.ok ? offsetText (record.offsetMs) : null));
    fields.add ("\"measured_offset_ms\": " + (measured && record.measuredOffsetMs.has_value() ? offsetText (*record.measuredOffsetMs) : null));
    fields.add ("\"range_ms\": " + juce::String (record.rangeMs, 1));
    fields.add ("\"flip\": " + (record.ok ? jsonBool (record.flip) : null));
    fields.add ("\"clarity\": " + (measured && record.clarity > 0.0 ? clarityText (record.clarity) : null));
    fields.add ("\"coherence\": " + (measured && record.clarity > 0.0 ? coherenceText (record.coherence) : null));
    fields.add ("\"rival_ms\": " + (hasRival (record) ? rivalOffsetJson (record.rivalMs) : null));
    fields.add ("\"rival_ratio\": " + (hasRival (record) ? rivalRatioText (record.rivalRatio) : null));
    fields.add ("\"decided_by\": " + (measured && record.decidedBy.isNotEmpty() ? jsonString (record.decidedBy) : null));
    fields.add ("\"margins\": " + (measured ? marginsJson (record.margins) : null));
    fields.add ("\"sample_rate\": " + (record.sampleRate > 0.0 ? rateText (record.sampleRate) : null));
    fields.add ("\"start_s\": " + (measured ? startText (record) : null));
    fields.add ("\"band_phase\": " + (record.ok && !record.bandPhase.empty() ? bandPhaseJson (record.bandPhase) : null));
    if (record.chosen.has_value())
        fields.add ("\"chosen\": " + jsonBool (*record.chosen));
    fields.add ("\"error\": " + (measured ? null : jsonString (record.error)));
    return "{" + fields.joinIntoString (", ") + "}";
}

juce::Result splitJsonLines (const juce::MemoryBlock& bytes, juce::StringArray& lines)
{
    // JUCE's strings take bytes as they come, and reading a broken UTF-8 sequence at the
    // end of one runs past its end; a NUL would end the text early.
    const auto* data = static_cast<const char*> (bytes.getData());
    if (bytes.getSize() > 0 && (!family::isValidUtf8 (data, bytes.getSize()) || std::memchr (data, 0, bytes.getSize()) != nullptr))
        return juce::Result::fail ("not text in UTF-8");
    lines.clear();
    lines.addLines (juce::String::createStringFromData (data, static_cast<int> (bytes.getSize())));
    lines.removeEmptyStrings();
    return juce::Result::ok();
}

juce::Result fromJsonLine (const juce::String& line, AlignRecord& record)
{
    // A line of 'corvane align --json' is one flat object.
    juce::var parsed;
    if (nestsDeeperThan (line, 16))
        return juce::Result::fail ("not a line of 'corvane align --json'");
    if (const auto r = juce::JSON::parse (line, parsed); r.failed() || !parsed.isObject())
        return juce::Result::fail ("not a line of 'corvane align --json'");

    const auto has = [&parsed] (const char* key, bool (juce::var::*isType)() const noexcept)
    { return (parsed[key].*isType)(); };
    if (!has ("file", &juce::var::isString) || !has ("ok", &juce::var::isBool))
        return juce::Result::fail ("not a line of 'corvane align --json': it needs \"file\" and \"ok\"");

    AlignRecord read;
    read.file = parsed["file"].toString();
    read.ok = parsed["ok"];
    read.sentence = parsed["sentence"].toString();
    read.error = parsed["error"].isString() ? parsed["error"].toString() : juce::String();
    // The parser reads 1e999 as infinity, and 1e99 turns into infinity as a float: no
    // measurement is either.
    const auto number = [&parsed] (const char* key)
    {
        const auto& value = parsed[key];
        return value.isInt() || value.isInt64() || (value.isDouble() && std::abs (static_cast<double> (value)) <= std::numeric_limits<float>::max());
    };
    // A rate written past an integer's range comes back from the parser as any integer,
    // below zero too; a result is measured at a rate above zero.
    if (read.ok && !(number ("offset_ms") && has ("flip", &juce::var::isBool) && number ("sample_rate") && static_cast<double> (parsed["sample_rate"]) > 0.0))
        return juce::Result::fail ("not a line of 'corvane align --json': a result needs \"offset_ms\", \"flip\" and \"sample_rate\"");
    if (read.ok)
    {
        read.offsetMs = static_cast<float> (static_cast<double> (parsed["offset_ms"]));
        read.flip = parsed["flip"];
        read.sampleRate = parsed["sample_rate"];
    }
    if (read.ok && parsed["band_phase"].isArray())
    {
        const auto* sections = parsed["band_phase"].getArray();
        if (sections->size() > BandPhase::maxSections)
            return juce::Result::fail ("not a line of 'corvane align --json': \"band_phase\" holds more sections than a correction has");
        for (const auto& section : *sections)
        {
            const auto path = section["path"].toString();
            const auto& hz = section["hz"];
            const auto& q = section["q"];
            if ((path != "a" && path != "b") || !(hz.isDouble() || hz.isInt() || hz.isInt64()) || !(q.isDouble() || q.isInt() || q.isInt64()))
                return juce::Result::fail ("not a line of 'corvane align --json': each section of \"band_phase\" needs \"path\", \"hz\" and \"q\"");
            read.bandPhase.sections[(size_t) read.bandPhase.count++] = { static_cast<double> (hz), static_cast<double> (q), path == "a" ? BandPhase::Path::a : BandPhase::Path::b };
        }
        read.bandPhase.offsetMs = read.offsetMs;
        read.bandPhase.flip = read.flip;
        // Its offset is the line's, which --range may take beyond the plug-in's own.
        auto atZero = read.bandPhase;
        atZero.offsetMs = 0.0f;
        if (!read.bandPhase.empty() && !BandPhase::isValid (atZero, read.sampleRate))
            return juce::Result::fail ("not a line of 'corvane align --json': its \"band_phase\" is no correction at " + rateText (read.sampleRate) + " Hz");
    }
    if (has ("chosen", &juce::var::isBool))
        read.chosen = static_cast<bool> (parsed["chosen"]);
    read.startSeconds = number ("start_s") ? static_cast<double> (parsed["start_s"]) : 0.0;
    read.clarity = number ("clarity") ? static_cast<double> (parsed["clarity"]) : 0.0;
    read.coherence = number ("coherence") ? static_cast<double> (parsed["coherence"]) : 0.0;
    if (number ("rival_ms") && number ("rival_ratio"))
    {
        read.rivalMs = static_cast<float> (static_cast<double> (parsed["rival_ms"]));
        read.rivalRatio = parsed["rival_ratio"];
    }
    record = read;
    return juce::Result::ok();
}
} // namespace corvane
