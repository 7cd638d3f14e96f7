// Parsing of JSON that comes from the network, and writing of what the store keeps.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillet::server {

// Deep enough for any diff the diff engine accepts (two levels per nested
// operation), shallow enough that recursive copies and dumps stay well inside
// a thread's stack.
inline constexpr int kMaxJsonDepth = 256;

// True when arrays and objects in `text` nest deeper than `limit`. Strings
// are skipped, so brackets inside them do not count.
bool json_too_deep(std::string_view text, int limit = kMaxJsonDepth);

// The parsed value, or a discarded value when the text is not JSON or nests
// too deeply. Never throws.
nlohmann::json parse_json(std::string_view text);

// The same text as value.dump(), and the same exception for a string that is
// not UTF-8, written faster: the store writes every object it keeps, and most
// strings are plain ASCII, which need no decoding.
std::string dump_json(const nlohmann::json& value);
void append_json(std::string& out, const nlohmann::json& value);
void append_json_string(std::string& out, std::string_view text);

}  // namespace quillet::server
