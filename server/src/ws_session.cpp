#include "ws_session.h"

#include <charconv>

#include <boost/asio/post.hpp>
#include <spdlog/spdlog.h>

#include "accounts.h"
#include "buckets.h"
#include "json_text.h"
#include "server.h"

namespace quillet::server {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

namespace {

// Heartbeats and inits are tiny; nothing larger is read before a channel
// has signed in.
constexpr std::size_t kMaxMessageBeforeSignIn = 4096;
// A peer that lets this much pile up unread is cut off (the queue may hold
// one message more, however large, so that any answer can be sent).
constexpr std::size_t kMaxQueuedBytes = 4u << 20;
constexpr std::size_t kMaxQueuedBytesBeforeSignIn = 64u << 10;
// The next large answer is read from the store only once the queue is this short.
constexpr std::size_t kPullBelowBytes = 256u << 10;
// A read buffer grown by a large message is given back afterwards.
constexpr std::size_t kKeptReadBuffer = 1u << 20;
constexpr std::size_t kMaxHeartbeat = 20;
constexpr std::size_t kMaxPending = 100;
constexpr int kMaxChannels = 64;
// A client that sends faster than the store commits waits for its answers
// instead of queueing without bound.
constexpr std::size_t kMaxOutstanding = 1000;
constexpr std::size_t kMaxPulls = 256;
constexpr std::size_t kMaxHeavy = 8;
// Changes that only apply a diff to an object this small are taken on the
// store thread; anything that rebases, or works on more, goes to the change pool.
constexpr std::size_t kInlineWeight = 256u << 10;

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

// Queued bytes go back to the budget as writes complete or fail, and a write
// is always under way while anything is queued.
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
  ws_.read_message_max(kMaxMessageBeforeSignIn);
  // One frame per message: a browser hands each frame on to the page
  // separately, so a 4 KB split costs it several hand-overs per index page.
  ws_.auto_fragment(false);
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
    try {
      handle(std::string_view(static_cast<const char*>(data.data()), data.size()));
    } catch (const std::exception& e) {
      // Whatever went wrong belongs to this connection alone.
      spdlog::error("closing a WebSocket whose message could not be handled: {}", e.what());
      close_now();
    }
  }
  buffer_.consume(buffer_.size());
  if (buffer_.capacity() > kKeptReadBuffer) buffer_.shrink_to_fit();
  if (closing_) return;
  if (outstanding_ >= kMaxOutstanding || heavy_ >= kMaxHeavy || pulls_.size() >= kMaxPulls) {
    read_paused_ = true;
    return;
  }
  do_read();
}

void WsSession::maybe_resume_reading() {
  if (!read_paused_ || closing_) return;
  if (outstanding_ > kMaxOutstanding / 2 || heavy_ >= kMaxHeavy || pulls_.size() > kMaxPulls / 2) return;
  read_paused_ = false;
  do_read();
}

void WsSession::submit(Job job, std::function<void()> failed) {
  ++outstanding_;
  auto self = shared_from_this();
  // Exactly one of the two runs: the answer after the commit, or the failure.
  auto guarded = [self](const std::function<void()>& step) {
    try {
      if (step) step();
    } catch (const std::exception& e) {
      spdlog::error("closing a WebSocket whose answer failed: {}", e.what());
      self->close_now();
    }
  };
  server_.store().submit(
      [self, guarded, job = std::move(job)](Db& db) -> Store::After {
        auto after = job(db);
        return [self, guarded, after = std::move(after)] {
          self->job_done();
          guarded(after);
        };
      },
      [self, guarded, failed = std::move(failed)] {
        self->job_done();
        guarded(failed);
      });
}

void WsSession::job_done() {
  --outstanding_;
  maybe_resume_reading();
}

void WsSession::pull(Job job) {
  pulls_.push_back(std::move(job));
  next_pull();
}

void WsSession::next_pull() {
  if (pulling_ || pulls_.empty() || closing_ || queued_bytes_ > kPullBelowBytes) return;
  if (server_.send_budget().exhausted()) {
    if (waiting_for_room_) return;
    waiting_for_room_ = true;
    server_.send_budget().when_room([weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        self->waiting_for_room_ = false;
        boost::asio::post(self->ws_.get_executor(), [self] { self->next_pull(); });
      }
    });
    return;
  }
  pulling_ = true;
  auto job = std::move(pulls_.front());
  pulls_.pop_front();
  maybe_resume_reading();
  auto self = shared_from_this();
  auto next = [self] {
    self->pulling_ = false;
    self->next_pull();
  };
  submit(
      [next, job = std::move(job)](Db& db) -> Store::After {
        return [next, after = job(db)] {
          if (after) after();
          next();
        };
      },
      next);
}

void WsSession::send(std::string message) {
  server_.flush_committed();
  enqueue({std::move(message), nullptr});
}

void WsSession::deliver(int channel, const std::shared_ptr<const std::string>& body) {
  auto it = channels_.find(channel);
  if (closing_ || it == channels_.end() || it->second.state != ChannelState::ready || it->second.catch_up) return;
  // The answer to the channel's first request covers what it skips meanwhile.
  if (it->second.before_first_request) return;
  enqueue({std::to_string(channel) + ":", body});
}

void WsSession::start_listening(Channel& channel) {
  if (!channel.before_first_request) return;
  // Records committed so far are covered too: they must not follow as live ones.
  server_.flush_committed();
  channel.before_first_request = false;
}

void WsSession::enqueue(Outgoing message) {
  if (closing_) return;
  if (queued_bytes_ > (signed_in_ ? kMaxQueuedBytes : kMaxQueuedBytesBeforeSignIn)) {
    return cut_off("closing a WebSocket whose peer does not read");
  }
  if (!queue_.empty() && server_.send_budget().exhausted()) {
    return cut_off("send buffers are full: closing a WebSocket that is behind");
  }
  auto size = message.size();
  queued_bytes_ += size;
  server_.send_budget().add(size);
  queue_.push_back(std::move(message));
  if (queue_.size() == 1) do_write();
}

void WsSession::end_if_signed_in(std::int64_t account_id, const std::function<bool(const std::string&)>& kept) {
  bool signed_in = false;
  for (const auto& [number, channel] : channels_) {
    if (channel.state != ChannelState::ready || channel.account_id != account_id) continue;
    if (kept(channel.token)) return;
    signed_in = true;
  }
  if (!signed_in || closing_) return;
  closing_ = true;
  boost::asio::post(ws_.get_executor(), [self = shared_from_this()] { self->close_now(); });
}

void WsSession::do_write() {
  ws_.text(true);
  const auto& front = queue_.front();
  std::array<boost::asio::const_buffer, 2> buffers{
      boost::asio::buffer(front.head),
      front.body ? boost::asio::buffer(*front.body) : boost::asio::const_buffer()};
  ws_.async_write(buffers, beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
}

void WsSession::on_write(beast::error_code ec, std::size_t) {
  std::size_t released = queue_.front().size();
  queue_.pop_front();
  if (ec) {
    closing_ = true;
    for (const auto& m : queue_) released += m.size();
    queue_.clear();
  }
  queued_bytes_ -= released;
  server_.send_budget().release(released);
  if (ec) return;
  if (!queue_.empty()) do_write();
  next_pull();
}

void WsSession::cut_off(const char* why) {
  spdlog::info("{}", why);
  closing_ = true;
  boost::asio::post(ws_.get_executor(), [self = shared_from_this()] { self->close_now(); });
}

void WsSession::close_now() {
  closing_ = true;
  drop_channels();
  pulls_.clear();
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
    // Client level: only the heartbeat, answered with its own number (a
    // counter is short; anything longer is not echoed).
    if (prefix == "h") send("h:" + std::string(rest.size() <= kMaxHeartbeat ? rest : "0"));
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
    std::optional<std::int64_t> bucket_id = account ? buckets::open(db, account->id, name) : std::nullopt;
    return [self, number, generation, account = std::move(account), bucket_id] {
      auto it = self->channels_.find(number);
      if (it == self->channels_.end() || it->second.generation != generation) return;
      if (!account || !bucket_id) {
        self->channels_.erase(it);
        if (!account) return self->refuse(number, 401, "Token invalid");
        return self->refuse(number, 400, "Too many buckets");
      }
      auto& ch = it->second;
      ch.state = ChannelState::ready;
      ch.account_id = account->id;
      ch.bucket_id = *bucket_id;
      if (!self->signed_in_) {
        self->signed_in_ = true;
        // Larger than the limit so that an oversized change can still be
        // answered with its own rejection instead of a dropped connection.
        self->ws_.read_message_max(self->server_.options().max_message_size * 2);
      }
      if (!self->closing_) self->server_.subscribe(*bucket_id, self, number);
      self->send(std::to_string(number) + ":auth:" + account->username);
      auto pending = std::move(ch.pending);
      for (const auto& message : pending) {
        auto again = self->channels_.find(number);
        if (again == self->channels_.end() || again->second.state != ChannelState::ready) break;
        auto split = message.find(':');
        std::string_view command = std::string_view(message).substr(0, split);
        std::string_view payload =
            split == std::string::npos ? std::string_view() : std::string_view(message).substr(split + 1);
        self->handle_channel(number, again->second, command, payload);
      }
    };
  });
}

WsSession::Route WsSession::route_for(int number, const Channel& channel) const {
  return {number, channel.generation, std::to_string(number) + ":", channel.account_id, channel.bucket_id,
          channel.bucket};
}

bool WsSession::current(const Route& route) const {
  auto it = channels_.find(route.number);
  return it != channels_.end() && it->second.generation == route.generation &&
         it->second.state == ChannelState::ready;
}

void WsSession::handle_channel(int number, Channel& channel, std::string_view command, std::string_view payload) {
  auto self = shared_from_this();
  auto route = route_for(number, channel);
  if (command == "i") {
    pull([self, route, request = std::string(payload)](Db& db) -> Store::After {
      return [self, route, page = buckets::index_page(db, route.bucket_id, request)] {
        if (!self->current(route)) return;
        // The page was read after every skipped change was committed.
        self->start_listening(self->channels_[route.number]);
        self->send(route.prefix + "i:" + page);
      };
    });
  } else if (command == "cv") {
    // The catch-up reads the skipped changes from the change log, in order.
    start_listening(channel);
    auto catch_up = ++generations_;
    channel.catch_up = catch_up;
    pull([self, route, catch_up, cv = std::string(payload)](Db& db) -> Store::After {
      return [self, route, catch_up, part = buckets::changes_since(db, route.bucket_id, cv)] {
        self->catch_up_part(route, catch_up, part);
      };
    });
  } else if (command == "e") {
    pull([self, route, request = std::string(payload)](Db& db) -> Store::After {
      return [self, route, reply = buckets::version_reply(db, route.bucket_id, request)] {
        if (self->current(route)) self->send(route.prefix + "e:" + reply);
      };
    });
  } else if (command == "c") {
    json change = parse_json(payload);
    if (change.is_discarded()) {
      send(route.prefix + "c:[" + buckets::malformed_rejection() + "]");
      return;
    }
    take_change(route, std::move(change), payload.size());
  }
  // "o" and unknown commands are ignored.
}

void WsSession::catch_up_part(Route route, std::uint64_t catch_up, std::optional<buckets::CatchUp> part) {
  if (!current(route) || channels_[route.number].catch_up != catch_up) return;
  if (!part) {
    end_catch_up(route, catch_up);
    return send(route.prefix + "cv:?");
  }
  if (!part->message.empty()) send(route.prefix + "c:" + part->message);
  if (!part->more_after) return end_catch_up(route, catch_up);
  auto self = shared_from_this();
  pull([self, route, catch_up, seq = *part->more_after](Db& db) -> Store::After {
    return [self, route, catch_up, next = buckets::changes_after(db, route.bucket_id, seq)] {
      self->catch_up_part(route, catch_up, next);
    };
  });
}

void WsSession::end_catch_up(const Route& route, std::uint64_t catch_up) {
  // Changes committed before the catch-up's last part are in it.
  server_.flush_committed();
  auto& channel = channels_[route.number];
  if (channel.catch_up == catch_up) channel.catch_up = 0;
}

void WsSession::answer_change(const Route& route, buckets::ChangeOutcome outcome) {
  if (!outcome.rejection.empty()) send(route.prefix + "c:[" + outcome.rejection + "]");
  server_.committed(route.bucket_id, std::move(outcome.broadcast));
}

void WsSession::take_change(const Route& route, json parsed, std::size_t size) {
  auto self = shared_from_this();
  auto change = std::make_shared<const json>(std::move(parsed));
  auto limits = server_.limits();
  submit(
      [self, route, change, size, limits](Db& db) -> Store::After {
        // Whether this job finishes the change is known only once it has begun;
        // should it not, the change is begun again with the ccid checked first.
        auto begun = buckets::begin_change(db, route.account_id, route.bucket_id, route.bucket, *change, size, limits,
                                           buckets::CcidCheck::at_finish);
        if (begun.done) {
          return [self, route, out = std::move(*begun.done)]() mutable { self->answer_change(route, std::move(out)); };
        }
        auto& work = *begun.work;
        if (!work.rebases() && work.weight() <= kInlineWeight) {
          auto out = buckets::finish_change(db, work, buckets::compute_change(work), buckets::BegunIn::this_job);
          return [self, route, out = std::move(*out)]() mutable { self->answer_change(route, std::move(out)); };
        }
        // Too costly for this thread: the change waits for its account's
        // turn and is read again then.
        return [self, route, change, size] {
          ++self->heavy_;
          self->server_.heavy_changes().add(route.account_id, [self, route, change, size](std::function<void()> finished) {
            self->take_heavy_change(route, *change, size, std::move(finished));
          });
        };
      },
      // Not stored (a full disk, say): the client may send it again later.
      [self, route, change] { self->answer_change(route, {{}, buckets::rejection_for(*change, 503)}); });
}

void WsSession::take_heavy_change(const Route& route, json change, std::size_t size, std::function<void()> finished) {
  auto self = shared_from_this();
  auto shared = std::make_shared<const json>(std::move(change));
  auto limits = server_.limits();
  auto end = [self, route, finished](const buckets::ChangeOutcome& out) {
    self->answer_change(route, out);
    self->heavy_done();
    finished();
  };
  auto failed = [end, shared] { end({{}, buckets::rejection_for(*shared, 503)}); };
  submit(
      [self, route, shared, size, limits, end, failed, finished](Db& db) -> Store::After {
        auto begun = buckets::begin_change(db, route.account_id, route.bucket_id, route.bucket, *shared, size, limits);
        if (begun.done) return [end, out = std::move(*begun.done)] { end(out); };
        auto work = std::make_shared<buckets::ChangeWork>(std::move(*begun.work));
        return [self, route, shared, size, work, end, failed, finished] {
          boost::asio::post(self->server_.change_pool(), [self, route, shared, size, work, end, failed, finished] {
            auto computed = std::make_shared<buckets::Computed>();
            try {
              *computed = buckets::compute_change(*work);
            } catch (const std::exception& e) {
              spdlog::error("a change could not be computed: {}", e.what());
              computed->error = 500;
            }
            boost::asio::post(self->server_.ioc(), [self, route, shared, size, work, computed, end, failed, finished] {
              self->submit(
                  [self, route, shared, size, work, computed, end, finished](Db& db) -> Store::After {
                    // A copy: the job runs again should its batch be retried.
                    auto out = buckets::finish_change(db, *work, *computed);
                    if (out) return [end, out = std::move(*out)] { end(out); };
                    // The object moved on meanwhile: read it again, still in turn.
                    return [self, route, shared, size, finished] {
                      self->take_heavy_change(route, *shared, size, finished);
                    };
                  },
                  failed);
            });
          });
        };
      },
      failed);
}

void WsSession::heavy_done() {
  --heavy_;
  maybe_resume_reading();
}

}  // namespace quillet::server
