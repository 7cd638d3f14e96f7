// Load generator for quillet-server: starts the server (a real process with a
// real database in a temporary directory), opens N WebSocket connections, one
// account each, and has every connection edit its own notes. Prints the
// acknowledged changes per second, acknowledgement latency and the server's
// resident memory. A measurement, not a test: nothing here fails on a number.
//
//   bench_server [--server PATH] [--connections 100,1000] [--seconds 5] [--rates 0,5000]
//                [--flooders 16] [--flood-trusted-proxy yes|no]
//                [--scenarios throughput,engines,stalled,expensive]
//
// "engines": 1,000 connections in closed loop on SQLite, on PostgreSQL with
// one server process and with two, side by side; with two, also the delay from
// one process's acknowledgement to the other's delivery of the same change.
//
// "stalled": the server's memory with 100 signed-in sockets that never read
// while they send large heartbeats and their account's changes are broadcast.
// "expensive": another account's acknowledgement latency while one account
// keeps sending tiny changes made against an old version of a 2 MB note.
//
// A rate of 0 means closed loop: each note sends its next edit as soon as the
// previous one is acknowledged (the most the server can take). A positive rate
// spreads that many changes per second evenly over the connections.
#include <utility>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

struct ServerProcess {
  pid_t pid = -1;
  int port = 0;
  std::filesystem::path data_dir;
};

// Options the binary knows (an older build may lack some).
bool server_knows(const std::string& binary, const std::string& option) {
  std::string command = binary + " --help 2>/dev/null";
  FILE* help = popen(command.c_str(), "r");
  if (!help) return false;
  std::string text;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, help)) text.append(chunk, n);
  pclose(help);
  return text.find(option) != std::string::npos;
}

ServerProcess start_server(const std::string& binary, const std::string& hashing = "minimum",
                           const std::vector<std::string>& extra = {}) {
  ServerProcess p;
  char tmpl[] = "/tmp/quillet-bench-XXXXXX";
  p.data_dir = mkdtemp(tmpl);
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  p.pid = fork();
  if (p.pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<std::string> args = {binary, "--listen", "127.0.0.1:0", "--data-dir", p.data_dir.string(),
                                     "--allow-signup", "--password-hashing", hashing, "--log-level",
                                     std::getenv("BENCH_SERVER_LOG") ? std::getenv("BENCH_SERVER_LOG") : "warn"};
    // Every bench connection comes from one address.
    if (server_knows(binary, "--max-connections-per-address")) {
      args.insert(args.end(), {"--max-connections-per-address", "0"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    std::perror("exec quillet-server");
    _exit(127);
  }
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[256];
  const std::string prefix = "quillet-server listening on http://127.0.0.1:";
  while (std::fgets(line, sizeof line, f)) {
    std::string text(line);
    if (text.rfind(prefix, 0) == 0) {
      p.port = std::stoi(text.substr(prefix.size()));
      break;
    }
  }
  fclose(f);
  if (!p.port) throw std::runtime_error("the server did not start");
  return p;
}

void stop_server(ServerProcess& p) {
  kill(p.pid, SIGTERM);
  int status = 0;
  waitpid(p.pid, &status, 0);
  std::filesystem::remove_all(p.data_dir);
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      in >> kib;
      return kib;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return 0;
}

// User plus system CPU seconds the process (or "pid/task/tid") has used.
double cpu_seconds(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
double cpu_seconds(pid_t pid) { return cpu_seconds(std::to_string(pid)); }

// "pid/task/tid" of the server's store thread: the one named so, or in builds
// that did not name it, the one started just before the last (the store
// starts its thread, then the checkpointer's).
std::string store_thread(pid_t pid) {
  std::string task = "/proc/" + std::to_string(pid) + "/task";
  std::vector<long> tids;
  for (const auto& entry : std::filesystem::directory_iterator(task)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "quillet-store") return std::to_string(pid) + "/task/" + entry.path().filename().string();
    tids.push_back(std::stol(entry.path().filename().string()));
  }
  std::sort(tids.begin(), tids.end());
  return std::to_string(pid) + "/task/" + std::to_string(tids.size() >= 2 ? tids[tids.size() - 2] : tids.back());
}

std::vector<std::string> create_accounts(int port, int count) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  std::vector<std::string> tokens;
  for (int i = 0; i < count; ++i) {
    http::request<http::string_body> req{http::verb::post, "/quillet/create/", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    req.body() = json{{"username", "bench" + std::to_string(i)}, {"password", "benchmark"}}.dump();
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    if (res.result() != http::status::ok) throw std::runtime_error("account creation failed: " + res.body());
    tokens.push_back(json::parse(res.body()).at("access_token").get<std::string>());
  }
  return tokens;
}

struct Stats {
  std::vector<double> latencies_ms;
  long acked = 0;
  long rejected = 0;
  long skipped = 0;
  bool measuring = false;
};

constexpr int kNotesPerConnection = 4;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::io_context& ioc, int index, std::string token, Stats& stats)
      : ws_(asio::make_strand(ioc)), timer_(ioc), index_(index), token_(std::move(token)), stats_(stats) {}

  void start(const tcp::endpoint& endpoint, std::function<void()> on_ready) {
    on_ready_ = std::move(on_ready);
    beast::get_lowest_layer(ws_).async_connect(endpoint, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->fail("connect", ec);
      beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true));
      self->ws_.async_handshake("127.0.0.1", "/sock/1/quillet/websocket", [self](beast::error_code ec) {
        if (ec) return self->fail("handshake", ec);
        self->send("0:init:" + json{{"name", "note"},
                                    {"clientid", "bench-" + std::to_string(self->index_)},
                                    {"api", "1.1"},
                                    {"token", self->token_},
                                    {"app_id", "quillet"},
                                    {"library", "bench"},
                                    {"version", "0"}}
                                       .dump());
        self->read();
      });
    });
  }

  // Closed loop: every note keeps one change in flight.
  void run_closed() {
    for (int n = 0; n < kNotesPerConnection; ++n) send_change(n);
  }
  // Open loop: one change every `interval`, on the next note not in flight.
  void run_open(std::chrono::nanoseconds interval, std::chrono::nanoseconds offset) {
    interval_ = interval;
    next_ = Clock::now() + offset;
    tick();
  }
  // Records when each change record arrives (`listening`: this connection
  // sends nothing) or when each of its own is acknowledged, by ccid.
  void watch(std::map<std::string, Clock::time_point>* times, bool listening) {
    times_ = times;
    listening_ = listening;
  }
  void stop() {
    stopped_ = true;
    timer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  struct Note {
    long version = 0;
    long length = 0;
    bool in_flight = false;
    std::string ccid;
    Clock::time_point sent;
  };

  void fail(const char* what, beast::error_code ec) {
    if (!stopped_) std::cerr << "connection " << index_ << ": " << what << ": " << ec.message() << "\n";
  }

  void tick() {
    if (stopped_) return;
    bool sent = false;
    for (int k = 0; k < kNotesPerConnection && !sent; ++k) {
      int n = (cursor_ + k) % kNotesPerConnection;
      if (!notes_[n].in_flight) {
        send_change(n);
        cursor_ = n + 1;
        sent = true;
      }
    }
    if (!sent && stats_.measuring) ++stats_.skipped;
    next_ += interval_;
    timer_.expires_at(next_);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->tick();
    });
  }

  void send_change(int n) {
    auto& note = notes_[n];
    note.in_flight = true;
    note.ccid = "b" + std::to_string(index_) + "-" + std::to_string(++sequence_);
    note.sent = Clock::now();
    // Written out as a client's serialiser would, without a document model:
    // ids and ccids here need no escaping.
    std::string text = "0:c:{\"ccid\":\"" + note.ccid + "\",\"id\":\"note-" + std::to_string(n) + "\",\"o\":\"M\"";
    if (note.version == 0) {
      text += R"(,"v":{"content":{"o":"+","v":"Benchmark note\n"},"tags":{"o":"+","v":[]}}})";
      note.length = 15;
    } else {
      text += ",\"sv\":" + std::to_string(note.version) + R"(,"v":{"content":{"o":"d","v":"=)" +
              std::to_string(note.length) + R"(\t+typing "}}})";
      note.length += 7;
    }
    send(std::move(text));
  }

  void on_message(std::string_view text) {
    // A channel takes live changes once it has asked for an index page.
    if (text.starts_with("0:auth:")) {
      send("0:i:1:::1");
      return;
    }
    if (text.starts_with("0:i:")) {
      if (on_ready_) on_ready_();
      return;
    }
    if (!text.starts_with("0:c:")) return;
    json changes = json::parse(text.substr(4), nullptr, false);
    if (!changes.is_array()) return;
    auto now = Clock::now();
    if (listening_) {
      for (const auto& c : changes) {
        const json* ccid = first_ccid(c);
        if (stats_.measuring && ccid && ccid->is_string()) (*times_)[ccid->get<std::string>()] = now;
      }
      return;
    }
    for (const auto& c : changes) {
      auto id = c.find("id");
      if (id == c.end() || !id->is_string()) continue;
      const auto& name = id->get_ref<const std::string&>();
      if (!name.starts_with("note-")) continue;
      int n = std::atoi(name.c_str() + 5);
      if (n < 0 || n >= kNotesPerConnection) continue;
      auto& note = notes_[n];
      const json* ccid = first_ccid(c);
      if (!note.in_flight || !ccid || *ccid != note.ccid) continue;
      note.in_flight = false;
      if (c.contains("error")) {
        ++stats_.rejected;
        continue;
      }
      auto ev = c.find("ev");
      note.version = ev != c.end() && ev->is_number_integer() ? ev->get<long>() : 0;
      if (stats_.measuring) {
        if (times_) (*times_)[note.ccid] = now;
        ++stats_.acked;
        stats_.latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - note.sent).count());
      }
      if (interval_.count() == 0 && !stopped_) send_change(n);
    }
  }

  static const json* first_ccid(const json& change) {
    auto ccids = change.find("ccids");
    return ccids != change.end() && ccids->is_array() && !ccids->empty() ? &(*ccids)[0] : nullptr;
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->fail("read", ec);
      auto data = self->buffer_.cdata();
      self->on_message(std::string_view(static_cast<const char*>(data.data()), data.size()));
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void send(std::string message) {
    queue_.push_back(std::move(message));
    if (queue_.size() == 1) write();
  }
  void write() {
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->fail("write", ec);
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->write();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  int index_;
  std::string token_;
  Stats& stats_;
  std::function<void()> on_ready_;
  Note notes_[kNotesPerConnection];
  long sequence_ = 0;
  int cursor_ = 0;
  std::chrono::nanoseconds interval_{0};
  Clock::time_point next_;
  bool stopped_ = false;
  std::map<std::string, Clock::time_point>* times_ = nullptr;
  bool listening_ = false;
};

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

void run_scenario(const std::string& binary, int connections, double rate, double seconds) {
  auto server = start_server(binary);
  auto tokens = create_accounts(server.port, connections);
  long rss_idle = rss_kib(server.pid);

  asio::io_context ioc{1};
  Stats stats;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port));
  std::vector<std::shared_ptr<Connection>> conns;
  int ready = 0;
  for (int i = 0; i < connections; ++i) {
    conns.push_back(std::make_shared<Connection>(ioc, i, tokens[i], stats));
    conns.back()->start(endpoint, [&] { ++ready; });
  }
  while (ready < connections) ioc.run_one();

  for (int i = 0; i < connections; ++i) {
    if (rate <= 0) {
      conns[i]->run_closed();
    } else {
      auto interval = std::chrono::nanoseconds(static_cast<long>(1e9 * connections / rate));
      conns[i]->run_open(interval, interval * i / connections);
    }
  }
  // One second to warm up, then measure.
  ioc.run_for(std::chrono::seconds(1));
  stats.measuring = true;
  auto store = store_thread(server.pid);
  // The process's first thread runs every connection.
  auto network = std::to_string(server.pid) + "/task/" + std::to_string(server.pid);
  double cpu_start = cpu_seconds(server.pid);
  double store_start = cpu_seconds(store);
  double network_start = cpu_seconds(network);
  auto start = Clock::now();
  ioc.run_for(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  stats.measuring = false;
  double cpu = cpu_seconds(server.pid) - cpu_start;
  double store_cpu = cpu_seconds(store) - store_start;
  double network_cpu = cpu_seconds(network) - network_start;
  long rss_busy = rss_kib(server.pid);
  for (auto& c : conns) c->stop();
  ioc.run_for(std::chrono::milliseconds(200));
  // What the server keeps once the burst is over and its clients are gone.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  long rss_after = rss_kib(server.pid);

  auto& lat = stats.latencies_ms;
  std::printf("connections %5d  %-16s  acked %8.0f changes/s  median %7.2f ms  p99 %7.2f ms  rejected %ld  "
              "skipped %ld  server CPU %.0f%% (%.0f us/change, store thread %.1f, network thread %.1f)  RSS %.1f MiB idle, "
              "%.1f MiB under load, %.1f MiB idle after\n",
              connections, rate > 0 ? ("rate " + std::to_string(static_cast<int>(rate)) + "/s").c_str() : "closed loop",
              static_cast<double>(stats.acked) / elapsed, percentile(lat, 0.5), percentile(lat, 0.99), stats.rejected,
              stats.skipped, 100 * cpu / elapsed, stats.acked ? 1e6 * cpu / static_cast<double>(stats.acked) : 0.0,
              stats.acked ? 1e6 * store_cpu / static_cast<double>(stats.acked) : 0.0,
              stats.acked ? 1e6 * network_cpu / static_cast<double>(stats.acked) : 0.0, static_cast<double>(rss_idle) / 1024,
              static_cast<double>(rss_busy) / 1024, static_cast<double>(rss_after) / 1024);
  std::fflush(stdout);
  stop_server(server);
}

// A throwaway PostgreSQL cluster (fsync on, as SQLite's commits are synced)
// for the engine comparison, removed at the end.
class Cluster {
 public:
  Cluster() {
    char tmpl[] = "/tmp/quillet-bench-pg-XXXXXX";
    dir_ = mkdtemp(tmpl);
    address_ = run(kScript + " start " + dir_);
  }
  ~Cluster() { run(kScript + " stop " + dir_); }
  std::string database(const std::string& name) { return run(kScript + " createdb " + dir_ + " " + name); }

 private:
  static std::string run(const std::string& command) {
    FILE* out = popen(command.c_str(), "r");
    std::string text;
    char chunk[512];
    while (out && std::fgets(chunk, sizeof chunk, out)) text += chunk;
    if (!out || pclose(out) != 0) throw std::runtime_error("failed: " + command);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  inline static const std::string kScript = std::string(QUILLET_SOURCE_DIR) + "/tools/pg-cluster.sh";
  std::string dir_;
  std::string address_;
};

// Closed-loop load spread over `servers` processes on one database. With two,
// pairs of sockets of one account, one on each process, time the delay from
// an acknowledgement by one process to the delivery of that change by the other.
void run_engine(const std::string& binary, const std::string& label, const std::vector<std::string>& extra,
                int servers, int connections, double seconds) {
  std::vector<ServerProcess> procs;
  for (int i = 0; i < servers; ++i) procs.push_back(start_server(binary, "minimum", extra));
  constexpr int kPairs = 20;
  int probes = servers > 1 ? kPairs : 0;
  auto tokens = create_accounts(procs[0].port, connections + probes);

  asio::io_context ioc{1};
  Stats stats, probe_stats;
  std::map<std::string, Clock::time_point> acked_at, delivered_at;
  std::vector<std::shared_ptr<Connection>> conns;
  int ready = 0;
  auto endpoint = [&](int server) {
    return tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(procs[server].port));
  };
  for (int i = 0; i < connections; ++i) {
    conns.push_back(std::make_shared<Connection>(ioc, i, tokens[i], stats));
    conns.back()->start(endpoint(i % servers), [&] { ++ready; });
  }
  for (int i = 0; i < probes; ++i) {
    auto& token = tokens[connections + i];
    auto sender = std::make_shared<Connection>(ioc, connections + i, token, probe_stats);
    sender->watch(&acked_at, false);
    auto listener = std::make_shared<Connection>(ioc, connections + probes + i, token, probe_stats);
    listener->watch(&delivered_at, true);
    sender->start(endpoint(0), [&] { ++ready; });
    listener->start(endpoint(1), [&] { ++ready; });
    conns.push_back(sender);
    conns.push_back(listener);
  }
  while (ready < connections + 2 * probes) ioc.run_one();
  for (int i = 0; i < connections; ++i) conns[i]->run_closed();
  for (int i = 0; i < probes; ++i) conns[connections + 2 * i]->run_closed();
  ioc.run_for(std::chrono::seconds(1));
  stats.measuring = probe_stats.measuring = true;
  auto start = Clock::now();
  ioc.run_for(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  stats.measuring = probe_stats.measuring = false;
  auto& lat = stats.latencies_ms;
  std::printf("%-26s connections %5d  acked %8.0f changes/s  median %7.2f ms  p99 %7.2f ms  rejected %ld\n",
              label.c_str(), connections, static_cast<double>(stats.acked) / elapsed, percentile(lat, 0.5),
              percentile(lat, 0.99), stats.rejected);
  auto print_delays = [&](const char* when) {
    std::vector<double> delays;
    for (const auto& [ccid, acked] : acked_at) {
      auto found = delivered_at.find(ccid);
      if (found != delivered_at.end()) delays.push_back(std::chrono::duration<double, std::milli>(found->second - acked).count());
    }
    std::printf("%-26s acknowledged by one process, delivered by the other, %s: %zu of %zu changes, p50 %.2f ms, "
                "p99 %.2f ms\n",
                "", when, delays.size(), acked_at.size(), percentile(delays, 0.5), percentile(delays, 0.99));
  };
  if (probes) {
    print_delays("under that load");
    // The probes alone: the delay itself, without the queues of the load.
    for (int i = 0; i < connections; ++i) conns[i]->stop();
    ioc.run_for(std::chrono::milliseconds(500));
    acked_at.clear();
    delivered_at.clear();
    probe_stats.measuring = true;
    ioc.run_for(std::chrono::seconds(2));
    probe_stats.measuring = false;
    print_delays("the probes alone");
  }
  std::fflush(stdout);
  for (auto& c : conns) c->stop();
  ioc.run_for(std::chrono::milliseconds(200));
  for (auto& p : procs) stop_server(p);
}

void run_engines(const std::string& binary, int connections, double seconds) {
  run_engine(binary, "SQLite", {}, 1, connections, seconds);
  Cluster cluster;
  run_engine(binary, "PostgreSQL, one process", {"--database", cluster.database("one")}, 1, connections, seconds);
  run_engine(binary, "PostgreSQL, two processes", {"--database", cluster.database("two")}, 2, connections, seconds);
}

// A blocking client for the scenarios that do not need many connections.
class BlockingClient {
 public:
  BlockingClient(int port, const std::string& token) : ws_(ioc_) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    ws_.read_message_max(0);
    ws_.handshake("127.0.0.1", "/sock/1/quillet/websocket");
    write("0:init:" + json{{"name", "note"}, {"clientid", "bench"}, {"api", "1.1"}, {"token", token},
                           {"app_id", "quillet"}, {"library", "bench"}, {"version", "0"}}.dump());
    while (read().rfind("0:auth:", 0) != 0) {
    }
    write("0:i:1:::1");
    while (read().rfind("0:i:", 0) != 0) {
    }
  }
  void write(const std::string& text) { ws_.write(asio::buffer(text)); }
  std::string read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
  // Sends a change and reads until its answer; returns the answer.
  json change(const json& c) {
    write("0:c:" + c.dump());
    for (;;) {
      auto text = read();
      if (text.rfind("0:c:", 0) != 0) continue;
      for (auto& answer : json::parse(text.substr(4))) {
        auto ccids = answer.value("ccids", json::array());
        if (!ccids.empty() && ccids[0] == c["ccid"]) return answer;
      }
    }
  }
  void close() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
};

void run_stalled(const std::string& binary) {
  constexpr int kSockets = 100;
  constexpr int kHeartbeats = 8;
  constexpr int kChanges = 8;
  constexpr std::size_t kSize = 256 << 10;
  auto server = start_server(binary);
  auto token = create_accounts(server.port, 1)[0];
  long rss_idle = rss_kib(server.pid);
  std::vector<std::unique_ptr<BlockingClient>> stalled;
  for (int i = 0; i < kSockets; ++i) stalled.push_back(std::make_unique<BlockingClient>(server.port, token));
  // None of them reads from here on.
  std::string heartbeat = "h:" + std::string(kSize, '7');
  for (auto& s : stalled) {
    for (int i = 0; i < kHeartbeats; ++i) {
      try {
        s->write(heartbeat);
      } catch (const std::exception&) {
        break;  // cut off
      }
    }
  }
  BlockingClient writer(server.port, token);
  long version = 0;
  for (int i = 0; i < kChanges; ++i) {
    json c = {{"o", "M"}, {"id", "broadcast"}, {"ccid", "s" + std::to_string(i)},
              {"v", {{"content", {{"o", version ? "r" : "+"}, {"v", std::string(kSize, 'a' + i % 26)}}}}}};
    if (version) c["sv"] = version;
    version = writer.change(c).value("ev", 0L);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long rss_stalled = rss_kib(server.pid);
  std::printf("stalled readers: %d signed-in sockets that never read, %d heartbeats and %d broadcasts of %zu KiB each: "
              "server RSS %.1f MiB idle, %.1f MiB after\n",
              kSockets, kHeartbeats, kChanges, kSize >> 10, static_cast<double>(rss_idle) / 1024,
              static_cast<double>(rss_stalled) / 1024);
  std::fflush(stdout);
  for (auto& s : stalled) s->close();
  writer.close();
  stop_server(server);
}

void run_expensive(const std::string& binary, double seconds) {
  auto server = start_server(binary);
  auto tokens = create_accounts(server.port, 2);
  BlockingClient heavy(server.port, tokens[0]);
  // A 2 MB note whose every other line changes after version 1, so that a
  // change made from version 1 must be rebased over all of it.
  std::string text;
  std::string changed;
  for (int i = 0; text.size() < (2u << 20); ++i) {
    std::string line = "line " + std::to_string(i) + " of a long note\n";
    text += line;
    if (i % 2) std::transform(line.begin(), line.end(), line.begin(), ::toupper);
    changed += line;
  }
  heavy.change({{"o", "M"}, {"id", "large"}, {"ccid", "base"}, {"v", {{"content", {{"o", "+"}, {"v", text}}}}}});
  heavy.change({{"o", "M"}, {"id", "large"}, {"ccid", "edit"}, {"sv", 1}, {"v", {{"content", {{"o", "r"}, {"v", changed}}}}}});

  std::atomic<bool> stop{false};
  std::atomic<long> heavy_answers{0};
  std::thread flood([&] {
   try {
    long round = 0;
    while (!stop) {
      ++round;
      for (int i = 0; i < 10; ++i) {
        // 40 bytes of text inserted, as a delta made from version 1.
        std::string delta = "=" + std::to_string(i * 100) + "\t+" + std::string(40, 'q') + "\t=" +
                            std::to_string(text.size() - static_cast<std::size_t>(i) * 100);
        heavy.write("0:c:" + json{{"o", "M"}, {"id", "large"}, {"ccid", "h" + std::to_string(round) + "-" + std::to_string(i)},
                                  {"sv", 1}, {"v", {{"content", {{"o", "d"}, {"v", delta}}}}}}
                                     .dump());
      }
      int answered = 0;
      while (answered < 10) {
        auto reply = heavy.read();
        if (reply.rfind("0:c:", 0) != 0) continue;
        for (auto& c : json::parse(reply.substr(4))) {
          auto id = c.value("ccids", json::array());
          if (!id.empty() && id[0].get<std::string>().rfind("h" + std::to_string(round) + "-", 0) == 0) ++answered;
        }
      }
      heavy_answers += 10;
    }
   } catch (const std::exception&) {
     // The server was stopped under a pending read.
   }
  });

  BlockingClient light(server.port, tokens[1]);
  std::vector<double> latencies;
  long version = light.change({{"o", "M"}, {"id", "small"}, {"ccid", "l0"}, {"v", {{"n", {{"o", "+"}, {"v", 0}}}}}})
                     .value("ev", 0L);
  auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (long i = 1; Clock::now() < end; ++i) {
    auto sent = Clock::now();
    version = light.change({{"o", "M"}, {"id", "small"}, {"ccid", "l" + std::to_string(i)}, {"sv", version},
                            {"v", {{"n", {{"o", "r"}, {"v", i}}}}}})
                  .value("ev", version);
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
  }
  stop = true;
  std::printf("expensive changes: %ld answered to the flooding account in %.0f s; other account: %zu acks, median "
              "%.2f ms, p99 %.2f ms, max %.2f ms\n",
              heavy_answers.load(), seconds, latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.99),
              latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));
  std::fflush(stdout);
  // The flood thread may be waiting for answers; ending the server ends it.
  stop_server(server);
  heavy.close();
  flood.join();
  light.close();
}

std::vector<double> parse_list(const std::string& text) {
  std::vector<double> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::stod(item));
  return out;
}


// A blocking HTTP/1.1 client that keeps its connection between requests.
class HttpClient {
 public:
  explicit HttpClient(int port) : port_(port), stream_(ioc_) {}

  // The status (0 when the exchange failed) and the time it took.
  std::pair<int, double> post(const std::string& target, const std::string& body, const std::string& forwarded_for) {
    auto start = Clock::now();
    for (int attempt = 0; attempt < 2; ++attempt) {
      beast::error_code ec;
      if (!connected_) {
        stream_.socket().close(ec);
        stream_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)), ec);
        if (ec) return {0, 0};
        connected_ = true;
      }
      http::request<http::string_body> req{http::verb::post, target, 11};
      req.set(http::field::host, "127.0.0.1");
      req.set("X-Forwarded-For", forwarded_for);
      req.body() = body;
      req.prepare_payload();
      stream_.expires_after(std::chrono::seconds(180));
      http::write(stream_, req, ec);
      http::response<http::string_body> res;
      if (!ec) http::read(stream_, buffer_, res, ec);
      if (ec) {
        connected_ = false;
        continue;
      }
      if (!res.keep_alive()) connected_ = false;
      return {res.result_int(), std::chrono::duration<double, std::milli>(Clock::now() - start).count()};
    }
    return {0, 0};
  }

 private:
  int port_;
  asio::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  bool connected_ = false;
};

// Bad log-ins from many places at once (a fresh name and address each time)
// while one account keeps editing over its WebSocket and logs in now and then
// from the address it always uses. Prints what that account sees.
void run_login_flood(const std::string& binary, int flooders, double seconds, const std::vector<std::string>& extra) {
  auto server = start_server(binary, "interactive", extra);
  auto tokens = create_accounts(server.port, 1);
  const std::string login = json{{"username", "bench0"}, {"password", "benchmark"}}.dump();
  const std::string home = "198.51.100.1";
  HttpClient owner(server.port);
  owner.post("/quillet/authorize/", login, home);

  asio::io_context ioc{1};
  Stats stats;
  auto editor = std::make_shared<Connection>(ioc, 0, tokens[0], stats);
  bool ready = false;
  editor->start(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port)),
                [&] { ready = true; });
  while (!ready) ioc.run_one();
  editor->run_open(std::chrono::milliseconds(50), {});

  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::map<int, long> flood_statuses;
  std::vector<std::thread> threads;
  for (int f = 0; f < flooders; ++f) {
    threads.emplace_back([&, f] {
      HttpClient client(server.port);
      for (long n = 0; !stop; ++n) {
        auto who = std::to_string(f) + "-" + std::to_string(n);
        std::string address = "10." + std::to_string(f) + "." + std::to_string((n / 250) % 250) + "." + std::to_string(n % 250);
        auto [status, ms] = client.post("/quillet/authorize/",
                                        json{{"username", "guess" + who}, {"password", "wrong"}}.dump(), address);
        std::lock_guard lock(mutex);
        ++flood_statuses[status];
      }
    });
  }
  std::vector<double> login_ms;
  std::map<int, long> login_statuses;
  threads.emplace_back([&] {
    while (!stop) {
      auto [status, ms] = owner.post("/quillet/authorize/", login, home);
      {
        std::lock_guard lock(mutex);
        ++login_statuses[status];
        if (status == 200) login_ms.push_back(ms);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  ioc.run_for(std::chrono::seconds(1));
  stats.measuring = true;
  ioc.run_for(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  stats.measuring = false;
  stop = true;
  long rss = rss_kib(server.pid);
  editor->stop();
  ioc.run_for(std::chrono::milliseconds(200));
  // The flood may still wait on answers: ending the server ends those.
  stop_server(server);
  for (auto& t : threads) t.join();

  auto statuses = [](const std::map<int, long>& m) {
    std::string out;
    for (auto [status, count] : m) out += (out.empty() ? "" : ", ") + std::to_string(count) + "x" + std::to_string(status);
    return out.empty() ? std::string("none") : out;
  };
  std::printf("log-in flood, %d clients, %s: flood answers %s | owner log-ins %s, p50 %.0f ms, p99 %.0f ms | "
              "owner acks %ld, p50 %.1f ms, p99 %.1f ms | RSS %.1f MiB\n",
              flooders, extra.empty() ? "no proxy options" : "behind a trusted proxy", statuses(flood_statuses).c_str(),
              statuses(login_statuses).c_str(), percentile(login_ms, 0.5), percentile(login_ms, 0.99), stats.acked,
              percentile(stats.latencies_ms, 0.5), percentile(stats.latencies_ms, 0.99), static_cast<double>(rss) / 1024);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillet-server").string();
  std::vector<double> counts = {100, 1000};
  std::vector<double> rates = {0, 5000};
  double seconds = 5;
  int flooders = 16;
  std::vector<std::string> flood_args = {"--trusted-proxy", "127.0.0.1"};
  std::string scenarios = "throughput,engines,stalled,expensive";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    std::string value = argv[i + 1];
    if (key == "--server") binary = value;
    else if (key == "--connections") counts = parse_list(value);
    else if (key == "--rates") rates = parse_list(value);
    else if (key == "--seconds") seconds = std::stod(value);
    else if (key == "--flooders") flooders = std::stoi(value);
    // "no" runs the flood against a server that predates the option.
    else if (key == "--flood-trusted-proxy") flood_args = value == "no" ? std::vector<std::string>{} : flood_args;
    else if (key == "--scenarios") scenarios = value;
    else {
      std::cerr << "usage: bench_server [--server PATH] [--connections 100,1000] [--rates 0,5000] [--seconds 5] "
                   "[--flooders 16] [--flood-trusted-proxy yes|no] [--scenarios throughput,engines,stalled,expensive]\n";
      return 2;
    }
  }
  // Two sockets per connection across both processes.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  signal(SIGPIPE, SIG_IGN);

  auto wanted = [&](const std::string& name) { return ("," + scenarios + ",").find("," + name + ",") != std::string::npos; };
  if (wanted("throughput")) {
    for (double n : counts) {
      for (double rate : rates) run_scenario(binary, static_cast<int>(n), rate, seconds);
    }
  }
  if (wanted("engines")) run_engines(binary, 1000, seconds);
  if (wanted("stalled")) run_stalled(binary);
  if (wanted("expensive")) run_expensive(binary, std::max(seconds, 10.0));
  if (flooders > 0) run_login_flood(binary, flooders, seconds, flood_args);
  return 0;
}
