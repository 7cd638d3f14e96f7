// The public page of a published note.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quillet::server {

// A standalone HTML page: Markdown notes rendered (raw HTML in them is
// suppressed), other notes as escaped text.
std::string render_published_note(const nlohmann::json& note);

std::string html_escape(std::string_view text);

// At most `max_bytes` of UTF-8 text, never ending inside a character.
std::string utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace quillet::server
