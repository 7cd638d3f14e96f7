#include "ws_session.h"

#include <charconv>

#include <boost/asio/dispatch.hpp>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "accounts.h"
#include "json_text.h"
#include "buckets.h"
#include "server.h"

namespace quillet::server {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

namespace {

// A reader that stops taking our messages is cut off rather than letting its
// queue grow without bound.
constexpr std::size_t kMaxQueuedBytes = 256u << 20;
constexpr std::size_t kMaxPending = 1000;
constexpr int kMaxChannels = 64;
// A client that sends faster than the store commits waits for its answers
// instead of queueing without bound.
constexpr std::size_t kMaxOutstanding = 1000;

bool valid_bucket_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string_view string_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

}  // namespace

WsSession::WsSession(boost::asio::ip::tcp::socket&& socket, Server& server)
    : ws_(std::move(socket)), server_(server) {}

WsSession::~WsSession() = default;

void WsSession::run(beast::http::request<beast::http::string_body> request) {
  beast::get_lowest_layer(ws_).expires_never();
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = std::chrono::seconds(30);
  timeout.idle_timeout = std::chrono::seconds(server_.options().idle_timeout_seconds);
  timeout.keep_alive_pings = false;
  ws_.set_option(timeout);
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(beast::http::field::server, "quillet-server"); }));
  // Larger than the limit so that an oversized change can still be answered
  // with its own rejection instead of a dropped connection.
  ws_.read_message_max(server_.options().max_message_size * 2);
  ws_.async_accept(request, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
}

void WsSession::on_accept(beast::error_code ec) {
  if (ec) return;
  do_read();
}

void WsSession::do_read() {
  ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
}

void WsSession::on_read(beast::error_code ec, std::size_t) {
  if (ec) {
    closing_ = true;
    drop_channels();
    return;
  }
  // Every message of the protocol is text; binary frames are ignored.
  if (ws_.got_text()) {
    auto data = buffer_.cdata();
    handle(std::string_view(static_cast<const char*>(data.data()), data.size()));
  }
  buffer_.consume(buffer_.size());
  if (closing_) return;
  if (outstanding_ >= kMaxOutstanding) {
    read_paused_ = true;
    return;
  }
  do_read();
}

void WsSession::submit(std::function<std::function<void()>(Db&)> job, std::function<void()> failed) {
  ++outstanding_;
  auto self = shared_from_this();
  // Exactly one of the two runs: the answer after the commit, or the failure.
  server_.store().submit(
      [self, job = std::move(job)](Db& db) -> Store::After {
        auto after = job(db);
        return [self, after = std::move(after)] {
          self->job_done();
          if (after) after();
        };
      },
      [self, failed = std::move(failed)] {
        self->job_done();
        if (failed) failed();
      });
}

void WsSession::job_done() {
  --outstanding_;
  if (read_paused_ && outstanding_ <= kMaxOutstanding / 2 && !closing_) {
    read_paused_ = false;
    do_read();
  }
}

void WsSession::send(std::string message) {
  if (closing_) return;
  queued_bytes_ += message.size();
  if (queued_bytes_ > kMaxQueuedBytes) {
    spdlog::warn("closing a WebSocket whose peer does not read");
    closing_ = true;
    boost::asio::post(ws_.get_executor(), [self = shared_from_this()] { self->close_now(); });
    return;
  }
  queue_.push_back(std::move(message));
  if (queue_.size() == 1) do_write();
}

void WsSession::end_if_signed_in(std::int64_t account_id, const std::string& kept_token) {
  bool signed_in = false;
  for (const auto& [number, channel] : channels_) {
    if (channel.state != ChannelState::ready || channel.account_id != account_id) continue;
    if (!kept_token.empty() && channel.token == kept_token) return;
    signed_in = true;
  }
  if (!signed_in || closing_) return;
  closing_ = true;
  boost::asio::post(ws_.get_executor(), [self = shared_from_this()] { self->close_now(); });
}

void WsSession::do_write() {
  ws_.text(true);
  ws_.async_write(boost::asio::buffer(queue_.front()),
                  beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
}

void WsSession::on_write(beast::error_code ec, std::size_t) {
  queued_bytes_ -= queue_.front().size();
  queue_.pop_front();
  if (ec) {
    closing_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    return;
  }
  if (!queue_.empty()) do_write();
}

void WsSession::close_now() {
  drop_channels();
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws_).close();
}

void WsSession::drop_channels() {
  for (auto& [number, channel] : channels_) {
    if (channel.state == ChannelState::ready) server_.unsubscribe(channel.bucket_id, this, number);
  }
  channels_.clear();
}

void WsSession::refuse(int number, int code, std::string_view message) {
  send(std::to_string(number) + ":auth:" + json{{"code", code}, {"message", message}}.dump());
}

void WsSession::handle(std::string_view message) {
  auto colon = message.find(':');
  if (colon == std::string_view::npos) return;
  auto prefix = message.substr(0, colon);
  auto rest = message.substr(colon + 1);
  int number = -1;
  auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), number);
  if (ec != std::errc() || end != prefix.data() + prefix.size() || number < 0) {
    // Client level: only the heartbeat, answered with its own number.
    if (prefix == "h") send("h:" + std::string(rest));
    return;
  }
  auto split = rest.find(':');
  auto command = rest.substr(0, split);
  auto payload = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
  if (command == "init") {
    handle_init(number, payload);
    return;
  }
  auto it = channels_.find(number);
  if (it == channels_.end()) {
    refuse(number, 401, "Channel not authenticated");
    return;
  }
  if (it->second.state == ChannelState::authenticating) {
    if (it->second.pending.size() < kMaxPending) it->second.pending.emplace_back(rest);
    return;
  }
  handle_channel(number, it->second, command, payload);
}

void WsSession::send_catch_up(std::int64_t bucket_id, const std::string& prefix, const buckets::CatchUp& part) {
  for (const auto& batch : part.messages) send(prefix + "c:" + batch);
  if (!part.more_after || closing_) return;
  auto self = shared_from_this();
  submit([self, bucket_id, prefix, seq = *part.more_after](Db& db) -> Store::After {
    return [self, bucket_id, prefix, next = buckets::changes_after(db, bucket_id, seq)] {
      self->send_catch_up(bucket_id, prefix, next);
    };
  });
}

void WsSession::handle_init(int number, std::string_view payload) {
  if (auto it = channels_.find(number); it != channels_.end()) {
    if (it->second.state == ChannelState::ready) server_.unsubscribe(it->second.bucket_id, this, number);
    channels_.erase(it);
  }
  json init = parse_json(payload);
  if (!init.is_object()) return refuse(number, 400, "Malformed init");
  if (string_member(init, "app_id") != "quillet") return refuse(number, 400, "Unknown app_id");
  std::string name(string_member(init, "name"));
  if (!valid_bucket_name(name)) return refuse(number, 400, "Invalid bucket name");
  std::string token(string_member(init, "token"));
  if (token.empty()) return refuse(number, 401, "Token invalid");
  if (channels_.size() >= static_cast<std::size_t>(kMaxChannels)) {
    return refuse(number, 400, "Too many channels");
  }

  auto& channel = channels_[number];
  channel.state = ChannelState::authenticating;
  channel.generation = ++generations_;
  channel.bucket = name;
  channel.token = token;
  auto generation = channel.generation;
  auto self = shared_from_this();
  submit([self, number, generation, name, token](Db& db) -> Store::After {
    auto account = accounts::find_by_token(db, token);
    std::int64_t bucket_id = account ? buckets::open(db, account->id, name) : 0;
    return [self, number, generation, account = std::move(account), bucket_id] {
      auto it = self->channels_.find(number);
      if (it == self->channels_.end() || it->second.generation != generation) return;
      if (!account) {
        self->channels_.erase(it);
        return self->refuse(number, 401, "Token invalid");
      }
      auto& ch = it->second;
      ch.state = ChannelState::ready;
      ch.account_id = account->id;
      ch.bucket_id = bucket_id;
      if (!self->closing_) self->server_.subscribe(bucket_id, self, number);
      self->send(std::to_string(number) + ":auth:" + account->username);
      auto pending = std::move(ch.pending);
      for (const auto& message : pending) {
        auto again = self->channels_.find(number);
        if (again == self->channels_.end() || again->second.state != ChannelState::ready) break;
        auto split = message.find(':');
        std::string_view command = std::string_view(message).substr(0, split);
        std::string_view payload = split == std::string::npos ? std::string_view() : std::string_view(message).substr(split + 1);
        self->handle_channel(number, again->second, command, payload);
      }
    };
  });
}

void WsSession::handle_channel(int number, Channel& channel, std::string_view command, std::string_view payload) {
  auto self = shared_from_this();
  auto bucket_id = channel.bucket_id;
  std::string prefix = std::to_string(number) + ":";
  if (command == "i") {
    submit([self, bucket_id, prefix, request = std::string(payload)](Db& db) -> Store::After {
      auto page = buckets::index_page(db, bucket_id, request);
      if (!page) return {};
      return [self, message = prefix + "i:" + *page]() mutable { self->send(std::move(message)); };
    });
  } else if (command == "cv") {
    submit([self, bucket_id, prefix, cv = std::string(payload)](Db& db) -> Store::After {
      auto changes = buckets::changes_since(db, bucket_id, cv);
      return [self, bucket_id, prefix, changes = std::move(changes)] {
        if (!changes) return self->send(prefix + "cv:?");
        self->send_catch_up(bucket_id, prefix, *changes);
      };
    });
  } else if (command == "e") {
    submit([self, bucket_id, prefix, request = std::string(payload)](Db& db) -> Store::After {
      return [self, message = prefix + "e:" + buckets::version_reply(db, bucket_id, request)]() mutable {
        self->send(std::move(message));
      };
    });
  } else if (command == "c") {
    json change = parse_json(payload);
    if (change.is_discarded()) {
      send(prefix + "c:[" + buckets::malformed_rejection() + "]");
      return;
    }
    auto account_id = channel.account_id;
    auto size = payload.size();
    auto limits = server_.limits();
    Server* server = &server_;
    submit(
        [self, server, account_id, bucket_id, bucket = channel.bucket, prefix, change = std::move(change), size,
         limits](Db& db) -> Store::After {
          auto outcome = buckets::apply_change(db, account_id, bucket_id, bucket, change, size, limits);
          return [self, server, bucket_id, prefix, outcome = std::move(outcome)] {
            if (!outcome.rejection.empty()) self->send(prefix + "c:[" + outcome.rejection + "]");
            server->broadcast(bucket_id, outcome.broadcast);
          };
        },
        // The change may or may not have been stored; dropping the connection
        // makes the client resend it, and a resend of a stored one gets 409.
        [self] { self->close_now(); });
  }
  // "o" and unknown commands are ignored.
}

}  // namespace quillet::server
