// One WebSocket connection: heartbeats and numbered channels, each bound to
// one bucket of the account whose token opened it.
//
// What the connection holds is bounded: messages are small until a channel
// has signed in, the queue of messages to send is capped in bytes (a peer
// that stops reading is cut off), and answers that may be large (index
// pages, versions, catch-up parts) are read from the store one at a time,
// only once the socket has taken what was queued before them.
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
#include <nlohmann/json.hpp>

#include "buckets.h"
#include "store.h"

namespace quillet::server {

class Server;

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(boost::asio::ip::tcp::socket&& socket, Server& server);
  ~WsSession();

  // Keeps the connection's place in the per-address count while it lives.
  void hold(std::shared_ptr<void> slot) { slot_ = std::move(slot); }
  void run(boost::beast::http::request<boost::beast::http::string_body> request);
  // Queues one text message. Never closes or unsubscribes synchronously.
  void send(std::string message);
  // Closes the connection (later, not synchronously) when a channel is signed
  // in to the account and none was opened with `kept_token`.
  void end_if_signed_in(std::int64_t account_id, const std::function<bool(const std::string& token)>& kept);
  // Queues a "c" message of changes for a channel; `body` is shared by every
  // subscriber of the bucket.
  void deliver(int channel, const std::shared_ptr<const std::string>& body);

 private:
  enum class ChannelState { authenticating, ready };
  struct Channel {
    ChannelState state = ChannelState::authenticating;
    std::uint64_t generation = 0;  // tells a stale result apart
    std::int64_t account_id = 0;
    std::int64_t bucket_id = 0;
    std::string bucket;
    std::string token;  // the one the channel was opened with
    std::vector<std::string> pending;  // messages that arrived while authenticating
    // While a catch-up streams, broadcasts are left out: the catch-up reads
    // them from the change log in their place, in order.
    std::uint64_t catch_up = 0;
    // From sign-in until the channel asks for a catch-up or an index, its
    // broadcasts are skipped: sent at once, they would reach a reconnecting
    // device ahead of the older changes its catch-up brings, and either
    // answer covers them (a change the channel sent meanwhile is
    // acknowledged in the catch-up, or answered 409 when resent).
    bool before_first_request = true;
  };
  // Where the answer to one request goes.
  struct Route {
    int number = 0;
    std::uint64_t generation = 0;
    std::string prefix;  // "<number>:"
    std::int64_t account_id = 0;
    std::int64_t bucket_id = 0;
    std::string bucket;
  };
  struct Outgoing {
    std::string head;
    std::shared_ptr<const std::string> body;  // may be shared with other connections
    std::size_t size() const { return head.size() + (body ? body->size() : 0); }
  };
  using Job = std::function<Store::After(Db&)>;

  void on_accept(boost::beast::error_code ec);
  void do_read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void maybe_resume_reading();
  void enqueue(Outgoing message);
  void do_write();
  void on_write(boost::beast::error_code ec, std::size_t bytes);
  void cut_off(const char* why);
  void close_now();
  void drop_channels();

  // Runs a store job for this connection, counting it as outstanding.
  void submit(Job job, std::function<void()> failed = {});
  void job_done();
  // Queues a request whose answer may be large; see the class comment.
  void pull(Job job);
  void next_pull();

  void handle(std::string_view message);
  void handle_init(int number, std::string_view payload);
  void handle_channel(int number, Channel& channel, std::string_view command, std::string_view payload);
  void refuse(int number, int code, std::string_view message);
  Route route_for(int number, const Channel& channel) const;
  bool current(const Route& route) const;
  void catch_up_part(Route route, std::uint64_t catch_up, std::optional<buckets::CatchUp> part);
  void end_catch_up(const Route& route, std::uint64_t catch_up);
  // Broadcasts reach the channel from now on.
  void start_listening(Channel& channel);

  void take_change(const Route& route, nlohmann::json change, std::size_t size);
  void take_heavy_change(const Route& route, nlohmann::json change, std::size_t size, std::function<void()> finished);
  void answer_change(const Route& route, buckets::ChangeOutcome outcome);
  void heavy_done();

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  Server& server_;
  std::shared_ptr<void> slot_;
  bool signed_in_ = false;  // a channel has been accepted
  std::deque<Outgoing> queue_;
  std::size_t queued_bytes_ = 0;
  bool closing_ = false;
  // Store jobs not yet answered; reading pauses while there are too many.
  std::size_t outstanding_ = 0;
  // Changes of large objects waiting for or under a rebase.
  std::size_t heavy_ = 0;
  bool read_paused_ = false;
  std::deque<Job> pulls_;
  bool pulling_ = false;
  bool waiting_for_room_ = false;
  std::uint64_t generations_ = 0;
  std::unordered_map<int, Channel> channels_;
};

}  // namespace quillet::server
