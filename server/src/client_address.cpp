/*
 * Decides which address a request really comes from, given the reverse proxies the operator
 * trusts. `parse` turns each configured entry into a v4 or v6 network with its host bits cleared,
 * `contains` tests an address against those lists, and `client` starts from the peer and walks
 * X-Forwarded-For hops from the right for as long as each hop is itself a trusted proxy. Every
 * address goes through `plain` before it is compared, so a v4 client seen on a dual-stack socket
 * is matched against the v4 networks.
 */
#include "client_address.h"

namespace quillet::server {

namespace asio = boost::asio;

namespace {

// "::ffff:10.0.0.1" is 10.0.0.1.
asio::ip::address plain(const asio::ip::address& a) {
  // Without this, a v4 client arriving as a mapped v6 address would be checked only against the v6
  // list and never match a v4 network.
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<asio::ip::address> parse_address(std::string_view text) {
  text = trim(text);
  // "[::1]:443" and "10.0.0.1:443" from proxies that add the port.
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // "[::1]:443" has its bracket at 4, so substr(1, 3) gives "::1"; whatever follows the bracket
    // is dropped.
    text = text.substr(1, close - 1);
  } else if (text.find(':') == text.rfind(':') && text.find(':') != std::string_view::npos) {
    text = text.substr(0, text.find(':'));
  }
  boost::system::error_code ec;
  auto address = asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return plain(address);
}

}  // namespace

std::optional<TrustedProxies> TrustedProxies::parse(const std::vector<std::string>& entries, std::string& error) {
  TrustedProxies out;
  for (const auto& entry : entries) {
    boost::system::error_code ec;
    auto text = std::string(trim(entry));
    // Blank entries are skipped rather than rejected.
    if (text.empty()) continue;
    // A bare address becomes a one-host network (/32 or /128); if it does not parse, `ec` stays
    // set and the entry is reported below.
    if (text.find('/') == std::string::npos) {
      auto address = asio::ip::make_address(text, ec);
      if (!ec) text += address.is_v4() ? "/32" : "/128";
    }
    if (!ec) {
      if (text.find(':') == std::string::npos) {
        out.v4_.push_back(asio::ip::make_network_v4(text, ec).canonical());
      } else {
        out.v6_.push_back(asio::ip::make_network_v6(text, ec).canonical());
      }
    }
    // One bad entry fails the whole list; the message quotes the entry untrimmed.
    if (ec) {
      error = "not an address or network: \"" + entry + "\"";
      return std::nullopt;
    }
  }
  return out;
}

bool TrustedProxies::contains(const asio::ip::address& address) const {
  auto a = plain(address);
  if (a.is_v4()) {
    for (const auto& n : v4_) {
      if (asio::ip::network_v4(a.to_v4(), n.prefix_length()).canonical() == n) return true;
    }
  } else {
    for (const auto& n : v6_) {
      if (asio::ip::network_v6(a.to_v6(), n.prefix_length()).canonical() == n) return true;
    }
  }
  return false;
}

std::string TrustedProxies::client(const asio::ip::address& peer,
                                   const std::vector<std::string_view>& forwarded_for) const {
  auto client = plain(peer);
  // A peer that is not a trusted proxy could have written any header, so the headers are ignored.
  if (!contains(client)) return client.to_string();
  std::vector<std::string_view> hops;
  // Header lines are joined in order and split on commas; hops keep their spaces, which
  // parse_address trims.
  for (auto header : forwarded_for) {
    while (!header.empty()) {
      auto comma = header.find(',');
      hops.push_back(header.substr(0, comma));
      if (comma == std::string_view::npos) break;
      header.remove_prefix(comma + 1);
    }
  }
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    auto hop = parse_address(*it);
    // Past what can be read, nothing further left can be trusted either.
    if (!hop) break;
    // The hop is taken before it is tested, so the first untrusted hop is the answer; if every hop
    // is trusted, the leftmost one is returned.
    client = *hop;
    if (!contains(client)) break;
  }
  return client.to_string();
}

}  // namespace quillet::server
