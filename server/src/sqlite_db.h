// The embedded engine: one SQLite file in the data directory, written by one
// process.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "db.h"

namespace quillet::server {

// The SQL that moves the file's schema from version i to i + 1 (index i).
const char* migration(int from_version);

// On SQLite's own calls: a column read through SQLiteCpp costs a shared
// pointer copy, and a change reads and binds a dozen.
class SqliteStatement final : public Statement {
 public:
  SqliteStatement(sqlite3* db, const char* text);
  ~SqliteStatement() override;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  void bind(int index, std::int64_t value) override;
  void bind(int index, const std::string& value) override;
  void bind_no_copy(int index, const std::string& value) override;
  void bind_blob(int index, const void* data, std::size_t size) override;
  bool step() override;
  std::int64_t int64(int column) override;
  std::string text(int column) override;
  bool is_null(int column) override;
  void reset() override;
  void clear();

 private:
  void check(int rc);
  sqlite3* db_;
  sqlite3_stmt* q_ = nullptr;
  bool done_ = false;
};

class SqliteDb final : public Db {
 public:
  explicit SqliteDb(const std::filesystem::path& file);
  ~SqliteDb() override;
  SQLite::Database& sql() { return sql_; }

  Statement& stmt(const char* text) override;
  void exec(const std::string& sql) override { sql_.exec(sql); }
  std::int64_t query_int(const std::string& sql) override { return sql_.execAndGet(sql).getInt64(); }
  // PRAGMA user_version.
  int schema_version() override;
  void begin() override;
  void commit() override;
  void rollback() override;
  void savepoint() override;
  void release_savepoint() override;
  void rollback_to_savepoint() override;
  void reset_all() override;
  std::int64_t total_changes() override { return sql_.getTotalChanges(); }
  void idle() override;
  void close() override;

 protected:
  bool keeps_rows() const override { return true; }

 private:
  void migrate();
  void checkpoint_loop();
  std::filesystem::path file_;
  SQLite::Database sql_;
  std::map<const char*, std::unique_ptr<SqliteStatement>> cache_;
  // Copies committed pages from the log into the database file on a thread
  // of its own, so that commits do not stall for it.
  std::thread checkpointer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

}  // namespace quillet::server
