// One HTTP connection: the account API, published pages, the built interface,
// and the upgrade to the sync WebSocket.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace quillet::server {

class Server;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket&& socket, Server& server);
  void run();

  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

 private:
  void do_read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void route(Request&& request);
  template <class Body>
  void send(boost::beast::http::response<Body>&& response);
  void reply(Response&& response);
  void on_write(bool close, boost::beast::error_code ec, std::size_t bytes);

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
  // What a store job answers when its transaction failed.
  std::function<void()> server_error_reply();

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  Server& server_;
  std::string address_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool head_ = false;
  bool cors_ = false;
};

}  // namespace quillet::server
