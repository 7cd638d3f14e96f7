// Random names: bucket incarnations, public keys, process tags.
#pragma once

#include <cstddef>
#include <string>

namespace quillet::server {

// `bytes` random bytes from libsodium, as lowercase hex.
std::string random_hex(std::size_t bytes);

}  // namespace quillet::server
