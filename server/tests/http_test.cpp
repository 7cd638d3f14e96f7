/*
 * Tests the HTTP side of the server: which request paths the static file resolver serves from a
 * web root, how titles of published notes are cut to whole UTF-8 characters, and that an exception
 * thrown at one stage of handling a connection costs only that request. TempDir gives each test a
 * fresh directory, removed with everything in it at the end. LiveServer runs a real server and
 * listener on a loopback port on a background thread. Its fault hook throws once at a named stage,
 * so a test can fail one stage and then check that the next request still succeeds.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include "listener.h"
#include "publish_page.h"
#include "server.h"
#include "static_files.h"

using namespace quillet::server;
namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// A fresh directory made by mkdtemp and removed, with all its contents, when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "quillet-http-test-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX inside the buffer itself, which is why the template
    // goes in through data() and must end in those six characters.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Creates any missing parent directories first, so a test can write a nested file in one call.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

}  // namespace

TEST(StaticFiles, ServeOnlyPlainPathsInsideTheWebRootAndNeverTheData) {
  TempDir dir;
  auto root = dir.path() / "web";
  auto data = root / "data";  // a data directory that happens to lie inside the web root
  write(root / "index.html", "index");
  write(root / "assets" / "app.js", "app");
  write(root / "assets" / "index.html", "assets index");
  write(root / "a b.txt", "space");
  write(root / ".hidden", "dot file");
  write(data / "quillet.db-wal", "hashes");
  write(dir.path() / "secret.txt", "outside");
  // Three links: one leading to a file outside the root, one to a file inside it, and one to the
  // directory above the root; only the link that stays inside is expected to serve.
  fs::create_symlink(dir.path() / "secret.txt", root / "link-out.txt");
  fs::create_symlink(root / "assets" / "app.js", root / "link-in.js");
  fs::create_symlink(dir.path(), root / "up");

  struct Case {
    const char* path;
    const char* served;  // contents, or nullptr when refused
  };
  // Directory targets with or without a trailing slash serve their index.html. Encoded separators,
  // doubled slashes, dot segments, backslashes, an encoded NUL, bad escapes, dot files, links out
  // of the root, the data directory, missing files and targets without a leading slash are all
  // refused.
  const Case cases[] = {
      {"/", "index"},
      {"/index.html", "index"},
      {"/assets/app.js", "app"},
      {"/assets/", "assets index"},
      {"/assets", "assets index"},
      {"/a%20b.txt", "space"},
      {"/link-in.js", "app"},
      {"//etc/passwd", nullptr},
      {"/%2Fetc%2Fpasswd", nullptr},
      {"/assets%2Fapp.js", nullptr},
      {"/assets//app.js", nullptr},
      {"/../secret.txt", nullptr},
      {"/%2e%2e/secret.txt", nullptr},
      {"/assets/../index.html", nullptr},
      {"/./index.html", nullptr},
      {"/assets%5C..%5Cindex.html", nullptr},
      {"/index.html%00.js", nullptr},
      {"/%zz", nullptr},
      {"/.hidden", nullptr},
      {"/link-out.txt", nullptr},
      {"/up/secret.txt", nullptr},
      {"/data/quillet.db-wal", nullptr},
      {"/missing.js", nullptr},
      {"index.html", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto file = resolve_static_file(root, data, c.path);
    if (!c.served) {
      // On an unexpected success, the message shows which file the path resolved to.
      EXPECT_FALSE(file) << c.path << " gave " << (file ? file->string() : "");
      continue;
    }
    ASSERT_TRUE(file) << c.path;
    std::ifstream in(*file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, c.served) << c.path;
  }
  // A web root inside the data directory serves nothing at all.
  EXPECT_FALSE(resolve_static_file(data, root, "/quillet.db-wal"));
}

TEST(PublishedPage, TitlesAreCutAtACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  EXPECT_EQ(utf8_prefix("abc", 200), "abc");
  // Limits of 2 and 3 bytes fall inside the euro sign, so the cut goes back to "a"; at 4 the whole
  // character fits.
  EXPECT_EQ(utf8_prefix("a" + euro, 2), "a");
  EXPECT_EQ(utf8_prefix("a" + euro, 3), "a");
  EXPECT_EQ(utf8_prefix("a" + euro, 4), "a" + euro);
  // A four-byte character with a one-byte limit leaves nothing at all.
  EXPECT_EQ(utf8_prefix("\xF0\x9F\x9A\x80x", 1), "");
  std::string content = "x";
  for (int i = 0; i < 100; ++i) content += euro;
  auto page = render_published_note({{"content", content}});
  // Adding 7 skips past the text "<title>" itself.
  auto start = page.find("<title>") + 7;
  auto title = page.substr(start, page.find("</title>") - start);
  // The x and 66 euro signs make 1 + 198 = 199 bytes; a 67th sign would make 202, so the title
  // stops at the last whole character.
  EXPECT_EQ(title, "x" + [&] {
    std::string s;
    for (int i = 0; i < 66; ++i) s += euro;
    return s;
  }());
}

// A real server on a loopback port, in this process, so that a test can make
// any stage of handling a connection throw.
class LiveServer {
 public:
  LiveServer() {
    Options options;
    options.data_dir = dir_.path().string();
    options.password_hashing = "minimum";
    server_ = std::make_unique<Server>(options, ioc_);
    // Port 0 lets the system pick a free port, read back from the listener before anything runs.
    listener_ = std::make_shared<Listener>(*server_, boost::asio::ip::tcp::endpoint(
                                                          boost::asio::ip::make_address("127.0.0.1"), 0));
    port_ = listener_->local_endpoint().port();
    // The hook runs on the server's thread while fail_once_at runs on the test's, hence the mutex;
    // clearing the stage before throwing makes each fault fire once.
    server_->fault_injection = [this](std::string_view stage) {
      std::lock_guard lock(mutex_);
      if (stage != failing_stage_) return;
      failing_stage_.clear();
      throw std::runtime_error("injected fault");
    };
    listener_->run();
    thread_ = std::thread([this] { run_network(ioc_); });
  }
  ~LiveServer() {
    // Stopping is posted so that the listener and io_context are stopped on their own thread; join
    // then waits for it before the server shuts down.
    boost::asio::post(ioc_, [this] {
      listener_->stop();
      ioc_.stop();
    });
    thread_.join();
    server_->shutdown();
  }
  void fail_once_at(std::string stage) {
    std::lock_guard lock(mutex_);
    failing_stage_ = std::move(stage);
  }
  // The status of a GET, or 0 when the connection closed without an answer.
  int get(const std::string& target) {
    // Each request uses its own io_context and blocking calls, apart from the server's.
    boost::asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    stream.expires_after(std::chrono::seconds(10));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    // A kept-alive session would go on parsing and could take the next fault meant for a new connection.
    req.set(http::field::connection, "close");
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(stream, buffer, res, ec);
    // Any read error, a connection closed without an answer included, comes back as 0.
    return ec ? 0 : res.result_int();
  }

 private:
  TempDir dir_;
  boost::asio::io_context ioc_{1};
  std::unique_ptr<Server> server_;
  std::shared_ptr<Listener> listener_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string failing_stage_;
};

TEST(HttpStages, AnExceptionAtAnyStageCostsOnlyThatRequest) {
  ASSERT_GE(sodium_init(), 0);
  LiveServer server;
  // A first request confirms the server answers 200 before any fault is set.
  ASSERT_EQ(server.get("/quillet/account/needs-setup/"), 200);
  struct Case {
    const char* stage;
    int status;  // 0: closed before anything could be answered
  };
  // A fault while accepting closes the connection before anything is read; at the later stages the
  // request has been read and is answered 400. Each fault is followed by a request that must
  // succeed.
  for (auto [stage, status] : {Case{"accepting", 0}, Case{"parse", 400}, Case{"route", 400}, Case{"answering", 400}}) {
    server.fail_once_at(stage);
    EXPECT_EQ(server.get("/quillet/account/needs-setup/"), status) << stage;
    EXPECT_EQ(server.get("/quillet/account/needs-setup/"), 200) << "after a fault while " << stage;
  }
}
