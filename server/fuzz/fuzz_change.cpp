// libFuzzer target: one change (or index, catch-up or version request) from
// the network against a bucket holding a few objects with history. Every input
// starts from the same database state (a savepoint is rolled back after it).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "accounts.h"
#include "buckets.h"
#include "json_text.h"
#include "sqlite_db.h"
#include "store.h"

using namespace quillet::server;
using nlohmann::json;

namespace {

struct State {
  std::unique_ptr<Db> db;
  std::int64_t account = 0;
  std::int64_t bucket = 0;
  buckets::Limits limits;
};

std::string& temp_dir() {
  static std::string dir;
  return dir;
}

State* setup() {
  auto* s = new State;
  std::string dir = (std::filesystem::temp_directory_path() / "quillet-fuzz-XXXXXX").string();
  if (!mkdtemp(dir.data())) abort();
  temp_dir() = dir.c_str();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(temp_dir(), ignored);
  });
  s->db = std::make_unique<SqliteDb>(std::filesystem::path(dir) / "fuzz.db");
  s->account = *accounts::create(*s->db, "fuzz", "hash");
  s->bucket = *buckets::open(*s->db, s->account, "note");
  s->limits.max_object_size = 1 << 16;
  s->limits.max_objects = 20;
  const char* seed[] = {
      R"({"o":"M","id":"a","ccid":"s1","v":{"content":{"o":"+","v":"Hello 🚀 world"},"tags":{"o":"+","v":["x"]},"n":{"o":"+","v":1}}})",
      R"({"o":"M","id":"a","ccid":"s2","sv":1,"v":{"content":{"o":"d","v":"=6\t+big \t=8"}}})",
      R"({"o":"M","id":"a","ccid":"s3","sv":2,"v":{"systemTags":{"o":"+","v":["published"]},"publishURL":{"o":"+","v":""}}})",
      R"({"o":"M","id":"b","ccid":"s4","v":{"content":{"o":"+","v":"second"},"deep":{"o":"+","v":{"x":{"y":[1,2]}}}}})",
      R"({"o":"-","id":"b","ccid":"s5"})",
  };
  s->db->sql().exec("BEGIN");
  for (const char* c : seed) {
    auto out = buckets::apply_change(*s->db, s->account, s->bucket, "note", json::parse(c), 10, s->limits);
    if (!out.rejection.empty()) abort();
  }
  s->db->sql().exec("COMMIT");
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static State* s = setup();
  std::string text(reinterpret_cast<const char*>(data), size);
  auto& db = *s->db;
  db.sql().exec("SAVEPOINT fuzz");
  try {
    json change = parse_json(text);
    if (!change.is_discarded()) {
      auto out = buckets::apply_change(db, s->account, s->bucket, "note", change, size, s->limits);
      // Whatever was stored must read back as JSON objects.
      for (const auto& record : out.broadcast) {
        if (!json::parse(record).is_object()) abort();
      }
      auto parsed = json::parse(buckets::index_page(db, s->bucket, "1:::100"));
      for (const auto& entry : parsed["index"]) {
        if (!entry["d"].is_object()) abort();
      }
    }
    buckets::index_page(db, s->bucket, text);
    buckets::version_reply(db, s->bucket, text);
    buckets::changes_since(db, s->bucket, text);
  } catch (const SQLite::Exception&) {
    // A database error is the store's to report; it must not be a crash.
  }
  db.reset_all();
  db.sql().exec("ROLLBACK TO fuzz");
  db.sql().exec("RELEASE fuzz");
  return 0;
}
