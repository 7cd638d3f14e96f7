/*
 * Binds one endpoint and keeps an accept loop running on the server's io_context. Each accepted
 * socket must win a per-address slot before it becomes an HttpSession, which holds that slot for
 * as long as it lives. stop() closes the acceptor, which ends the loop with operation_aborted.
 */
#include "listener.h"

#include <boost/asio/ip/v6_only.hpp>
#include <spdlog/spdlog.h>

#include "http_session.h"
#include "server.h"

namespace quillet::server {

Listener::Listener(Server& server, const boost::asio::ip::tcp::endpoint& endpoint)
    : server_(server), acceptor_(server.ioc()) {
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
  // IPv6 only, so a separate IPv4 listener can take the same port, as main does for localhost.
  if (endpoint.address().is_v6()) acceptor_.set_option(boost::asio::ip::v6_only(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(boost::asio::socket_base::max_listen_connections);
}

void Listener::run() { do_accept(); }

void Listener::stop() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

void Listener::do_accept() {
  // The bound shared_from_this keeps the listener alive while an accept is pending, so a
  // shared_ptr must own it before run().
  acceptor_.async_accept(server_.ioc(), boost::beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
}

void Listener::on_accept(boost::beast::error_code ec, boost::asio::ip::tcp::socket socket) {
  if (ec == boost::asio::error::operation_aborted) return;
  if (ec) {
    // Out of descriptors and the like: keep listening.
    spdlog::warn("accept failed: {}", ec.message());
  } else {
    try {
      server_.fault_point("accepting");
      boost::system::error_code ignored;
      auto remote = socket.remote_endpoint(ignored);
      // When the peer address cannot be read, the slot is taken under an empty key.
      auto slot = server_.address_slots().take(ignored ? std::string() : remote.address().to_string());
      if (!slot) {
        spdlog::debug("refusing a connection from {}: it has all it may hold", remote.address().to_string());
        socket.close(ignored);
      } else {
        socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
        auto session = std::make_shared<HttpSession>(std::move(socket), server_);
        session->hold(std::move(slot));
        session->run();
      }
    } catch (const std::exception& e) {
      // Only this connection is lost; the socket closes as it goes.
      spdlog::warn("could not take a connection: {}", e.what());
    }
  }
  if (acceptor_.is_open()) do_accept();
}

}  // namespace quillet::server
