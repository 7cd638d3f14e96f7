#include "http_session.h"

#include <filesystem>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "accounts.h"
#include "json_text.h"
#include "buckets.h"
#include "publish_page.h"
#include "server.h"
#include "ws_session.h"

namespace quillet::server {

namespace beast = boost::beast;
namespace http = beast::http;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxBody = 64 * 1024;
// One address may be many people behind one router.
constexpr int kAddressWeight = 5;
constexpr std::size_t kMaxUsername = 128;
constexpr std::size_t kMaxPassword = 1024;
constexpr const char* kSocketPath = "/sock/1/quillet/websocket";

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

std::optional<std::string> percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%') {
      if (i + 2 >= in.size()) return std::nullopt;
      auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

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
Fields parse_body(const std::string& text) {
  json body = parse_json(text);
  if (!body.is_object()) return {json(), "The request body must be a JSON object."};
  return {std::move(body), {}};
}

std::optional<std::string> string_field(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket&& socket, Server& server)
    : stream_(std::move(socket)), server_(server) {
  beast::error_code ec;
  auto endpoint = stream_.socket().remote_endpoint(ec);
  if (!ec) address_ = endpoint.address().to_string();
}

void HttpSession::run() {
  boost::asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
}

void HttpSession::do_read() {
  parser_.emplace();
  parser_->body_limit(kMaxBody);
  stream_.expires_after(std::chrono::seconds(30));
  http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
}

void HttpSession::on_read(beast::error_code ec, std::size_t) {
  if (ec == http::error::end_of_stream) {
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    return;
  }
  if (ec == http::error::body_limit) {
    version_ = parser_->get().version();
    keep_alive_ = false;
    cors_ = true;
    return reply(message_reply(http::status::payload_too_large, "The request is too large."));
  }
  if (ec) return;
  auto& req = parser_->get();
  std::string_view target(req.target().data(), req.target().size());
  auto path = target.substr(0, target.find('?'));
  if (beast::websocket::is_upgrade(req) && path == kSocketPath) {
    stream_.expires_never();
    std::make_shared<WsSession>(stream_.release_socket(), server_)->run(parser_->release());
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
  cors_ = path.rfind("/quillet/", 0) == 0;

  if (cors_) {
    auto is = [&](std::string_view p) { return path == p || path + "/" == p; };
    if (req.method() == http::verb::options) {
      Response res{http::status::no_content, version_};
      res.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
      res.set(http::field::access_control_allow_headers, "Content-Type");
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
      return reply(message_reply(http::status::not_found, "Not found."));
    }
    return reply(message_reply(http::status::method_not_allowed, "Method not allowed."));
  }
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    return reply(message_reply(http::status::method_not_allowed, "Method not allowed."));
  }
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

HttpSession::Response HttpSession::credentials_reply(const std::string& token, const std::string& username) {
  return json_reply(http::status::ok, json{{"access_token", token}, {"username", username}}.dump());
}

std::function<void()> HttpSession::server_error_reply() {
  return [self = shared_from_this()] {
    self->reply(self->message_reply(http::status::internal_server_error, "Server error."));
  };
}

void HttpSession::reply(Response&& res) {
  res.prepare_payload();
  send(std::move(res));
}

template <class Body>
void HttpSession::send(http::response<Body>&& res) {
  res.set(http::field::server, "quillet-server");
  if (cors_) {
    // Any origin: the desktop shell calls from app://quillet and a browser
    // from wherever the interface is served. No cookies, so no credentials.
    res.set(http::field::access_control_allow_origin, "*");
    res.set(http::field::vary, "Origin");
  }
  res.keep_alive(keep_alive_);
  bool close = res.need_eof();
  auto sp = std::make_shared<http::response<Body>>(std::move(res));
  http::async_write(stream_, *sp, [self = shared_from_this(), sp, close](beast::error_code ec, std::size_t n) {
    self->on_write(close, ec, n);
  });
}

void HttpSession::on_write(bool close, beast::error_code ec, std::size_t) {
  if (ec) return;
  if (close) {
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    return;
  }
  do_read();
}

void HttpSession::needs_setup() {
  auto self = shared_from_this();
  server_.store().submit(
      [self](Db& db) -> Store::After {
        bool needs = accounts::count(db) == 0;
        return [self, needs] { self->reply(self->json_reply(http::status::ok, json{{"needsSetup", needs}}.dump())); };
      },
      server_error_reply());
}

void HttpSession::create_account(const std::string& text) {
  auto fields = parse_body(text);
  if (!fields.error.empty()) return reply(message_reply(http::status::bad_request, fields.error));
  auto raw_name = string_field(fields.body, "username");
  auto password = string_field(fields.body, "password");
  std::string username = accounts::trim(raw_name.value_or(""));
  if (username.empty()) return reply(message_reply(http::status::bad_request, "Username is required."));
  if (username.size() > kMaxUsername) return reply(message_reply(http::status::bad_request, "Username is too long."));
  if (!password || accounts::utf8_length(*password) < 4) {
    return reply(message_reply(http::status::bad_request, "Password must contain at least 4 characters."));
  }
  if (password->size() > kMaxPassword) return reply(message_reply(http::status::bad_request, "Password is too long."));

  auto self = shared_from_this();
  bool open = server_.options().allow_signup;
  auto error = server_error_reply();
  // Refuse early, before spending a password hash, when sign-up is closed.
  server_.store().submit(
      [self, open, username, password = *password, error](Db& db) -> Store::After {
        if (!open && accounts::count(db) > 0) {
          return [self] {
            self->reply(self->message_reply(http::status::forbidden, "Sign-up is closed on this server."));
          };
        }
        return [self, open, username, password, error] {
          boost::asio::post(self->server_.hash_pool(), [self, open, username, password, error] {
            auto hash = accounts::hash_password(password, self->server_.hash_cost());
            self->server_.store().submit(
                [self, open, username, hash](Db& db) -> Store::After {
                  if (!open && accounts::count(db) > 0) {
                    return [self] {
                      self->reply(self->message_reply(http::status::forbidden, "Sign-up is closed on this server."));
                    };
                  }
                  auto id = accounts::create(db, username, hash);
                  if (!id) {
                    return [self] {
                      self->reply(self->message_reply(http::status::conflict, "That username is already taken."));
                    };
                  }
                  auto token = accounts::issue_token(db, *id);
                  spdlog::info("account created");
                  return [self, username, token] {
                    self->reply(self->credentials_reply(token, username));
                  };
                },
                error);
          });
        };
      },
      error);
}

void HttpSession::authorize(const std::string& text) {
  auto fields = parse_body(text);
  if (!fields.error.empty()) return reply(message_reply(http::status::bad_request, fields.error));
  std::string username = accounts::trim(string_field(fields.body, "username").value_or(""));
  std::string password = string_field(fields.body, "password").value_or("");
  std::string name_key = "name:" + username;
  std::string addr_key = "addr:" + address_;
  auto& limiter = server_.login_limiter();
  if (limiter.blocked(name_key) || limiter.blocked(addr_key)) {
    Response res{http::status::too_many_requests, version_};
    return reply(std::move(res));
  }
  auto self = shared_from_this();
  auto error = server_error_reply();
  server_.store().submit(
      [self, username, password, name_key, addr_key, error](Db& db) -> Store::After {
        auto account = username.empty() || password.size() > kMaxPassword ? std::nullopt
                                                                           : accounts::find_by_name(db, username);
        return [self, account, password, name_key, addr_key, error] {
          boost::asio::post(self->server_.hash_pool(), [self, account, password, name_key, addr_key, error] {
            auto cost = self->server_.hash_cost();
            bool ok = accounts::verify_password(account ? account->password_hash : accounts::decoy_hash(cost), password) &&
                      account.has_value();
            if (!ok) {
              boost::asio::post(self->server_.ioc(), [self, name_key, addr_key] {
                self->server_.login_limiter().failed(name_key);
                self->server_.login_limiter().failed(addr_key, kAddressWeight);
                self->reply(self->message_reply(http::status::unauthorized, "Invalid username or password."));
              });
              return;
            }
            self->server_.store().submit(
                [self, account, name_key](Db& db) -> Store::After {
                  auto token = accounts::issue_token(db, account->id);
                  return [self, token, username = account->username, name_key] {
                    self->server_.login_limiter().succeeded(name_key);
                    self->reply(self->credentials_reply(token, username));
                  };
                },
                error);
          });
        };
      },
      error);
}

void HttpSession::update_account(const std::string& text) {
  auto fields = parse_body(text);
  if (!fields.error.empty()) return reply(message_reply(http::status::bad_request, fields.error));
  const auto& body = fields.body;
  std::string username = accounts::trim(string_field(body, "username").value_or(""));
  auto current = string_field(body, "currentPassword");
  if (username.empty() || !current || current->empty()) {
    return reply(message_reply(http::status::bad_request, "Username and current password are required."));
  }
  std::optional<std::string> new_name;
  if (body.contains("newUsername")) {
    auto raw = string_field(body, "newUsername");
    new_name = accounts::trim(raw.value_or(""));
    if (new_name->empty()) return reply(message_reply(http::status::bad_request, "Username is required."));
    if (new_name->size() > kMaxUsername) return reply(message_reply(http::status::bad_request, "Username is too long."));
  }
  std::optional<std::string> new_password;
  if (body.contains("newPassword")) {
    new_password = string_field(body, "newPassword");
    if (!new_password || accounts::utf8_length(*new_password) < 4) {
      return reply(message_reply(http::status::bad_request, "Password must contain at least 4 characters."));
    }
    if (new_password->size() > kMaxPassword) {
      return reply(message_reply(http::status::bad_request, "Password is too long."));
    }
  }
  std::string name_key = "name:" + username;
  std::string addr_key = "addr:" + address_;
  auto& limiter = server_.login_limiter();
  if (limiter.blocked(name_key) || limiter.blocked(addr_key)) {
    Response res{http::status::too_many_requests, version_};
    return reply(std::move(res));
  }
  auto self = shared_from_this();
  auto error = server_error_reply();
  server_.store().submit(
      [=, current = *current](Db& db) -> Store::After {
        auto account = current.size() > kMaxPassword ? std::nullopt : accounts::find_by_name(db, username);
        return [=] {
          boost::asio::post(self->server_.hash_pool(), [=] {
            auto cost = self->server_.hash_cost();
            bool ok = accounts::verify_password(account ? account->password_hash : accounts::decoy_hash(cost), current) &&
                      account.has_value();
            if (!ok) {
              boost::asio::post(self->server_.ioc(), [=] {
                self->server_.login_limiter().failed(name_key);
                self->server_.login_limiter().failed(addr_key, kAddressWeight);
                self->reply(self->message_reply(http::status::unauthorized, "Invalid username or password."));
              });
              return;
            }
            std::optional<std::string> new_hash;
            if (new_password) new_hash = accounts::hash_password(*new_password, cost);
            self->server_.store().submit(
                [=](Db& db) -> Store::After {
                  std::string name = account->username;
                  if (new_name && !accounts::rename(db, account->id, *new_name)) {
                    return [=] {
                      self->reply(self->message_reply(http::status::conflict, "That username is already taken."));
                    };
                  }
                  if (new_name) name = *new_name;
                  if (new_hash) {
                    accounts::set_password(db, account->id, *new_hash);
                    accounts::revoke_tokens(db, account->id);
                  }
                  auto token = accounts::issue_token(db, account->id);
                  return [=] {
                    self->server_.login_limiter().succeeded(name_key);
                    self->reply(self->credentials_reply(token, name));
                  };
                },
                error);
          });
        };
      },
      error);
}

void HttpSession::published_page(const std::string& key) {
  auto not_found = [this] {
    Response res{http::status::not_found, version_};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = "Not found.\n";
    reply(std::move(res));
  };
  if (!is_hex_key(key)) return not_found();
  auto self = shared_from_this();
  server_.store().submit(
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
          if (!self->head_) res.body() = *page;
          self->reply(std::move(res));
        };
      },
      server_error_reply());
}

void HttpSession::static_file(const std::string& path) {
  auto not_found = [this] {
    Response res{http::status::not_found, version_};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = "Not found.\n";
    reply(std::move(res));
  };
  const auto& root = server_.options().web_root;
  if (root.empty()) {
    if (path == "/") {
      Response res{http::status::ok, version_};
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.body() = "Quillet sync server. Point the Quillet app at this address.\n";
      return reply(std::move(res));
    }
    return not_found();
  }
  auto decoded = percent_decode(path);
  if (!decoded || decoded->empty() || decoded->front() != '/' || decoded->find('\0') != std::string::npos ||
      decoded->find('\\') != std::string::npos) {
    return not_found();
  }
  // Refuse any "." or ".." segment so that no path leaves the web root.
  std::string rel = decoded->substr(1);
  for (std::size_t start = 0; start <= rel.size();) {
    auto end = rel.find('/', start);
    auto segment = std::string_view(rel).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (segment == "." || segment == "..") return not_found();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::filesystem::path file = std::filesystem::path(root) / rel;
  std::error_code fec;
  if (rel.empty() || rel.back() == '/' || std::filesystem::is_directory(file, fec)) file /= "index.html";

  beast::error_code ec;
  http::file_body::value_type body;
  body.open(file.c_str(), beast::file_mode::scan, ec);
  if (ec) return not_found();
  auto size = body.size();
  http::response<http::file_body> res{std::piecewise_construct, std::make_tuple(std::move(body)),
                                      std::make_tuple(http::status::ok, version_)};
  res.set(http::field::content_type, mime_type(file.string()));
  res.content_length(size);
  if (head_) {
    Response head{http::status::ok, version_};
    head.set(http::field::content_type, mime_type(file.string()));
    head.content_length(size);
    return send(std::move(head));
  }
  send(std::move(res));
}

}  // namespace quillet::server
