// quillet-server: accounts over HTTP and note sync over WebSocket, with the
// data in one SQLite file or in PostgreSQL shared by several such servers.
#include <malloc.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <sodium.h>
#include <sqlite3.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "listener.h"
#include "options.h"
#include "server.h"

namespace asio = boost::asio;
using namespace quillet::server;

namespace {

std::vector<asio::ip::tcp::endpoint> endpoints_for(asio::io_context& ioc, const ListenAddress& where) {
  std::vector<asio::ip::tcp::endpoint> out;
  if (where.host == "localhost") {
    out.emplace_back(asio::ip::make_address("127.0.0.1"), where.port);
    out.emplace_back(asio::ip::make_address("::1"), where.port);
    return out;
  }
  asio::ip::tcp::resolver resolver(ioc);
  for (const auto& entry : resolver.resolve(where.host, std::to_string(where.port),
                                            asio::ip::resolver_base::passive | asio::ip::resolver_base::numeric_service)) {
    auto endpoint = entry.endpoint();
    if (std::find(out.begin(), out.end(), endpoint) == out.end()) out.push_back(endpoint);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // A few threads allocate; an arena for each would keep every one's freed
  // memory resident after a burst.
  mallopt(M_ARENA_MAX, 2);
  // SQLite's allocation statistics take a process-wide lock on every malloc
  // of the store thread; nothing reads them.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  auto parsed = parse_options(argc, argv);
  if (!parsed.options) return parsed.exit_code;
  Options options = std::move(*parsed.options);

  auto logger = spdlog::stderr_color_mt("quillet-server");
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::from_str(options.log_level));

  // Every connection is a descriptor; take all the system allows.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  if (sodium_init() < 0) {
    spdlog::critical("libsodium could not be initialised");
    return 1;
  }

  std::error_code fec;
  std::filesystem::create_directories(options.data_dir, fec);
  if (fec) {
    spdlog::critical("cannot create the data directory {}: {}", options.data_dir, fec.message());
    return 1;
  }
  ::chmod(options.data_dir.c_str(), 0700);
  // Two servers on one SQLite file would each believe they own the change
  // sequence; the second one refuses to start. PostgreSQL is shared on purpose.
  FILE* lock_file = nullptr;
  if (!is_postgres_address(options.database)) {
    auto lock_path = std::filesystem::path(options.data_dir) / "quillet.lock";
    lock_file = std::fopen(lock_path.c_str(), "a");
    if (!lock_file || ::flock(fileno(lock_file), LOCK_EX | LOCK_NB) != 0) {
      spdlog::critical("another quillet-server is using {}", options.data_dir);
      return 1;
    }
  }

  if (!options.web_root.empty() && !std::filesystem::exists(std::filesystem::path(options.web_root) / "index.html")) {
    spdlog::warn("the web root {} has no index.html", options.web_root);
  }

  asio::io_context ioc{1};
  std::unique_ptr<Server> server;
  try {
    server = std::make_unique<Server>(options, ioc);
  } catch (const std::exception& e) {
    spdlog::critical("cannot open the database {}: {}",
                     is_postgres_address(options.database) ? "given by --database" : "in " + options.data_dir, e.what());
    return 1;
  }

  auto where = *parse_listen(options.listen);
  std::vector<std::shared_ptr<Listener>> listeners;
  try {
    auto endpoints = endpoints_for(ioc, where);
    for (auto endpoint : endpoints) {
      // With port 0 every address shares the port the first one was given.
      if (!listeners.empty() && where.port == 0) endpoint.port(listeners.front()->local_endpoint().port());
      try {
        listeners.push_back(std::make_shared<Listener>(*server, endpoint));
      } catch (const boost::system::system_error& e) {
        // localhost without IPv6 is fine; an address that cannot be bound at all is not.
        if (where.host == "localhost" && endpoint.address().is_v6()) {
          spdlog::warn("not listening on {}: {}", endpoint.address().to_string(), e.what());
          continue;
        }
        throw;
      }
    }
  } catch (const std::exception& e) {
    spdlog::critical("cannot listen on {}: {}", options.listen, e.what());
    return 1;
  }
  if (listeners.empty()) {
    spdlog::critical("cannot listen on {}", options.listen);
    return 1;
  }
  for (auto& l : listeners) l->run();

  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int signal) {
    spdlog::info("signal {}: shutting down", signal);
    for (auto& l : listeners) l->stop();
    // Every change already taken is committed before the process ends.
    server->shutdown();
    ioc.stop();
  });
  std::signal(SIGPIPE, SIG_IGN);

  std::string host = where.host.find(':') != std::string::npos ? "[" + where.host + "]" : where.host;
  std::cout << "quillet-server listening on http://" << host << ":" << listeners.front()->local_endpoint().port()
            << std::endl;
  spdlog::info("data in {}", is_postgres_address(options.database) ? std::string("PostgreSQL") : options.data_dir);

  run_network(ioc);
  server.reset();
  return 0;
}
