#include "family/XmlGuard.h"

namespace family
{
bool isSafeToParseAsXml (const char* text, std::size_t length) noexcept
{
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
