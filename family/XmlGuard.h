#pragma once

#include <cstddef>

namespace family
{
/** Well-formed UTF-8: no stray continuation byte, no cut or overlong sequence, no
    surrogate, nothing beyond U+10FFFF. (JUCE's own check compares code ranges only and
    passes "\xcf\xcf", and its readers then run past a cut sequence.) */
bool isValidUtf8 (const void* text, std::size_t length) noexcept;

/** Whether the framework's XML parser is sure to finish on this text, within its bounds.
    It reads past the end of text that is not valid UTF-8, never returns from a processing
    instruction ("<?...?>") followed by text inside an element, and expands the entities of
    a document type ("<!DOCTYPE ...>") without limit, and from any file the type names.
    Text like that counts as unreadable, as does any other declaration ("<!" that starts
    neither a comment nor a CDATA section). So does text nested deeper than 32 levels: the
    parser, ValueTree::fromXml and the destructors recurse once per level, and a few
    thousand levels overflow a host thread's stack. The levels are counted as the parser
    would open them, never fewer: tags it could read another way than the count (a value
    without quotes, a '<' in a value, a comment inside a tag, a name beyond ASCII, a
    reference with anything but name characters before its ';') count as unreadable too.
    A damaged or hostile settings file, project or audio file's metadata must not crash or
    freeze the host or the tools. Every reader of outside XML asks this before it parses. */
bool isSafeToParseAsXml (const char* text, std::size_t length) noexcept;

/** The same for a state blob as the framework's binary reading takes it: a four-byte
    magic, a four-byte little-endian length, then the text. The framework parses only as
    many bytes as the length claims (within the blob), so exactly those are checked: a
    character cut by that length is as unsafe as one cut by the end of a file, whatever
    lies behind it. */
bool isSafeStateBlob (const void* data, int sizeInBytes) noexcept;
} // namespace family
