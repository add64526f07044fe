/*
 * Checks how the processor saves its state to a binary blob and what it accepts back when a host
 * returns one. Some tests save from one processor and load into another; others wrap hand-written
 * XML with blobWithXml, so that the header, the stored length and the text can each be wrong on
 * their own. Damaged input is judged by the parameter values afterwards, so a test holds or
 * expects values that tell a refused load from an accepted one. Blobs the parser could hang on or
 * overrun are also put straight to the guard in front of it. The last tests follow the Align
 * correction, a child element beside the parameters.
 */
#include "family/XmlGuard.h"
#include "tests/unit/ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace corvane::test;

namespace
{
juce::MemoryBlock saveState (TorviAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Builds a blob in the processor's own layout: four bytes of magic, four of length, the text, then
// one zero byte, with both numbers little-endian. The stored length is the caller's and is not
// checked against the text, so a test can make it too short, too long or zero.
juce::MemoryBlock blobWithXml (const juce::String& xml, juce::uint32 storedLength, juce::uint32 magic = 0x21324356)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt ((int) storedLength);
    out << xml;
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Gives the parameter in its own units, not the host's 0 to 1. The id must be a real one, as the
// framework returns a null pointer for an unknown id and this reads through it.
float value (TorviAudioProcessor& p, const char* id) { return p.parameterState().getRawParameterValue (id)->load(); }
} // namespace

// Pins the bytes of a new instance's blob, since projects already saved depend on this layout: a
// change to the header, the root tag or a default shows up here first.
TEST (SavedState, FreshInstanceLayout)
{
    TorviAudioProcessor p;
    const auto blob = saveState (p);
    // Eight bytes of header and one closing zero make 9, so anything larger holds some text. The
    // fatal check comes first because the reads below index into the data.
    ASSERT_GT (blob.getSize(), 9u);

    const auto* bytes = static_cast<const unsigned char*> (blob.getData());
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    // The stored length counts the text alone: a blob of 509 bytes must store 500, leaving out the
    // header and the closing zero.
    EXPECT_EQ (length, blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const juce::String text (juce::CharPointer_UTF8 ((const char*) bytes + 8), (size_t) length);
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_FALSE (text.containsChar ('\n'));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "STATE");
    EXPECT_FALSE (xml->hasAttribute ("darkMode"));

    std::map<juce::String, double> values;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        values[child->getStringAttribute ("id")] = child->getDoubleAttribute ("value");

    // The maps are compared whole, so a parameter added, dropped or renamed fails here as surely
    // as a changed default. Only alignOn and bandPhase start switched on.
    const std::map<juce::String, double> expected{ { "tilt", 0 }, { "law", 0 }, { "flipB", 0 }, { "delayB", 0 }, { "alignOn", 1 }, { "trim", 0 }, { "inGain", 0 }, { "bypass", 0 }, { "bandPhase", 1 } };
    EXPECT_EQ (values, expected);
}

TEST (SavedState, RoundTripRestoresEveryParameter)
{
    ProcessorRig source (48000.0);
    // Each value differs from the parameter's default, 0 for alignOn and bandPhase and non-zero
    // for the rest, so a parameter that was not restored cannot pass by chance.
    const std::pair<const char*, float> settings[] = { { "tilt", 37.3f }, { "law", 1.0f }, { "flipB", 1.0f }, { "delayB", -9.99f }, { "alignOn", 0.0f }, { "trim", -7.5f }, { "inGain", 12.3f }, { "bypass", 1.0f }, { "bandPhase", 0.0f } };
    for (auto [id, v] : settings)
        source.set (id, v);
    const auto blob = saveState (source.processor);

    TorviAudioProcessor target;
    target.setStateInformation (blob.getData(), (int) blob.getSize());
    for (auto [id, v] : settings)
        EXPECT_FLOAT_EQ (value (target, id), v) << id;
}

TEST (SavedState, ParametersSnapToTheirSteps)
{
    ProcessorRig rig (48000.0);
    // The first value lies between two steps and goes to the nearer one, 37.26 to 37.3. The other
    // two lie outside their ranges and stop at the ends, 12 at 10 and -30 at -24.
    rig.set ("tilt", 37.26f);
    rig.set ("delayB", 12.0f);
    rig.set ("trim", -30.0f);
    EXPECT_NEAR (rig.get ("tilt"), 37.3f, 1.0e-4f);
    EXPECT_FLOAT_EQ (rig.get ("delayB"), 10.0f);
    EXPECT_FLOAT_EQ (rig.get ("trim"), -24.0f);
}

// Each case loads one blob into a new processor. Tilt starts at 0 and the texts carry 50 or -20,
// so an expected 0 means that the blob was refused.
TEST (SavedState, BadBlobsChangeNothing)
{
    const juce::String good = R"(<?xml version="1.0" encoding="UTF-8"?><STATE><PARAM id="tilt" value="50.0"/></STATE>)";
    const juce::String lower = R"(<?xml version="1.0" encoding="UTF-8"?><state><PARAM id="tilt" value="-20.0"/></state>)";
    const juce::String other = R"(<?xml version="1.0" encoding="UTF-8"?><OTHER><PARAM id="tilt" value="50.0"/></OTHER>)";

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
        float expectedTilt;
    };
    std::vector<Case> cases;
    cases.push_back ({ "valid", blobWithXml (good, (juce::uint32) good.getNumBytesAsUTF8()), 50.0f });
    cases.push_back ({ "lower-case root", blobWithXml (lower, (juce::uint32) lower.getNumBytesAsUTF8()), -20.0f });
    // A length larger than the data is not an error: the text is read as far as the data goes, and
    // the tilt of 50 arrives.
    cases.push_back ({ "stored length beyond the data", blobWithXml (good, 100000), 50.0f });
    // Differs from the right magic in its lowest bit only, which is in the first byte of the blob.
    cases.push_back ({ "wrong magic", blobWithXml (good, (juce::uint32) good.getNumBytesAsUTF8(), 0x21324357), 0.0f });
    // The whole text is present, but the header says there is none, and the header decides.
    cases.push_back ({ "zero length", blobWithXml (good, 0), 0.0f });
    cases.push_back ({ "other root", blobWithXml (other, (juce::uint32) other.getNumBytesAsUTF8()), 0.0f });
    cases.push_back ({ "not XML", blobWithXml ("this is not xml at all", 22), 0.0f });
    // Five bytes hold the magic and one byte of the length, so the header itself is incomplete.
    cases.push_back ({ "too short", juce::MemoryBlock ("VC2!\x05", 5), 0.0f });
    // The framework's parser never returns from a processing instruction followed by text
    // inside an element.
    const juce::String hangs = R"(<?xml version="1.0" encoding="UTF-8"?><STATE><PARAM id="tilt" value="50.0"/><?x?>y</STATE>)";
    cases.push_back ({ "text the parser never finishes", blobWithXml (hangs, (juce::uint32) hangs.getNumBytesAsUTF8()), 0.0f });
    // The parser reads past the end of text that is not UTF-8.
    const char notUtf8[] = "VC2!\x40\0\0\0<?xml version=\"1.0\"?><STATE><PARAM id=\"tilt\" value=\"50.0\"/><A b=\"\xcf\xcf\xcf\xcf\xcf\xcf\xcf\xcf";
    cases.push_back ({ "text that is not UTF-8", juce::MemoryBlock (notUtf8, sizeof (notUtf8)), 0.0f });

    for (auto& c : cases)
    {
        TorviAudioProcessor p;
        p.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_FLOAT_EQ (value (p, "tilt"), c.expectedTilt) << c.name;
        // None of the texts names alignOn, so it must keep its default of 1 whether the blob was
        // taken or refused.
        EXPECT_FLOAT_EQ (value (p, "alignOn"), 1.0f) << c.name;
    }

    // A stored length shorter than the text cuts it: the parse fails and nothing changes.
    TorviAudioProcessor p;
    // The XML declaration alone is 38 bytes long, so a cut at 30 ends inside it and no element is
    // reached.
    const auto cut = blobWithXml (good, 30);
    p.setStateInformation (cut.getData(), (int) cut.getSize());
    EXPECT_FLOAT_EQ (value (p, "tilt"), 0.0f);
}

TEST (SavedState, ProjectsWithADocumentTypeAreRefused)
{
    // The framework's parser expands a document type's entities by recursion without
    // limit: each of these overflowed the host's stack while it opened the project.
    const char* const texts[] = {
        R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE STATE [<!ENTITY on "1&on;">]><STATE><PARAM id="tilt" value="&on;"/></STATE>)",
        R"(<!DOCTYPE STATE [<!ENTITY on "1&on;">]><STATE><PARAM id="tilt" value="50.0"/><PARAM id="trim">&on;</PARAM></STATE>)",
        R"(<?xml version="1.0"?><!DOCTYPE STATE [<!ENTITY a "&xb;"> <!ENTITY b "&xxxxa;">]><STATE><PARAM id="tilt" value="&a;"/></STATE>)",
        // A document type that names a file to read the entities from.
        R"(<?xml version="1.0"?><!-- saved --><!DOCTYPE STATE SYSTEM "/dev/zero"><STATE><PARAM id="tilt" value="&z;"/></STATE>)",
    };

    for (const auto* text : texts)
    {
        SCOPED_TRACE (text);
        const juce::String xml (text);
        const auto blob = blobWithXml (xml, (juce::uint32) xml.getNumBytesAsUTF8());
        // The guard is asked directly as well, because an unchanged tilt alone would not show
        // whether the text was turned away before the parser saw it.
        EXPECT_FALSE (family::isSafeStateBlob (blob.getData(), (int) blob.getSize()));

        ProcessorRig rig (48000.0);
        // A tilt of -20 is neither the default nor a value in these texts, so both a load and a
        // reset to defaults would show.
        rig.set ("tilt", -20.0f);
        rig.processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FLOAT_EQ (rig.get ("tilt"), -20.0f);
        EXPECT_FLOAT_EQ (rig.get ("trim"), 0.0f);
    }
}

TEST (XmlGuard, RefusesEveryDeclarationButKeepsCommentsAndCharacterData)
{
    // Comments and character data are the only constructs opening with "<!" that pass. Letter case
    // and position make no difference, an escaped "&lt;!" is plain text, and a text that ends
    // right after "<!" is refused too.
    const std::pair<const char*, bool> cases[] = {
        { R"(<?xml version="1.0"?><!-- a comment --><STATE a="1"><![CDATA[text]]></STATE>)", true },
        { R"(<STATE a="&lt;!DOCTYPE"/>)", true },
        { R"(<?xml version="1.0"?><!DOCTYPE STATE><STATE/>)", false },
        { R"(<!doctype STATE><STATE/>)", false },
        { R"(<STATE><!ENTITY x "y"></STATE>)", false },
        { R"(<STATE/><!DOCTYPE STATE>)", false },
        { "<STATE/><!", false },
    };
    for (const auto& [text, safe] : cases)
        EXPECT_EQ (family::isSafeToParseAsXml (text, std::strlen (text)), safe) << text;
}

TEST (SavedState, TheGuardReadsTheTextTheFrameworkParses)
{
    // The stored length ends inside a three-byte character of an attribute that never
    // closes; everything after the header is valid UTF-8, but the framework parses only the
    // cut text, and its UTF-8 reading steps past the cut character's end.
    const juce::String text = juce::String::fromUTF8 ("<?xml version=\"1.0\"?><STATE><PARAM id=\"tilt\" value=\"\xe2\x82\xac");
    const auto whole = (juce::uint32) text.getNumBytesAsUTF8();
    // The text ends in the three bytes of one character, so a length one short leaves two of them.
    const auto cut = blobWithXml (text, whole - 1);
    const auto* afterHeader = static_cast<const char*> (cut.getData()) + 8;
    // This call is given everything after the header, third byte and closing zero included, and
    // finds nothing wrong. The next one goes by the stored length and must refuse, so the guard
    // has to look at the same range as the parser.
    ASSERT_TRUE (family::isSafeToParseAsXml (afterHeader, cut.getSize() - 8));
    EXPECT_FALSE (family::isSafeStateBlob (cut.getData(), (int) cut.getSize()));

    const auto full = blobWithXml (text, whole);
    // Passing the guard does not mean being well formed: the attribute still never closes, but the
    // last character is now whole.
    EXPECT_TRUE (family::isSafeStateBlob (full.getData(), (int) full.getSize()));
    const auto beyond = blobWithXml (text, whole + 1000);
    EXPECT_TRUE (family::isSafeStateBlob (beyond.getData(), (int) beyond.getSize()));

    // A host that hands over no data, yet claims a size, gets nothing parsed.
    EXPECT_FALSE (family::isSafeStateBlob (nullptr, 100));

    TorviAudioProcessor p;
    // Set as the host would, on the 0 to 1 scale: 0.75 is a tilt of 50, which must outlast both
    // loads below.
    p.parameterState().getParameter ("tilt")->setValueNotifyingHost (0.75f);
    p.setStateInformation (cut.getData(), (int) cut.getSize());
    p.setStateInformation (nullptr, 100);
    EXPECT_FLOAT_EQ (value (p, "tilt"), 50.0f);
}

TEST (SavedState, ValuesThatAreNotNumbersLeaveTheirParameter)
{
    ProcessorRig rig (48000.0);
    rig.set ("tilt", 20.0f);
    rig.set ("trim", -6.0f);
    rig.set ("inGain", 3.0f);
    // 1e39 fits a double but exceeds the largest float, about 3.4e38, so it becomes an infinity on
    // the way in. The good delayB comes last to show that bad values before it do not end the
    // load.
    const juce::String xml = R"(<?xml version="1.0" encoding="UTF-8"?><STATE><PARAM id="tilt" value="nan"/><PARAM id="trim" value="1e39"/>)"
                             R"(<PARAM id="inGain" value="-inf"/><PARAM id="delayB" value="2.5"/></STATE>)";
    const auto blob = blobWithXml (xml, (juce::uint32) xml.getNumBytesAsUTF8());
    rig.processor.setStateInformation (blob.getData(), (int) blob.getSize());

    EXPECT_FLOAT_EQ (rig.get ("tilt"), 20.0f);
    EXPECT_FLOAT_EQ (rig.get ("trim"), 12.0f); // infinities are out of range and clamped
    EXPECT_FLOAT_EQ (rig.get ("inGain"), -24.0f);
    EXPECT_FLOAT_EQ (rig.get ("delayB"), 2.5f);

    // The restored values also have to work in the audio path, where a single NaN in a gain would
    // reach the output.
    const auto out = rig.run ({ noise (2048, 3) });
    for (auto x : out[0])
        ASSERT_TRUE (std::isfinite (x));
}

TEST (SavedState, DamagedChildrenSaveAndLoadBackAsRead)
{
    // An attribute given twice, and a child of another type that names a parameter.
    const juce::String xml = R"(<?xml version="1.0" encoding="UTF-8"?><STATE><PARAM id="delayB" id="trim" value="5.0"/><PARAM id="trim" value="-3.0"/>)"
                             R"(<ARAM id="bypass" value=" 1.0"/></STATE>)";
    const auto blob = blobWithXml (xml, (juce::uint32) xml.getNumBytesAsUTF8());

    TorviAudioProcessor first;
    first.setStateInformation (blob.getData(), (int) blob.getSize());
    // The first of the two ids counts, so the 5 goes to delayB, and trim gets its value from its
    // own child.
    EXPECT_FLOAT_EQ (value (first, "delayB"), 5.0f);
    EXPECT_FLOAT_EQ (value (first, "trim"), -3.0f);
    // What the odd child does to bypass is left open. The test only asks that saving and loading
    // again gives exactly the same value.
    const auto bypass = value (first, "bypass");

    const auto saved = saveState (first);
    TorviAudioProcessor second;
    second.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FLOAT_EQ (value (second, "delayB"), 5.0f);
    EXPECT_FLOAT_EQ (value (second, "trim"), -3.0f);
    EXPECT_EQ (value (second, "bypass"), bypass);
}

TEST (SavedState, ThemeTravelsWithTheProject)
{
    // Starts from empty settings, so that a theme stored earlier cannot decide the first check.
    clearSettings();
    TorviAudioProcessor first;
    EXPECT_FALSE (first.ioDark());
    first.parameterState().state.setProperty ("darkMode", true, nullptr);
    EXPECT_TRUE (first.ioDark());

    const auto blob = saveState (first);
    EXPECT_TRUE (juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (blob.getData()) + 8)).contains ("darkMode=\"1\""));

    TorviAudioProcessor second;
    // Still light although the first instance is dark: the theme has to come from the blob, not
    // from anything the two instances share.
    EXPECT_FALSE (second.ioDark());
    second.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_TRUE (second.ioDark());
}

namespace
{
BandPhase savedCorrection()
{
    // Fractional values show any rounding in the text form, as the tests compare the result with
    // ==. The top section sets the two rates apart: 0.45 of 48 kHz is 21600 Hz, above its 20500,
    // while 0.45 of 44.1 kHz is 19845 Hz, below it.
    BandPhase c;
    c.sections[0] = { 95.5, 0.71, BandPhase::Path::b };
    c.sections[1] = { 1234.5678, 2.5, BandPhase::Path::a };
    c.sections[2] = { 20500.0, 1.0, BandPhase::Path::b }; // above 0.45 of 44.1 kHz
    c.count = 3;
    c.offsetMs = -3.21f;
    c.flip = true;
    return c;
}

// Puts a tilt of 20 before the given children, so a test can see that the parameters still load
// and that no later child overwrites them.
juce::MemoryBlock blobOf (const juce::String& children)
{
    const juce::String xml = R"(<?xml version="1.0" encoding="UTF-8"?><STATE><PARAM id="tilt" value="20.0"/>)" + children + "</STATE>";
    return blobWithXml (xml, (juce::uint32) xml.getNumBytesAsUTF8());
}
} // namespace

TEST (SavedState, TheCorrectionTravelsAsAChildOfItsOwn)
{
    // Saved at 48 kHz, where every section plays; restored into a processor the host has
    // not prepared yet, and then at 44.1 kHz, where the top section cannot run.
    ProcessorRig source (48000.0, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo());
    source.processor.applyAlignResult (-3.21f, true, savedCorrection());
    const auto blob = saveState (source.processor);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 10) << "nine parameters and the correction";
    ASSERT_NE (xml->getChildByName ("BandPhase"), nullptr);

    TorviAudioProcessor target;
    target.setStateInformation (blob.getData(), (int) blob.getSize());
    // Held complete before any rate is known; whether it can play is settled by each prepareToPlay
    // below.
    EXPECT_TRUE (target.bandPhaseInUse().correction == savedCorrection());
    EXPECT_FLOAT_EQ (value (target, "delayB"), -3.21f);
    target.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (target.bandPhaseInUse().inUse);
    target.prepareToPlay (44100.0, 512);
    // One section beyond the limit takes the whole correction out of use, not just that section,
    // yet all three stay stored.
    EXPECT_FALSE (target.bandPhaseInUse().inUse);
    EXPECT_TRUE (target.bandPhaseInUse().correction == savedCorrection()) << "kept for the next rate";

    // Saved again, it is the same child; a project from before corrections has none, and
    // takes away the one held.
    const auto again = saveState (target);
    // Saved while out of use at 44.1 kHz, the text must still match the first save exactly, so a
    // session at a low rate loses nothing.
    EXPECT_EQ (juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize())->toString(), xml->toString());
    const auto old = savedProject (std::nullopt);
    target.setStateInformation (old.getData(), (int) old.getSize());
    EXPECT_TRUE (target.bandPhaseInUse().correction.empty());
    const auto none = saveState (target);
    EXPECT_EQ (juce::AudioProcessor::getXmlFromBinary (none.getData(), (int) none.getSize())->getChildByName ("BandPhase"), nullptr);
}

TEST (SavedState, ADamagedCorrectionIsDroppedAndNeverTakenForAParameter)
{
    const juce::String section = R"(<Section hz="300" q="1" path="b"/>)";
    struct Case
    {
        const char* name;
        juce::String children;
        bool kept;
    };
    // The refused cases each have one fault in an otherwise good child. Seven sections are one
    // more than a correction can hold, and of two good corrections neither is kept, as nothing
    // says which one counts.
    const Case cases[] = {
        { "sound", R"(<BandPhase offsetMs="0.5" flip="0">)" + section + "</BandPhase>", true },
        // Named like parameters: the framework would read any child with an "id" as one.
        { "with a parameter's id and value", R"(<BandPhase id="tilt" value="-80" offsetMs="0.5" flip="0">)" + section + "</BandPhase>", true },
        { "not a number", R"(<BandPhase offsetMs="0.5" flip="0"><Section hz="nan" q="1" path="b"/></BandPhase>)", false },
        { "below 20 Hz", R"(<BandPhase offsetMs="0.5" flip="0"><Section hz="5" q="1" path="b"/></BandPhase>)", false },
        { "a negative Q", R"(<BandPhase offsetMs="0.5" flip="0"><Section hz="300" q="-1" path="b"/></BandPhase>)", false },
        { "no path", R"(<BandPhase offsetMs="0.5" flip="0"><Section hz="300" q="1" path="c"/></BandPhase>)", false },
        { "no sections", R"(<BandPhase offsetMs="0.5" flip="0"/>)", false },
        { "seven sections", R"(<BandPhase offsetMs="0.5" flip="0">)" + section + section + section + section + section + section + section + "</BandPhase>", false },
        { "two of them", R"(<BandPhase offsetMs="0.5" flip="0">)" + section + R"(</BandPhase><BandPhase offsetMs="0.5" flip="0">)" + section + "</BandPhase>", false },
    };

    for (const auto& c : cases)
    {
        // A processor that holds a correction already: a damaged one replaces it with none.
        ProcessorRig rig (48000.0);
        rig.processor.applyAlignResult (0.5f, false, savedCorrection());
        const auto blob = blobOf (c.children);
        rig.processor.setStateInformation (blob.getData(), (int) blob.getSize());

        const auto held = rig.processor.bandPhaseInUse().correction;
        EXPECT_EQ (!held.empty(), c.kept) << c.name;
        if (c.kept)
        {
            // The correction held before the load had three sections starting at 95.5 Hz, so one
            // section at 300 Hz can only have come from the blob.
            ASSERT_EQ (held.count, 1) << c.name;
            EXPECT_EQ (held.sections[0].hz, 300.0) << c.name;
        }
        // Fails if the child with the id "tilt" is read as a parameter, which would bring its -80
        // in.
        EXPECT_FLOAT_EQ (value (rig.processor, "tilt"), 20.0f) << c.name;

        // Whatever was read saves as one sound child or none.
        const auto saved = saveState (rig.processor);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        int corrections = 0;
        for (auto* child : xml->getChildIterator())
            corrections += child->hasTagName ("BandPhase") ? 1 : 0;
        EXPECT_EQ (corrections, c.kept ? 1 : 0) << c.name;
        // Besides the nine parameters there may be only the counted correction, so a refused child
        // must not linger in the state and be saved again.
        EXPECT_EQ (xml->getNumChildElements(), 9 + corrections) << c.name;
    }
}
