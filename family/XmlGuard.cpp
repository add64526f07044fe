#include "family/XmlGuard.h"

#include <algorithm>
#include <cstdint>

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

bool isSafeToParseAsXml (const char* text, std::size_t length) noexcept
{
    if (!isValidUtf8 (text, length))
        return false;

    const auto startsWith = [text, length] (std::size_t at, const char* word) noexcept
    {
        for (std::size_t k = 0; word[k] != 0; ++k)
            if (at + k >= length || text[at + k] != word[k])
                return false;
        return true;
    };

    // Before the root element only the declaration, processing instructions and comments
    // may come; the first other tag opens the root.
    bool inProlog = true;
    for (std::size_t i = 0; i + 1 < length; ++i)
    {
        if (text[i] != '<')
            continue;
        if (text[i + 1] == '?')
        {
            if (!inProlog)
                return false;
        }
        else if (text[i + 1] == '!')
        {
            // A document type, or any other declaration: nothing we write carries one.
            if (!startsWith (i, "<!--") && !startsWith (i, "<![CDATA["))
                return false;
        }
        else
        {
            inProlog = false;
        }
    }
    return true;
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
