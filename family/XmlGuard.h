#pragma once

#include <cstddef>

namespace family
{
/** Whether the framework's XML parser is sure to finish on this text. It never returns
    from a processing instruction ("<?...?>") followed by text inside an element, so text
    with a processing instruction anywhere after its root element has begun counts as
    unreadable: a damaged settings file or project must not freeze the host. */
bool isSafeToParseAsXml (const char* text, std::size_t length) noexcept;
} // namespace family
