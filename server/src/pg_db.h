// The engine for several server processes: one PostgreSQL database shared by
// all of them, through libpq.
//
// Writers of one bucket take turns on its row (SELECT … FOR UPDATE), so that
// change versions are handed out inside the committing transaction and
// changes to one object are rebased in the order they commit; readers take
// no turn (see Db::read_bucket). Each commit notifies the others with a
// pointer to the change (bucket, positions, change version); they read the
// records from the table.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "db.h"

namespace quillet::server {

// A failed statement, with its SQLSTATE code.
class PgError : public std::runtime_error {
 public:
  PgError(const std::string& what, std::string state) : std::runtime_error(what), state_(std::move(state)) {}
  const std::string& state() const { return state_; }

 private:
  std::string state_;
};

struct PgResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

// One connection; throws when it cannot be made.
class PgConnection {
 public:
  explicit PgConnection(const std::string& address);
  ~PgConnection() { PQfinish(conn_); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;
  PGconn* get() { return conn_; }
  bool ok() const { return PQstatus(conn_) == CONNECTION_OK; }
  // Runs text without parameters; throws PgError unless it succeeded.
  PgResult exec(const std::string& sql);
  // While on, statements whose results nobody reads are sent without waiting
  // for them; they run in order, and a failure among them is thrown by the
  // next statement that waits (through sync()).
  bool pipelining = false;
  void send(const char* name, int count, const char* const* values, const int* lengths, const int* formats);
  // Waits for everything sent; throws the first failure.
  void sync();
  // Throws PgError for a result that is not a success.
  PgResult check(PGresult* result);

 private:
  PGconn* conn_;
  bool in_pipeline_ = false;
};

class PgStatement final : public Statement {
 public:
  PgStatement(PgConnection& conn, std::string name, std::string text);
  void bind(int index, std::int64_t value) override { set(index, std::to_string(value), 0); }
  void bind(int index, const std::string& value) override { set(index, value, 0); }
  void bind_blob(int index, const void* data, std::size_t size) override {
    set(index, std::string(static_cast<const char*>(data), size), 1);
  }
  bool step() override;
  std::int64_t int64(int column) override;
  std::string text(int column) override;
  bool is_null(int column) override { return PQgetisnull(result_.get(), row_, column) != 0; }
  void reset() override { result_.reset(); }
  void clear() {
    result_.reset();
    values_.clear();
    formats_.clear();
  }
  // The connection was made anew: prepare again before the next run.
  void forget_prepared() { prepared_ = false; }

 private:
  void set(int index, std::string value, int format);
  PgConnection& conn_;
  std::string name_;
  std::string text_;
  bool prepared_ = false;
  // Writes without RETURNING (and notifications): nothing to read back.
  bool result_unread_ = false;
  std::vector<std::string> values_;
  std::vector<int> formats_;
  PgResult result_;
  int row_ = 0;
};

class PgDb final : public Db {
 public:
  // Connects, then creates or migrates the schema (one process at a time).
  explicit PgDb(std::string address);
  ~PgDb() override;

  Statement& stmt(const char* text) override;
  void exec(const std::string& sql) override;
  std::int64_t query_int(const std::string& sql) override;
  int schema_version() override;
  bool postgres() const override { return true; }
  void begin() override;
  void commit() override;
  void rollback() override;
  void savepoint() override;
  void release_savepoint() override;
  void rollback_to_savepoint() override;
  void reset_all() override;
  bool transient(const std::exception& e) const override;
  std::int64_t total_changes() override { return commits_; }
  bool start_feed(Feed feed) override;
  void sessions_ended(std::int64_t account_id, const std::string& kept_token_hash) override;
  void close() override;
  void apart(const std::function<void(Db&)>& work) override;
  void appended(std::int64_t bucket_id, std::int64_t seq, const std::string& record) override;

 protected:
  bool keeps_rows() const override { return false; }

 private:
  struct Appended {
    std::int64_t bucket_id;
    std::int64_t seq;
    std::string record;
  };
  void migrate();
  void notify_appended();
  void listen_loop();
  bool hear(PgConnection& conn);
  std::vector<std::string> records(PgConnection& conn, std::int64_t bucket, std::int64_t first, std::int64_t last,
                                   bool own);

  std::string address_;
  std::unique_ptr<PgConnection> conn_;
  std::map<const char*, std::unique_ptr<PgStatement>> cache_;
  int statements_ = 0;
  std::int64_t commits_ = 0;
  bool in_transaction_ = false;
  // Change records written by this transaction, and how many of them the
  // current job's savepoint began with.
  std::vector<Appended> appended_;
  std::size_t savepoint_mark_ = 0;
  // Tells notifications of this process's commits from others'.
  std::string origin_;

  // A second connection, made on first use, for transactions apart from
  // the store's.
  std::unique_ptr<PgDb> apart_;

  // The feed: its own connection listening on its own thread.
  Feed feed_;
  std::thread listener_;
  std::atomic<bool> stopping_{false};
  // Records of this process's commits, waiting for their notification so
  // that they need not be read back.
  std::mutex own_mutex_;
  std::map<std::pair<std::int64_t, std::int64_t>, std::string> own_;
};

}  // namespace quillet::server
