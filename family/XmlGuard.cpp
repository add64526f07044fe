#include "family/XmlGuard.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace family
{
bool isValidUtf8 (const void* data, std::size_t length) noexcept
{
    const auto* text = static_cast<const unsigned char*> (data);
    for (std::size_t i = 0; i < length;)
    {
        const unsigned c = text[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }

        std::size_t extra = 0;
        unsigned low = 0x80, high = 0xbf; // the range of the second byte
        if (c >= 0xc2 && c <= 0xdf)
        {
            extra = 1;
        }
        else if (c >= 0xe0 && c <= 0xef)
        {
            extra = 2;
            low = c == 0xe0 ? 0xa0 : low;
            high = c == 0xed ? 0x9f : high;
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            extra = 3;
            low = c == 0xf0 ? 0x90 : low;
            high = c == 0xf4 ? 0x8f : high;
        }
        else
        {
            return false;
        }

        if (length - i <= extra || text[i + 1] < low || text[i + 1] > high)
            return false;
        for (std::size_t k = 2; k <= extra; ++k)
            if ((text[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

namespace
{
    /** The deepest nesting read: the product writes three levels at most, and the
        framework's parser, ValueTree::fromXml and the destructors recurse once per level. */
    constexpr int maxDepth = 32;

    constexpr std::size_t refused = SIZE_MAX;

    /** The characters the framework's parser takes for a tag's or an attribute's name, in
        ASCII: beyond it, the parser's idea of a letter is Unicode's. */
    bool isNameCharacter (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':' || c == '.';
    }

    bool isSpace (char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

    /** Reads the text as the framework's parser does, to tell how deeply it nests. Where the
        parser could read a tag another way than this reading (a value without quotes, a
        comment inside a tag, a name beyond ASCII), it could open levels this reading misses,
        so such text counts as unreadable. Each reader returns the position after what it
        read: the end of the text for anything the text ends in, which hides nothing behind
        it, and refused for text that is not safe. */
    class Structure
    {
    public:
        Structure (const char* t, std::size_t n) noexcept
            : text (t)
            , length (n)
        {
        }

        bool isSafe() noexcept
        {
            for (std::size_t i = 0; i < length;)
            {
                if (text[i] == '<')
                    i = markup (i);
                else if (text[i] == '&')
                    i = reference (i);
                else
                    ++i;
                if (i == refused)
                    return false;
            }
            return true;
        }

    private:
        bool startsWith (std::size_t at, const char* word) const noexcept
        {
            for (std::size_t k = 0; word[k] != 0; ++k)
                if (at + k >= length || text[at + k] != word[k])
                    return false;
            return true;
        }

        /** The position after the next occurrence of the word, as the parser finds it. */
        std::size_t past (std::size_t from, const char* word) const noexcept
        {
            for (std::size_t i = from; i < length; ++i)
                if (startsWith (i, word))
                    return i + std::char_traits<char>::length (word);
            return length;
        }

        std::size_t markup (std::size_t i) noexcept
        {
            if (startsWith (i, "<!--"))
                return past (i + 4, "-->");
            if (startsWith (i, "<![CDATA["))
                return past (i + 9, "]]>");
            // A document type, or any other declaration: nothing we write carries one.
            if (startsWith (i, "<!"))
                return refused;
            // Before the root element only the declaration, processing instructions and
            // comments may come; the first other tag opens the root.
            if (startsWith (i, "<?"))
                return inProlog ? past (i + 2, "?>") : refused;
            if (startsWith (i, "</"))
            {
                // The parser ends the element at any close tag, at its first '>'.
                depth = std::max (0, depth - 1);
                return past (i + 2, ">");
            }
            return tag (i + 1);
        }

        /** An element's tag, from its name on. The level counts from the '<', so that
            nothing in the tag can take it back but a "/>" outside every value. */
        std::size_t tag (std::size_t i) noexcept
        {
            inProlog = false;
            if (++depth > maxDepth)
                return refused;
            if (i < length && !isNameCharacter (text[i]))
                return refused;
            i = name (i);
            for (;;)
            {
                i = spaces (i);
                if (i >= length)
                    return length;
                if (text[i] == '>')
                    return i + 1;
                if (text[i] == '/')
                {
                    if (i + 1 < length && text[i + 1] != '>')
                        return refused;
                    --depth;
                    return std::min (i + 2, length);
                }
                if (!isNameCharacter (text[i]))
                    return refused;
                i = spaces (name (i));
                if (i >= length)
                    return length;
                if (text[i] != '=')
                    return refused;
                i = spaces (i + 1);
                if (i >= length)
                    return length;
                i = value (i);
                if (i == refused || i >= length)
                    return i;
            }
        }

        /** An attribute's value in either quote, up to the same quote again. A '<' in it is
            not XML (the framework writes "&lt;") and could open a level for a parser that
            read the tag another way. */
        std::size_t value (std::size_t i) const noexcept
        {
            const char quote = text[i];
            if (quote != '"' && quote != '\'')
                return refused;
            for (++i; i < length && text[i] != quote;)
            {
                if (text[i] == '<')
                    return refused;
                i = text[i] == '&' ? reference (i) : i + 1;
                if (i == refused)
                    return refused;
            }
            return std::min (i + 1, length);
        }

        /** An entity or character reference, in text or in a value. The parser reads a name
            up to the next ';' wherever that lies, and a character reference up to a dozen
            characters on whatever they are, and takes all it skips as the reference: that
            can carry it out of a value or into a comment. Only name characters and '#' may
            come before the ';', so that wherever the parser stops, it stops inside the
            reference. */
        std::size_t reference (std::size_t i) const noexcept
        {
            ++i;
            while (i < length && (isNameCharacter (text[i]) || text[i] == '#'))
                ++i;
            if (i >= length)
                return length;
            return text[i] == ';' ? i + 1 : refused;
        }

        std::size_t name (std::size_t i) const noexcept
        {
            while (i < length && isNameCharacter (text[i]))
                ++i;
            return i;
        }

        std::size_t spaces (std::size_t i) const noexcept
        {
            while (i < length && isSpace (text[i]))
                ++i;
            return i;
        }

        const char* text;
        std::size_t length;
        int depth = 0;
        bool inProlog = true;
    };
} // namespace

bool isSafeToParseAsXml (const char* text, std::size_t length) noexcept
{
    return isValidUtf8 (text, length) && Structure (text, length).isSafe();
}

bool isSafeStateBlob (const void* data, int sizeInBytes) noexcept
{
    if (sizeInBytes <= 8)
        return true; // nothing is parsed
    if (data == nullptr)
        return false;

    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto claimed = static_cast<std::int32_t> (static_cast<std::uint32_t> (bytes[4]) | static_cast<std::uint32_t> (bytes[5]) << 8
                                                    | static_cast<std::uint32_t> (bytes[6]) << 16 | static_cast<std::uint32_t> (bytes[7]) << 24);
    if (claimed <= 0)
        return true; // nothing is parsed

    const auto length = static_cast<std::size_t> (std::min (sizeInBytes - 8, claimed));
    return isSafeToParseAsXml (reinterpret_cast<const char*> (bytes + 8), length);
}
} // namespace family
