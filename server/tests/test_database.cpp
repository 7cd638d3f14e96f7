/*
 * Gives each test an empty database. PostgreSQL tests share one cluster, created on first use:
 * either the cluster named by QUILLET_TEST_PG_DIR or one the script starts in a temporary
 * directory. Each test then gets a uniquely named database in it. The cluster is held in a
 * function-local static, so it is stopped at program exit, and only if this process started it.
 */
#include "test_database.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "pg_db.h"

namespace quillet::server::testing {

namespace {

const std::string kScript = std::string(QUILLET_SOURCE_DIR) + "/tools/pg-cluster.sh";

class Cluster {
 public:
  Cluster() {
    // ctest starts one for all its test processes.
    if (const char* shared = std::getenv("QUILLET_TEST_PG_DIR")) {
      std::ifstream in(std::filesystem::path(shared) / "address");
      if (!std::getline(in, address_)) throw std::runtime_error(std::string("no PostgreSQL test cluster in ") + shared);
      return;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillet-pg-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    FILE* out = popen((kScript + " start " + dir_ + " fast").c_str(), "r");
    char line[512] = {};
    if (!out || !fgets(line, sizeof line, out) || pclose(out) != 0) {
      throw std::runtime_error("the PostgreSQL test cluster did not start");
    }
    // The script's first output line is the address; trailing newlines are stripped.
    address_ = line;
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
  }
  ~Cluster() {
    if (dir_.empty()) return;
    if (std::system((kScript + " stop " + dir_).c_str()) != 0) std::fprintf(stderr, "could not stop %s\n", dir_.c_str());
  }
  // The address of a new, empty database.
  std::string create() {
    // The pid and counter keep names distinct across processes and calls, e.g. the first call in
    // pid 4242 gives t4242_1.
    std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++created_);
    PgConnection admin(address_);
    admin.exec("CREATE DATABASE " + name);
    // Replaces the database name in the path: .../quillet?x becomes .../t4242_1?x, because at+8
    // skips "/quillet".
    auto at = address_.find("/quillet?");
    return address_.substr(0, at + 1) + name + address_.substr(at + 8);
  }

 private:
  std::string dir_;
  std::string address_;
  std::atomic<int> created_{0};
};

Cluster& cluster() {
  static Cluster shared;
  return shared;
}

}  // namespace

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quillet-store-test-XXXXXX").string();
  path_ = mkdtemp(tmpl.data());
}

TempDir::~TempDir() { std::filesystem::remove_all(path_); }

TestDatabase::TestDatabase(const std::string& engine) {
  // Any other engine leaves the address empty, which means SQLite.
  if (engine == "postgresql") address_ = cluster().create();
}

}  // namespace quillet::server::testing
