/*
 * Turns command-line flags, each with an environment-variable fallback, into Options. It then
 * checks what the flag parser cannot: the --listen text and the trusted-proxy list. On failure it
 * returns no options, together with the exit code main should end with. parse_listen is also used
 * by main to get the host and port it binds.
 */
#include "options.h"

#include <charconv>
#include <cstdlib>
#include <iostream>

#include <CLI/CLI.hpp>

#include "client_address.h"

namespace quillet::server {

std::string default_data_dir() {
  // XDG_DATA_HOME counts only when it is an absolute path; a relative or empty value falls through
  // to HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::string(xdg) + "/quillet-server";
  }
  const char* home = std::getenv("HOME");
  // Without HOME the directory is relative to the working directory:
  // ./.local/share/quillet-server.
  return std::string(home && *home ? home : ".") + "/.local/share/quillet-server";
}

std::optional<ListenAddress> parse_listen(const std::string& text) {
  ListenAddress out;
  std::string port_text;
  // Bracketed form: "[::1]:8080" gives host ::1 and port text 8080. A missing closing bracket, or
  // no colon right after it, is rejected.
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    out.host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else {
    // The last colon splits host from port, so "example:80" gives host example and port 80.
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    out.host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    if (out.host.find(':') != std::string::npos) return std::nullopt;  // bare IPv6 needs brackets
  }
  // An empty host, as in ":8080", means localhost, which main binds on both loopback addresses.
  if (out.host.empty()) out.host = "localhost";
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The whole text must be digits for a value up to 65535, so "80x", "" and "70000" all fail. Port
  // 0 passes, and main then lets the system choose the port.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port_text.empty() || port > 65535) {
    return std::nullopt;
  }
  out.port = static_cast<std::uint16_t>(port);
  return out;
}

ParseResult parse_options(int argc, char** argv) {
  Options o;
  CLI::App app{"Quillet sync server: accounts over HTTP, note sync over WebSocket."};
  // --version, like --help, ends parsing with an exception that the catch below turns into an exit
  // code.
  app.set_version_flag("--version", std::string("quillet-server ") + kVersion);
  app.add_option("--listen", o.listen, "Address and port to listen on (localhost means 127.0.0.1 and ::1)")
      ->envname("QUILLET_LISTEN")
      ->capture_default_str();
  app.add_option("--data-dir", o.data_dir, "Directory holding the database (default: XDG data directory)")
      ->envname("QUILLET_DATA_DIR");
  app.add_option("--database", o.database,
                 "sqlite (a file in the data directory) or a postgresql:// address shared by several servers")
      ->envname("QUILLET_DATABASE");
  app.add_option("--web-root", o.web_root, "Serve this built interface folder at /")
      ->envname("QUILLET_WEB_ROOT");
  app.add_flag("--allow-signup", o.allow_signup,
               "Let anyone create an account (otherwise only while the server has none)")
      ->envname("QUILLET_ALLOW_SIGNUP");
  // CLI11 checks these ranges as each value is read, so an out-of-range value also leaves through
  // the catch below.
  app.add_option("--max-message-size", o.max_message_size, "Largest WebSocket message in bytes")
      ->envname("QUILLET_MAX_MESSAGE_SIZE")
      ->check(CLI::Range(std::size_t{1024}, std::size_t{1} << 30))
      ->capture_default_str();
  app.add_option("--max-object-size", o.max_object_size, "Largest object (serialised JSON) in bytes")
      ->envname("QUILLET_MAX_OBJECT_SIZE")
      ->check(CLI::Range(std::size_t{1024}, std::size_t{1} << 30))
      ->capture_default_str();
  app.add_option("--max-objects", o.max_objects, "Most objects one account may hold")
      ->envname("QUILLET_MAX_OBJECTS")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--idle-timeout", o.idle_timeout_seconds, "Close a WebSocket silent for this many seconds")
      ->envname("QUILLET_IDLE_TIMEOUT")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app.add_option("--max-connections-per-address", o.max_connections_per_address,
                 "Open connections one address may hold; 0 for no cap (behind a reverse proxy)")
      ->envname("QUILLET_MAX_CONNECTIONS_PER_ADDRESS")
      ->check(CLI::Range(0, 1000000))
      ->capture_default_str();
  app.add_option("--max-send-buffer", o.max_send_buffer, "Bytes all WebSockets together may have waiting to be sent")
      ->envname("QUILLET_MAX_SEND_BUFFER")
      ->check(CLI::Range(std::size_t{1} << 20, std::size_t{1} << 40))
      ->capture_default_str();
  app.add_option("--change-log-size", o.change_log_size,
                 "Bytes of change records kept per bucket; older change versions index again")
      ->envname("QUILLET_CHANGE_LOG_SIZE")
      ->check(CLI::Range(std::size_t{64} << 10, std::size_t{1} << 40))
      ->capture_default_str();
  app.add_option("--login-attempts", o.login_attempts,
                 "Failed log-ins per name (five times as many per address) before attempts must wait")
      ->envname("QUILLET_LOGIN_ATTEMPTS")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.add_option("--login-block", o.login_block_seconds,
                 "Longest wait, in seconds, between log-in attempts on a name or from an address that keeps failing")
      ->envname("QUILLET_LOGIN_BLOCK")
      ->check(CLI::Range(1, 86400))
      ->capture_default_str();
  app.add_option("--trusted-proxy", o.trusted_proxies,
                 "Reverse proxy (address or network, repeatable or comma-separated) whose X-Forwarded-For is believed")
      ->envname("QUILLET_TRUSTED_PROXIES")
      ->delimiter(',');
  app.add_option("--password-hashing", o.password_hashing,
                 "Argon2id cost: interactive, or minimum (test runs only)")
      ->envname("QUILLET_PASSWORD_HASHING")
      ->check(CLI::IsMember({"interactive", "moderate", "minimum"}))
      ->capture_default_str();
  app.add_option("--log-level", o.log_level, "trace, debug, info, warn, error or off")
      ->envname("QUILLET_LOG_LEVEL")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "off"}))
      ->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, version or error message and gives the code to end with.
    return {std::nullopt, app.exit(e)};
  }
  // CLI11 treats --listen as free text, so its form is checked here; a bad value exits with code 2
  // before anything starts.
  if (!parse_listen(o.listen)) {
    std::cerr << "--listen: expected HOST:PORT, got \"" << o.listen << "\"\n";
    return {std::nullopt, 2};
  }
  std::string proxy_error;
  if (!TrustedProxies::parse(o.trusted_proxies, proxy_error)) {
    std::cerr << "--trusted-proxy: " << proxy_error << "\n";
    return {std::nullopt, 2};
  }
  // Filled only after parsing, so a flag or QUILLET_DATA_DIR always wins over the default.
  if (o.data_dir.empty()) o.data_dir = default_data_dir();
  return {o, 0};
}

}  // namespace quillet::server
