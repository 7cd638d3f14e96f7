// One HTTP connection: the account API, published pages, the built interface,
// and the upgrade to the sync WebSocket.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "accounts.h"
#include "hash_queue.h"
#include "store.h"

namespace quillet::server {

class Server;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket&& socket, Server& server);
  void run();
  // Keeps the connection's place in the per-address count while it lives.
  void hold(std::shared_ptr<void> slot) { slot_ = std::move(slot); }

  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

 private:
  void do_read();
  void parse();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void on_request();
  void route(Request&& request);
  // Ends this request with a 4xx answer (or, once an answer is on its way,
  // by hanging up); never more than this connection.
  void refuse_request(boost::beast::error_code ec);
  void fail(boost::beast::http::status status, std::string_view message);
  // Runs one stage of handling a request; whatever it throws fails the request.
  void guarded(const char* stage, const std::function<void()>& work);
  // The work a store job leaves for after its commit, guarded.
  Store::After answer(std::function<void()> work);
  // Runs a store job; a failed transaction answers 500.
  void submit(Store::Job job);
  template <class Body>
  void send(boost::beast::http::response<Body>&& response);
  void reply(Response&& response);
  void on_write(bool close, boost::beast::error_code ec, std::size_t bytes);

  std::string client_address(const Request& request) const;

  // A log-in (or an account update, which proves the password the same way):
  // counts the attempt, answering 429 when it must wait first, then 401
  // unless the password is right; else hands on the account.
  void sign_in(const std::string& typed_name, const std::string& password,
               std::function<void(const accounts::Account&)> granted);
  // Queues password hashing for this client; 503 when too much is waiting.
  void hash(HashQueue::Work work, bool known = false);

  void needs_setup();
  void create_account(const std::string& body);
  void authorize(const std::string& body);
  void update_account(const std::string& body);
  void published_page(const std::string& key);
  void static_file(const std::string& path);

  Response json_reply(boost::beast::http::status status, const std::string& body);
  Response message_reply(boost::beast::http::status status, std::string_view message);
  // A signed-in answer: the token to use from now on and the account's name.
  Response credentials_reply(const std::string& token, const std::string& username);
  Response taken_reply();
  // What a store job answers when its transaction failed.
  std::function<void()> server_error_reply();

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  Server& server_;
  boost::asio::ip::address peer_;
  std::string address_;  // the client's, as the log-in throttle and hashing queue know it
  std::string bearer_;   // the access token the request came with, if any
  std::shared_ptr<void> slot_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool head_ = false;
  bool answered_ = false;  // an answer to the current request is being written
  bool cors_ = false;
};

}  // namespace quillet::server
