// Accepts connections on one endpoint and hands each to an HttpSession.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>

namespace quillet::server {

class Server;

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Throws boost::system::system_error when the endpoint cannot be bound.
  Listener(Server& server, const boost::asio::ip::tcp::endpoint& endpoint);
  void run();
  void stop();
  boost::asio::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }

 private:
  void do_accept();
  void on_accept(boost::beast::error_code ec, boost::asio::ip::tcp::socket socket);

  Server& server_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace quillet::server
