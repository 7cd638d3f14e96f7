// Who is on the other end of a request: the peer, or, when the peer is a
// reverse proxy the operator trusts, the client it names in X-Forwarded-For.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

namespace quillet::server {

class TrustedProxies {
 public:
  // Addresses ("10.0.0.2", "::1") and networks ("10.0.0.0/8", "fd00::/8").
  // Nothing, with `error` set, when an entry is neither.
  static std::optional<TrustedProxies> parse(const std::vector<std::string>& entries, std::string& error);

  bool contains(const boost::asio::ip::address& address) const;
  // The client address as text. X-Forwarded-For is read right to left, since
  // only the entries our proxies appended can be believed; the first one that
  // is not itself a trusted proxy is the client.
  std::string client(const boost::asio::ip::address& peer, const std::vector<std::string_view>& forwarded_for) const;

 private:
  std::vector<boost::asio::ip::network_v4> v4_;
  std::vector<boost::asio::ip::network_v6> v6_;
};

}  // namespace quillet::server
