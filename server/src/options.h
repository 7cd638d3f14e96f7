// Command-line and environment options of the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet::server {

inline constexpr const char* kVersion = QUILLET_VERSION;

struct Options {
  std::string listen = "localhost:8080";
  std::string data_dir;  // empty: the user's XDG data directory
  // Empty or "sqlite": the file in data_dir; "postgresql://…": that database.
  std::string database;
  std::string web_root;  // empty: no static files
  bool allow_signup = false;
  std::size_t max_message_size = 64u << 20;
  std::size_t max_object_size = 16u << 20;
  std::int64_t max_objects = 100000;
  int idle_timeout_seconds = 30;
  // Open connections one remote address may hold (0: no cap). Behind a
  // reverse proxy every client shares the proxy's address.
  int max_connections_per_address = 64;
  // Bytes all WebSockets together may have waiting to be sent; past it,
  // connections that are behind are closed.
  std::size_t max_send_buffer = 256u << 20;
  // Change records kept per bucket, in bytes.
  std::size_t change_log_size = 64u << 20;
  // Failed log-ins per name (five times as many per address) before each
  // further attempt waits, from 1 s doubling up to login_block_seconds.
  int login_attempts = 10;
  int login_block_seconds = 300;
  // Reverse proxies whose X-Forwarded-For names the client (addresses or networks).
  std::vector<std::string> trusted_proxies;
  // "interactive" (libsodium's recommendation for on-line log-in) or
  // "minimum" (only for test runs, where hashing dominates run time).
  std::string password_hashing = "interactive";
  std::string log_level = "info";
};

// Parses argv (and QUILLET_* variables). Returns the options, or an exit code
// when the program should stop (help, version, bad options).
struct ParseResult {
  std::optional<Options> options;
  int exit_code = 0;
};
ParseResult parse_options(int argc, char** argv);

// "localhost:8080", "127.0.0.1:0", "[::1]:9000", ":8080".
struct ListenAddress {
  std::string host;
  std::uint16_t port = 0;
};
std::optional<ListenAddress> parse_listen(const std::string& text);

std::string default_data_dir();

}  // namespace quillet::server
