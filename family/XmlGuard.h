#pragma once

#include <cstddef>

namespace family
{
/** Whether the framework's XML parser is sure to finish on this text, within its bounds.
    It reads past the end of text that is not valid UTF-8, and never returns from a
    processing instruction ("<?...?>") followed by text inside an element; text like that
    counts as unreadable: a damaged settings file or project must not crash or freeze the
    host. */
bool isSafeToParseAsXml (const char* text, std::size_t length) noexcept;
} // namespace family
