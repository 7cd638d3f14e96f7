// One WebSocket connection: heartbeats and numbered channels, each bound to
// one bucket of the account whose token opened it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "buckets.h"

namespace quillet::server {

class Db;
class Server;

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(boost::asio::ip::tcp::socket&& socket, Server& server);
  ~WsSession();

  void run(boost::beast::http::request<boost::beast::http::string_body> request);
  // Queues one text message. Never closes or unsubscribes synchronously.
  void send(std::string message);
  // Closes the connection (later, not synchronously) when a channel is signed
  // in to the account and none was opened with `kept_token`.
  void end_if_signed_in(std::int64_t account_id, const std::string& kept_token);

 private:
  enum class ChannelState { authenticating, ready };
  struct Channel {
    ChannelState state = ChannelState::authenticating;
    std::uint64_t generation = 0;  // tells a stale authentication result apart
    std::int64_t account_id = 0;
    std::int64_t bucket_id = 0;
    std::string bucket;
    std::string token;  // the one the channel was opened with
    std::vector<std::string> pending;  // messages that arrived while authenticating
  };

  void on_accept(boost::beast::error_code ec);
  void do_read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void do_write();
  void on_write(boost::beast::error_code ec, std::size_t bytes);
  void close_now();
  void drop_channels();

  // Runs a store job for this connection, counting it as outstanding.
  void submit(std::function<std::function<void()>(Db&)> job, std::function<void()> failed = {});
  void job_done();

  void handle(std::string_view message);
  void send_catch_up(std::int64_t bucket_id, const std::string& prefix, const buckets::CatchUp& part);
  void handle_init(int number, std::string_view payload);
  void handle_channel(int number, Channel& channel, std::string_view command, std::string_view payload);
  void refuse(int number, int code, std::string_view message);

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  Server& server_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool closing_ = false;
  // Store jobs not yet answered; reading pauses while there are too many.
  std::size_t outstanding_ = 0;
  bool read_paused_ = false;
  std::uint64_t generations_ = 0;
  std::unordered_map<int, Channel> channels_;
};

}  // namespace quillet::server
