#include "url_guard.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <variant>
#include <vector>

namespace quillet::desktop {

namespace {

UrlCheck refuse(std::string reason) { return UrlCheck{false, std::move(reason), {}}; }

// UTF-8 to code points; nullopt for malformed input.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || i + extra >= s.size()) return std::nullopt;
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t min_for[] = {0, 0x80, 0x800, 0x10000};
    if (cp < min_for[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

bool is_control(char32_t c) { return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F); }

// Characters that mean something to a shell or a command interpreter, and
// white space or invisible characters that can disguise an address.
bool is_forbidden(char32_t c) {
  switch (c) {
    case ';': case '|': case '$': case '\\': case '<': case '>': case '*': case '{': case '}':
    case '[': case ']': case '(': case ')': case '~': case '!': case '`': case ' ': case '\t':
    case '\r': case '\n':
      return true;
  }
  return c <= 0x1F || c == 0x7F || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || c == 0x205F || c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

std::string describe(char32_t c) {
  if (c > 0x20 && c < 0x7F) return std::string("the character '") + static_cast<char>(c) + "'";
  char buf[32];
  std::snprintf(buf, sizeof buf, "the character U+%04X", static_cast<unsigned>(c));
  return buf;
}

std::optional<std::string> find_forbidden(std::string_view s) {
  auto cps = decode_utf8(s);
  if (!cps) return "it is not valid UTF-8";
  for (char32_t c : *cps)
    if (is_forbidden(c)) return "it contains " + describe(c);
  return std::nullopt;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)); }

// Checks percent escapes and upper-cases their digits.
std::optional<std::string> normalise_escapes(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2])) return std::nullopt;
      out += '%';
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 1])));
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 2])));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

struct Parsed {
  std::string scheme;  // lower case
  bool has_authority = false;
  std::string userinfo, host, port, rest;  // rest: path, query and fragment
};

enum class ParseError { kNoScheme, kMalformed };

// A generic URI split after RFC 3986: scheme ":" ["//" authority] path ["?" query] ["#" fragment].
std::variant<Parsed, ParseError> parse(std::string_view s) {
  Parsed p;
  size_t colon = s.find(':');
  size_t stop = s.find_first_of("/?#");
  if (colon == std::string_view::npos || colon == 0 || (stop != std::string_view::npos && stop < colon))
    return ParseError::kNoScheme;
  std::string_view scheme = s.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return ParseError::kNoScheme;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return ParseError::kNoScheme;
  p.scheme = lower(scheme);
  std::string_view rest = s.substr(colon + 1);
  if (rest.starts_with("//")) {
    p.has_authority = true;
    rest.remove_prefix(2);
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      p.userinfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    std::string_view hostport = authority;
    size_t port_colon;
    if (hostport.starts_with('[')) {
      size_t close = hostport.find(']');
      if (close == std::string_view::npos) return ParseError::kMalformed;
      port_colon = close + 1 < hostport.size() ? close + 1 : std::string_view::npos;
      if (port_colon != std::string_view::npos && hostport[port_colon] != ':') return ParseError::kMalformed;
    } else {
      port_colon = hostport.find(':');
    }
    p.host = lower(hostport.substr(0, port_colon));
    if (port_colon != std::string_view::npos) {
      p.port = std::string(hostport.substr(port_colon + 1));
      if (p.port.size() > 5 || !std::all_of(p.port.begin(), p.port.end(), [](unsigned char c) { return std::isdigit(c); }))
        return ParseError::kMalformed;
      if (!p.port.empty() && std::stoi(p.port) > 65535) return ParseError::kMalformed;
    }
    if (p.host.find('%') != std::string::npos && !normalise_escapes(p.host)) return ParseError::kMalformed;
  }
  auto escaped_userinfo = normalise_escapes(p.userinfo);
  auto escaped_rest = normalise_escapes(rest);
  if (!escaped_userinfo || !escaped_rest) return ParseError::kMalformed;
  p.userinfo = *escaped_userinfo;
  p.rest = *escaped_rest;
  return p;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// Escapes already checked by normalise_escapes.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Mail programs honour header fields beyond the message's own, some of which
// attach local files; only these reach one.
std::optional<std::string> check_mailto(std::string_view rest) {
  std::string_view address = rest.substr(0, rest.find_first_of("?#"));
  if (percent_decode(address).find_first_of("?&#") != std::string::npos) return "its address hides a header field";
  auto question = rest.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = rest.substr(question + 1);
  query = query.substr(0, query.find('#'));
  static constexpr std::array<std::string_view, 6> allowed{"to", "cc", "bcc", "subject", "body", "in-reply-to"};
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view field = query.substr(0, amp);
    std::string name = lower(percent_decode(field.substr(0, field.find('='))));
    if (!name.empty() && std::find(allowed.begin(), allowed.end(), name) == allowed.end())
      return "the mail header field " + name + " is not allowed";
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string serialise(const Parsed& p) {
  std::string out = p.scheme + ":";
  if (p.has_authority) {
    out += "//";
    if (!p.userinfo.empty()) out += p.userinfo + "@";
    out += p.host;
    if (!p.port.empty()) out += ":" + p.port;
  }
  return out + p.rest;
}

}  // namespace

UrlCheck check_url(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return refuse("it contains a NUL character");
  auto cps = decode_utf8(url);
  if (!cps) return refuse("it does not parse: not valid UTF-8");
  auto parsed = parse(url);
  if (auto* error = std::get_if<ParseError>(&parsed)) {
    if (*error == ParseError::kNoScheme) return refuse("it has no scheme");
    return refuse("it does not parse");
  }
  const Parsed& p = std::get<Parsed>(parsed);
  static constexpr std::array<std::string_view, 3> script_schemes{"javascript", "vbscript", "livescript"};
  if (std::find(script_schemes.begin(), script_schemes.end(), p.scheme) != script_schemes.end())
    return refuse("it has the script scheme " + p.scheme + ":");
  if (p.scheme == "data" || p.scheme == "file" || p.scheme == "ftp")
    return refuse("the scheme " + p.scheme + ": is not allowed");
  if (p.scheme != "http" && p.scheme != "https" && p.scheme != "mailto")
    return refuse("the scheme " + p.scheme + ": is not allowed");
  if ((p.scheme == "http" || p.scheme == "https") && p.host.empty()) return refuse("it has no host");
  if (p.scheme == "mailto") {
    if (auto why = check_mailto(p.rest)) return refuse(*why);
  }
  for (char32_t c : *cps)
    if (is_control(c)) return refuse("it contains the control character " + describe(c).substr(14));
  // Check what was given as well as what would be handed on, so that neither
  // an escape nor the serialiser can hide a character.
  if (auto why = find_forbidden(url)) return refuse(*why);
  std::string out = serialise(p);
  if (auto why = find_forbidden(out)) return refuse(*why);
  return UrlCheck{true, {}, std::move(out)};
}

}  // namespace quillet::desktop
