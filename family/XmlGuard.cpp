#include "family/XmlGuard.h"

#include <juce_core/juce_core.h>

#include <limits>

namespace family
{
bool isSafeToParseAsXml (const char* text, std::size_t length) noexcept
{
    constexpr auto most = static_cast<std::size_t> (std::numeric_limits<int>::max());
    if (length > most || !juce::CharPointer_UTF8::isValidString (text, static_cast<int> (length)))
        return false;

    // Before the root element only the declaration, processing instructions, comments and
    // a document type may come; the first other tag opens the root.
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
        else if (text[i + 1] != '!')
        {
            inProlog = false;
        }
    }
    return true;
}
} // namespace family
