// Parsing of JSON that comes from the network.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace quillet::server {

// Deep enough for any diff the diff engine accepts (two levels per nested
// operation), shallow enough that recursive copies and dumps stay well inside
// a thread's stack (and the reader's own recursion).
inline constexpr int kMaxJsonDepth = 256;

// The parsed value, or a discarded value when the text is not JSON or its
// arrays and objects nest deeper than kMaxJsonDepth. Never throws.
nlohmann::json parse_json(std::string_view text);

}  // namespace quillet::server
