/*
 * Fills a buffer with libsodium random bytes and returns them as lowercase hex, two characters per
 * byte.
 */
#include "random_hex.h"

#include <vector>

#include <sodium.h>

namespace quillet::server {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // One extra byte holds the terminator that sodium_bin2hex writes, and pop_back removes it; 16
  // bytes give 32 characters.
  std::string out(bytes * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), raw.data(), raw.size());
  out.pop_back();
  return out;
}

}  // namespace quillet::server
