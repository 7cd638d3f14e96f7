/*
 * Serves one HTTP connection. It reads requests through its own bounded buffer and routes them to
 * the account endpoints under /quillet/, published pages under /p/, or static files. It writes the
 * reply and, on keep-alive, reads again. Account work runs as jobs on the server's store, and
 * password hashes go to the hash queue. Every step captures a shared_ptr to the session, so the
 * session lives until its reply is written. A WebSocket upgrade on the socket path hands the
 * socket and parsed request to a WsSession. Exceptions while parsing or handling become a 400, or
 * a hang-up if a reply has started.
 */
#include "http_session.h"

#include <algorithm>
#include <filesystem>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "../../common/interface_policy.h"
#include "accounts.h"
#include "buckets.h"
#include "json_text.h"
#include "publish_page.h"
#include "server.h"
#include "static_files.h"
#include "usernames.h"
#include "ws_session.h"

namespace quillet::server {

namespace beast = boost::beast;
namespace http = beast::http;
using nlohmann::json;

namespace {

// A body larger than this makes the parser report body_limit, answered with 413.
constexpr std::size_t kMaxBody = 64 * 1024;
// Headers past this make the parser report header_limit, answered with 431.
constexpr std::uint32_t kMaxHeader = 16 * 1024;
// Unparsed bytes held at once. Smaller than the largest header field Beast
// can store (64 KiB), so a long trailer field is refused before it can throw.
constexpr std::size_t kMaxBuffered = 60 * 1024;
// Each read asks for at most this much, and less when the buffer has less room left.
constexpr std::size_t kReadSize = 16 * 1024;
// Compared against size(), so the limit is in bytes, not characters.
constexpr std::size_t kMaxPassword = 1024;
constexpr const char* kSocketPath = "/sock/1/quillet/websocket";

// Chooses by the text from the last dot on, case-sensitively: "a.tar.gz" gives ".gz", ".HTML" and
// names with no dot all fall to application/octet-stream.
std::string_view mime_type(std::string_view path) {
  auto dot = path.rfind('.');
  auto ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot);
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".icns") return "image/icns";
  if (ext == ".ttf") return "font/ttf";
  if (ext == ".woff") return "font/woff";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// Only exactly 32 characters of lowercase hex pass; uppercase letters are refused, so such keys
// get a 404.
bool is_hex_key(std::string_view key) {
  if (key.size() != 32) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The account fields of a request body, or an error message.
struct Fields {
  json body;
  std::string error;
};
// Any parse result other than a JSON object, such as an array or a number, yields the error with a
// null body.
Fields parse_body(const std::string& text) {
  json body = parse_json(text);
  if (!body.is_object()) return {json(), "The request body must be a JSON object."};
  return {std::move(body), {}};
}

// A missing field and a field of another type both give nullopt, so {"password": 1234} reads as no
// password.
std::optional<std::string> string_field(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// If remote_endpoint fails, peer_ keeps its default value and client_address works from that.
HttpSession::HttpSession(boost::asio::ip::tcp::socket&& socket, Server& server)
    : stream_(std::move(socket)), buffer_(kMaxBuffered), server_(server) {
  beast::error_code ec;
  auto endpoint = stream_.socket().remote_endpoint(ec);
  if (!ec) peer_ = endpoint.address();
}

// Every X-Forwarded-For header line is passed in order, and the trusted proxy list decides which
// address is the client.
std::string HttpSession::client_address(const Request& req) const {
  std::vector<std::string_view> forwarded;
  auto [first, last] = req.equal_range("X-Forwarded-For");
  for (auto it = first; it != last; ++it) forwarded.push_back(it->value());
  return server_.trusted_proxies().client(peer_, forwarded);
}

// The first read starts on the stream's executor, and shared_from_this keeps the session alive
// through it.
void HttpSession::run() {
  boost::asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
}

void HttpSession::do_read() {
  // Each request gets a new parser, with limits set before any bytes reach it.
  parser_.emplace();
  parser_->body_limit(kMaxBody);
  parser_->header_limit(kMaxHeader);
  // Reset so that a failure in this request can still send a reply and a GET is not answered as a
  // HEAD.
  answered_ = false;
  head_ = false;
  // The timer covers the whole read of one request; when it fires, the read ends with an error and
  // on_read drops the connection without a reply.
  stream_.expires_after(std::chrono::seconds(30));
  parse();
}

// Feeds the parser from our own buffer instead of letting http::async_read
// do it, so that anything the parser throws ends this request, not the server.
void HttpSession::parse() {
  try {
    server_.fault_point("parse");
    // The parser may take only part of the buffer, so only the bytes it used are consumed. A zero
    // count with no error also stops the loop, which otherwise could spin.
    while (buffer_.size() > 0 && !parser_->is_done()) {
      beast::error_code ec;
      auto used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) return refuse_request(ec);
      if (used == 0) break;
    }
  } catch (const std::exception& e) {
    spdlog::warn("unreadable request: {}", e.what());
    return fail(http::status::bad_request, "The request could not be read.");
  }
  // Bytes past the end of this request stay in buffer_, and the next do_read parses them first.
  if (parser_->is_done()) return guarded("route", [this] { on_request(); });
  // A full buffer with the request still unfinished is refused as headers too large (431),
  // whatever part was being read.
  if (buffer_.size() >= buffer_.max_size()) return refuse_request(http::error::header_limit);
  // Example: with 50 KiB buffered of 60 KiB, 60*1024 - 50*1024 = 10240 is below 16384, so the read
  // asks for 10 KiB.
  auto space = buffer_.prepare(std::min(kReadSize, buffer_.max_size() - buffer_.size()));
  stream_.async_read_some(space, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
}

void HttpSession::on_read(beast::error_code ec, std::size_t bytes) {
  // Committed before ec is checked, so bytes that arrive together with an error are still counted.
  buffer_.commit(bytes);
  // A peer closing cleanly between requests (nothing parsed, nothing buffered) gets a send-side
  // shutdown rather than an error reply.
  if (ec == boost::asio::error::eof && !parser_->got_some() && buffer_.size() == 0) {
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    return;
  }
  // A timeout, a reset or a request cut short: nobody to answer.
  if (ec) return;
  parse();
}

void HttpSession::refuse_request(beast::error_code ec) {
  // Body limit maps to 413 and header limit to 431; any other parse error is a 400.
  if (ec == http::error::body_limit) return fail(http::status::payload_too_large, "The request is too large.");
  if (ec == http::error::header_limit) {
    return fail(http::status::request_header_fields_too_large, "The request headers are too large.");
  }
  fail(http::status::bad_request, "The request could not be read.");
}

void HttpSession::fail(http::status status, std::string_view message) {
  // answered_ is set by send(), so a failure after that point never writes a second response.
  if (answered_) {
    // Part of an answer may be on its way; all that is left is to hang up.
    beast::error_code ignored;
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
    return;
  }
  // Once headers are parsed, the error reply uses the request's HTTP version.
  if (parser_ && parser_->is_header_done()) version_ = parser_->get().version();
  // The connection closes after an error reply, and the CORS headers let browser scripts read its
  // message.
  keep_alive_ = false;
  cors_ = true;
  reply(message_reply(status, message));
}

// fault_point runs inside the try, so whatever it throws becomes a 400 like any exception from the
// work.
void HttpSession::guarded(const char* stage, const std::function<void()>& work) {
  try {
    server_.fault_point(stage);
    work();
  } catch (const std::exception& e) {
    spdlog::warn("request failed while {}: {}", stage, e.what());
    fail(http::status::bad_request, "The request could not be handled.");
  }
}

// The follow-up of a store job runs through guarded and holds the session alive until it runs.
Store::After HttpSession::answer(std::function<void()> work) {
  return [self = shared_from_this(), work = std::move(work)] { self->guarded("answering", work); };
}

void HttpSession::on_request() {
  auto& req = parser_->get();
  std::string_view target(req.target().data(), req.target().size());
  auto path = target.substr(0, target.find('?'));
  // The query string is ignored, so "/sock/1/quillet/websocket?x=1" also upgrades. The read
  // timeout is turned off before the socket leaves the stream, and slot_ moves to the WebSocket
  // session with it.
  if (beast::websocket::is_upgrade(req) && path == kSocketPath) {
    stream_.expires_never();
    auto ws = std::make_shared<WsSession>(stream_.release_socket(), server_);
    ws->hold(std::move(slot_));
    ws->run(parser_->release());
    return;
  }
  route(parser_->release());
}

void HttpSession::route(Request&& req) {
  version_ = req.version();
  keep_alive_ = req.keep_alive();
  head_ = req.method() == http::verb::head;
  std::string target(req.target());
  std::string path = target.substr(0, target.find('?'));
  // Any path starting with /quillet/ gets CORS headers on its reply.
  cors_ = path.rfind("/quillet/", 0) == 0;
  address_ = client_address(req);
  // Cleared each time so a token from an earlier request on a keep-alive connection is never
  // reused.
  bearer_.clear();
  // The prefix match is case-sensitive, and everything after its 7 characters is taken as the
  // token.
  if (auto auth = req[http::field::authorization]; auth.starts_with("Bearer ")) bearer_ = std::string(auth.substr(7));

  if (cors_) {
    // Matches with or without a trailing slash: "/quillet/create" + "/" equals "/quillet/create/".
    auto is = [&](std::string_view p) { return path == p || path + "/" == p; };
    // Any OPTIONS request under /quillet/, even to an unknown path, gets the 204 preflight answer.
    if (req.method() == http::verb::options) {
      Response res{http::status::no_content, version_};
      res.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
      res.set(http::field::access_control_allow_headers, "Content-Type, Authorization");
      res.set(http::field::access_control_max_age, "86400");
      return reply(std::move(res));
    }
    bool get = req.method() == http::verb::get || req.method() == http::verb::head;
    bool post = req.method() == http::verb::post;
    if (is("/quillet/account/needs-setup/")) {
      if (get) return needs_setup();
    } else if (is("/quillet/create/")) {
      if (post) return create_account(req.body());
    } else if (is("/quillet/authorize/")) {
      if (post) return authorize(req.body());
    } else if (is("/quillet/account/update/")) {
      if (post) return update_account(req.body());
    } else {
      // An unknown path is 404; a known path with the wrong method falls through to the 405 below.
      return reply(message_reply(http::status::not_found, "Not found."));
    }
    return reply(message_reply(http::status::method_not_allowed, "Method not allowed."));
  }
  // Outside /quillet/ only GET and HEAD are served.
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    return reply(message_reply(http::status::method_not_allowed, "Method not allowed."));
  }
  // "/p/0123..." passes everything after "/p/" as the page key.
  if (path.rfind("/p/", 0) == 0) return published_page(path.substr(3));
  static_file(path);
}

HttpSession::Response HttpSession::json_reply(http::status status, const std::string& body) {
  Response res{status, version_};
  res.set(http::field::content_type, "application/json");
  res.body() = body;
  return res;
}

HttpSession::Response HttpSession::message_reply(http::status status, std::string_view message) {
  return json_reply(status, json{{"message", message}}.dump());
}

HttpSession::Response HttpSession::taken_reply() {
  return message_reply(http::status::conflict, "That username is already taken.");
}

HttpSession::Response HttpSession::credentials_reply(const std::string& token, const std::string& username) {
  return json_reply(http::status::ok, json{{"access_token", token}, {"username", username}}.dump());
}

// The job's follow-up is wrapped by answer(). An empty follow-up runs nothing, and a store failure
// replies 503 through server_error_reply.
void HttpSession::submit(Store::Job job) {
  auto self = shared_from_this();
  server_.store().submit(
      [self, job = std::move(job)](Db& db) -> Store::After {
        auto after = job(db);
        return after ? self->answer(std::move(after)) : Store::After();
      },
      server_error_reply());
}

std::function<void()> HttpSession::server_error_reply() {
  return [self = shared_from_this()] {
    self->reply(self->message_reply(http::status::service_unavailable,
                                    "The server could not store this. Try again later."));
  };
}

void HttpSession::reply(Response&& res) {
  // prepare_payload sets Content-Length from the body. For HEAD the body is then dropped and the
  // length restored: a 120-byte JSON reply goes out as Content-Length: 120 with no body.
  res.prepare_payload();
  if (head_) {
    // The length of the body a GET would carry, without the body.
    auto length = res.body().size();
    res.body().clear();
    res.content_length(length);
  }
  send(std::move(res));
}

template <class Body>
void HttpSession::send(http::response<Body>&& res) {
  // Set before writing, so a later fail() hangs up instead of starting a second response.
  answered_ = true;
  res.set(http::field::server, "quillet-server");
  if (cors_) {
    // Any origin: the desktop shell calls from app://quillet and a browser
    // from wherever the interface is served. No cookies, so no credentials.
    res.set(http::field::access_control_allow_origin, "*");
    res.set(http::field::vary, "Origin");
  }
  res.keep_alive(keep_alive_);
  // need_eof is true when the response does not keep the connection alive; the write handler then
  // shuts down the send side instead of reading again.
  bool close = res.need_eof();
  // The response lives in a shared_ptr held by the handler, since async_write needs it until the
  // write completes.
  auto sp = std::make_shared<http::response<Body>>(std::move(res));
  http::async_write(stream_, *sp, [self = shared_from_this(), sp, close](beast::error_code ec, std::size_t n) {
    self->on_write(close, ec, n);
  });
}

void HttpSession::on_write(bool close, beast::error_code ec, std::size_t) {
  // On a write error nothing more happens; the session ends when the last shared_ptr to it is
  // released.
  if (ec) return;
  if (close) {
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    return;
  }
  do_read();
}

void HttpSession::needs_setup() {
  auto self = shared_from_this();
  submit(
      [self](Db& db) -> Store::After {
        // Setup is needed exactly when no account exists yet.
        bool needs = accounts::count(db) == 0;
        return [self, needs] { self->reply(self->json_reply(http::status::ok, json{{"needsSetup", needs}}.dump())); };
      });
}

void HttpSession::create_account(const std::string& text) {
  auto fields = parse_body(text);
  if (!fields.error.empty()) return reply(message_reply(http::status::bad_request, fields.error));
  auto name = usernames::check(string_field(fields.body, "username").value_or(""));
  if (!name.error.empty()) return reply(message_reply(http::status::bad_request, name.error));
  auto password = string_field(fields.body, "password");
  // The 4-character minimum counts UTF-8 characters, while the 1024 limit below counts bytes.
  if (!password || accounts::utf8_length(*password) < 4) {
    return reply(message_reply(http::status::bad_request, "Password must contain at least 4 characters."));
  }
  if (password->size() > kMaxPassword) return reply(message_reply(http::status::bad_request, "Password is too long."));

  auto self = shared_from_this();
  // Read once here and carried into both store jobs.
  bool open = server_.options().allow_signup;
  auto closed = [self] { self->reply(self->message_reply(http::status::forbidden, "Sign-up is closed on this server.")); };
  // Refuse early, before spending a password hash, when sign-up is closed or
  // the name is taken; both are checked again once the hash is ready.
  submit([self, open, username = name.name, password = *password, closed](Db& db) -> Store::After {
    // Closed sign-up still lets the first account be created, since the count is then zero.
    if (!open && accounts::count(db) > 0) return closed;
    if (accounts::name_holder(db, username)) return [self] { self->reply(self->taken_reply()); };
    return [self, open, username, password, closed] {
      self->hash([self, open, username, password, closed] {
        auto hash = accounts::hash_password(password, self->server_.hash_cost());
        return [self, open, username, hash, closed] {
          self->submit([self, open, username, hash, closed](Db& db) -> Store::After {
            accounts::hold_names(db);
            if (!open && accounts::count(db) > 0) return closed;
            auto id = accounts::create(db, username, hash);
            // An empty id means the name was taken between the first check and this one, which is
            // answered with 409.
            if (!id) return [self] { self->reply(self->taken_reply()); };
            auto token = accounts::issue_token(db, *id);
            spdlog::info("account created");
            return [self, username, token] { self->reply(self->credentials_reply(token, username)); };
          });
        };
      });
    };
  });
}

void HttpSession::sign_in(const std::string& typed_name, const std::string& password,
                          std::function<void(const accounts::Account&)> granted) {
  // Throttling keys on usernames::key of the trimmed name, or on the trimmed name itself when that
  // key is empty.
  auto name = accounts::trim(typed_name);
  auto key = usernames::key(name);
  auto throttle_key = key.empty() ? name : key;
  auto self = shared_from_this();
  submit([self, name, password, throttle_key, address = address_, granted](Db& db) -> Store::After {
    // The throttle is consulted before any hash is spent. A positive wait is rounded up to whole
    // seconds, with a floor of 1: 1.2 s gives Retry-After: 2.
    auto admitted = self->server_.login_throttle().attempt(db, throttle_key, address);
    if (admitted.wait > LoginThrottle::Clock::duration::zero()) {
      auto seconds = std::chrono::ceil<std::chrono::seconds>(admitted.wait).count();
      return [self, seconds] {
        // Empty, as clients have always been given: they show their own message.
        Response res{http::status::too_many_requests, self->version_};
        res.set(http::field::retry_after, std::to_string(std::max<long long>(seconds, 1)));
        self->reply(std::move(res));
      };
    }
    // An empty name or an over-long password skips the lookup, but a decoy hash is still verified
    // below.
    bool plausible = !name.empty() && password.size() <= kMaxPassword;
    auto account = plausible ? accounts::find_by_name(db, name) : std::nullopt;
    // admitted.known decides whether this hash joins the hash queue's priority line or its
    // per-address queues.
    return [self, password, throttle_key, address, granted, account, known = admitted.known] {
      self->hash([self, password, throttle_key, address, granted, account] {
        auto cost = self->server_.hash_cost();
        // An unknown name costs a hash as well, so that timing tells nothing.
        bool ok = accounts::verify_password(account ? account->password_hash : accounts::decoy_hash(cost), password) &&
                  account.has_value();
        return [self, throttle_key, address, granted, account, ok] {
          // The same 401 is returned for an unknown name and for a wrong password.
          if (!ok) return self->reply(self->message_reply(http::status::unauthorized, "Invalid username or password."));
          self->submit([self, throttle_key, address, granted, account](Db& db) -> Store::After {
            // Success is recorded with the throttle only after the password has verified.
            self->server_.login_throttle().succeeded(db, throttle_key, address);
            return [granted, account] { granted(*account); };
          });
        };
      }, known);
    };
  });
}

void HttpSession::hash(HashQueue::Work work, bool known) {
  // A full queue is answered with 503 at once; work that throws later gets the 503 from
  // server_error_reply.
  bool queued = server_.hashing().submit(address_, known, std::move(work), server_error_reply());
  if (!queued) reply(message_reply(http::status::service_unavailable, "The server is busy. Try again shortly."));
}

void HttpSession::authorize(const std::string& text) {
  auto fields = parse_body(text);
  if (!fields.error.empty()) return reply(message_reply(http::status::bad_request, fields.error));
  auto self = shared_from_this();
  sign_in(string_field(fields.body, "username").value_or(""), string_field(fields.body, "password").value_or(""),
          [self](const accounts::Account& account) {
    // The token is issued in a store job of its own, after sign_in has confirmed the password.
    self->submit([self, account](Db& db) -> Store::After {
      auto token = accounts::issue_token(db, account.id);
      return [self, token, username = account.username] { self->reply(self->credentials_reply(token, username)); };
    });
  });
}

void HttpSession::update_account(const std::string& text) {
  auto fields = parse_body(text);
  if (!fields.error.empty()) return reply(message_reply(http::status::bad_request, fields.error));
  const auto& body = fields.body;
  auto username = string_field(body, "username").value_or("");
  auto current = string_field(body, "currentPassword");
  // A username of only spaces or an empty current password is refused before any store or hash
  // work.
  if (accounts::trim(username).empty() || !current || current->empty()) {
    return reply(message_reply(http::status::bad_request, "Username and current password are required."));
  }
  std::optional<std::string> new_name;
  // The key's presence alone decides: a non-string newUsername reaches usernames::check as "".
  if (body.contains("newUsername")) {
    auto checked = usernames::check(string_field(body, "newUsername").value_or(""));
    if (!checked.error.empty()) return reply(message_reply(http::status::bad_request, checked.error));
    new_name = std::move(checked.name);
  }
  std::optional<std::string> new_password;
  // A newPassword present but not a string gives nullopt and is refused like a short one.
  if (body.contains("newPassword")) {
    new_password = string_field(body, "newPassword");
    if (!new_password || accounts::utf8_length(*new_password) < 4) {
      return reply(message_reply(http::status::bad_request, "Password must contain at least 4 characters."));
    }
    if (new_password->size() > kMaxPassword) {
      return reply(message_reply(http::status::bad_request, "Password is too long."));
    }
  }
  auto self = shared_from_this();
  // The [=] captures copy self, new_name and new_password, so later steps do not depend on locals
  // of this call.
  sign_in(username, *current, [=](const accounts::Account& account) {
    auto store = [=](std::optional<std::string> new_hash) {
      self->submit([=](Db& db) -> Store::After {
        // A taken new name gives 409, and this job then leaves the password unchanged.
        if (new_name && !accounts::rename(db, account.id, *new_name)) {
          return [self] { self->reply(self->taken_reply()); };
        }
        // A new password revokes the account's tokens and calls sessions_ended with the hash of
        // the requesting token.
        if (new_hash) {
          accounts::set_password(db, account.id, *new_hash);
          accounts::revoke_tokens(db, account.id);
          db.sessions_ended(account.id, accounts::token_hash_hex(self->bearer_));
        }
        // A fresh token is issued even when only the name changed.
        auto token = accounts::issue_token(db, account.id);
        return [=] {
          // Other devices must sign in again; the one asking keeps its connection.
          if (new_hash) self->server_.end_sessions(account.id, self->bearer_);
          self->reply(self->credentials_reply(token, new_name.value_or(account.username)));
        };
      });
    };
    // Without a new password, no hash is queued and the changes go straight to the store.
    if (!new_password) return store(std::nullopt);
    self->hash([=] {
      auto hash = accounts::hash_password(*new_password, self->server_.hash_cost());
      return [=] { store(hash); };
    });
  });
}

void HttpSession::published_page(const std::string& key) {
  // Captures this only and runs before submit, while the caller still holds the session.
  auto not_found = [this] {
    Response res{http::status::not_found, version_};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = "Not found.\n";
    reply(std::move(res));
  };
  // Keys that are not 32 lowercase hex characters get the 404 without touching the store.
  if (!is_hex_key(key)) return not_found();
  auto self = shared_from_this();
  submit(
      [self, key](Db& db) -> Store::After {
        auto note = buckets::find_published(db, key);
        std::optional<std::string> page;
        if (note) page = render_published_note(note->data);
        return [self, page] {
          if (!page) {
            Response res{http::status::not_found, self->version_};
            res.set(http::field::content_type, "text/plain; charset=utf-8");
            res.body() = "Not found.\n";
            return self->reply(std::move(res));
          }
          Response res{http::status::ok, self->version_};
          res.set(http::field::content_type, "text/html; charset=utf-8");
          // The page is someone's note: no scripts, nothing fetched but images.
          res.set("Content-Security-Policy",
                  "default-src 'none'; img-src * data:; style-src 'unsafe-inline'; base-uri 'none'; "
                  "form-action 'none'; frame-ancestors 'none'");
          res.set("X-Content-Type-Options", "nosniff");
          res.set(http::field::cache_control, "no-store");
          res.body() = *page;
          self->reply(std::move(res));
        };
      });
}

void HttpSession::static_file(const std::string& path) {
  const auto& root = server_.options().web_root;
  // With no web root, "/" gets a plain text notice, and every other path is a 404.
  if (root.empty() && path == "/") {
    Response res{http::status::ok, version_};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = "Quillet sync server. Point the Quillet app at this address.\n";
    return reply(std::move(res));
  }
  // An empty result from resolve_static_file, like a file that fails to open in scan mode below,
  // gives the 404.
  auto file = root.empty() ? std::nullopt : resolve_static_file(root, server_.options().data_dir, path);
  beast::error_code ec;
  http::file_body::value_type body;
  if (file) body.open(file->c_str(), beast::file_mode::scan, ec);
  if (!file || ec) {
    Response res{http::status::not_found, version_};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = "Not found.\n";
    return reply(std::move(res));
  }
  auto size = body.size();
  auto headers = [&](auto& res) {
    res.set(http::field::content_type, mime_type(file->string()));
    res.set("Content-Security-Policy", quillet::kInterfaceContentSecurityPolicy);
    res.set("X-Content-Type-Options", "nosniff");
    res.content_length(size);
  };
  // HEAD is sent directly rather than through reply(), so the Content-Length set by headers stays
  // the file's size and no file is read.
  if (head_) {
    Response head{http::status::ok, version_};
    headers(head);
    return send(std::move(head));
  }
  // file_body streams the opened file as the body instead of loading it into memory.
  http::response<http::file_body> res{std::piecewise_construct, std::make_tuple(std::move(body)),
                                      std::make_tuple(http::status::ok, version_)};
  headers(res);
  send(std::move(res));
}

}  // namespace quillet::server
