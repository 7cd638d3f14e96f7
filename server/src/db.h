// What the server's data code sees of a database, whichever engine holds it.
//
// Statements are written once in SQL both engines read (`?` placeholders,
// ON CONFLICT, RETURNING); the few that differ ask `postgres()`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillet::server {

inline constexpr int kSchemaVersion = 8;

// A prepared statement. step() runs it on the first call and moves to the
// next row on each further one; columns count from 0, bindings from 1.
class Statement {
 public:
  virtual ~Statement() = default;
  virtual void bind(int index, std::int64_t value) = 0;
  virtual void bind(int index, const std::string& value) = 0;
  // For large texts: the value must stay as it is until reset().
  virtual void bind_no_copy(int index, const std::string& value) { bind(index, value); }
  virtual void bind_blob(int index, const void* data, std::size_t size) = 0;
  virtual bool step() = 0;
  virtual std::int64_t int64(int column) = 0;
  virtual std::string text(int column) = 0;
  virtual bool is_null(int column) = 0;
  // Ends the run; bindings stay.
  virtual void reset() = 0;
  void exec() {
    while (step()) {
    }
    reset();
  }
};

// Binds `args` to the statement's placeholders in order (integers and texts).
template <class... Args>
Statement& bind_all(Statement& q, const Args&... args) {
  int index = 0;
  (q.bind(++index, args), ...);
  return q;
}

// The bucket fields every change moves. Held in memory by the Db so that a
// change costs no statement for them.
struct BucketRow {
  std::string epoch;
  std::int64_t seq = 0;
  std::int64_t log_bytes = 0;
  std::int64_t object_count = 0;
};

// An object's newest state, held in memory so that a change to an object
// edited a moment ago neither reads nor parses it again.
struct HeldObject {
  std::int64_t version = 0;
  bool deleted = false;
  std::size_t size = 0;  // bytes of its stored text
  std::shared_ptr<const nlohmann::json> data;  // parsed; none once removed
};

// Bucket incarnations this process may go on writing under (see buckets.cpp).
// Shared with the thread that hears other processes' changes.
class Epochs {
 public:
  bool contains(const std::string& epoch) const {
    std::lock_guard lock(mutex_);
    return set_.count(epoch) != 0;
  }
  void add(std::string epoch) {
    std::lock_guard lock(mutex_);
    set_.insert(std::move(epoch));
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> set_;
};

// What the store hears of commits, this process's and others'.
struct Feed {
  // Change records committed to a bucket, for every subscriber of it.
  std::function<void(std::int64_t bucket_id, std::vector<std::string> records)> deliver;
  // Another process revoked the account's tokens: sockets signed in to it
  // close, but those opened with the token whose hash this is (hex).
  std::function<void(std::int64_t account_id, std::string kept_token_hash)> end_sessions;
};

class Db {
 public:
  virtual ~Db() = default;

  // A prepared statement for this text, reset and with no bindings. Cached by
  // the text's address: pass literals.
  virtual Statement& stmt(const char* text) = 0;
  // One-off statements without results (schema, tests).
  virtual void exec(const std::string& sql) = 0;
  // The first column of the first row of a one-off query.
  virtual std::int64_t query_int(const std::string& sql) = 0;
  virtual int schema_version() = 0;
  virtual bool postgres() const { return false; }

  // Transactions, as the store runs them.
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  virtual void savepoint() = 0;
  virtual void release_savepoint() = 0;
  virtual void rollback_to_savepoint() = 0;
  // Ends every statement still running, so that the transaction can commit.
  virtual void reset_all() = 0;
  // A failure worth running the whole batch again for (a deadlock between
  // processes, say) rather than failing its jobs.
  virtual bool transient(const std::exception&) const { return false; }
  // Rows changed since the connection opened.
  virtual std::int64_t total_changes() = 0;
  // The store has nothing to do: give back what can be given back.
  virtual void idle() {}
  // Starts telling `feed` of every committed change, this process's and
  // others'. False: the engine cannot; whoever commits a change delivers it.
  virtual bool start_feed(Feed) { return false; }
  // The account's tokens were revoked in this transaction: once it commits,
  // other processes end its sessions (see Feed).
  virtual void sessions_ended(std::int64_t account_id, const std::string& kept_token_hash) {
    (void)account_id, (void)kept_token_hash;
  }
  // Finishes background work; the connection stays usable.
  virtual void close() {}
  // Runs `work` in a short transaction of its own, committed before this
  // returns, for rows that other processes wait on: their locks are not held
  // until the store's transaction ends. With one writer there is nobody to
  // wait, and `work` runs within the current transaction.
  virtual void apart(const std::function<void(Db&)>& work) { work(*this); }

  // Bucket incarnations begun or adopted by this process.
  bool began_epoch(const std::string& epoch) const { return epochs_->contains(epoch); }
  void begin_epoch(std::string epoch) { epochs_->add(std::move(epoch)); }

  // The bucket's row as this transaction sees it; throws when there is none.
  // On an engine other processes share, the row stays locked until the
  // transaction ends, so that change versions are handed out in turn.
  const BucketRow& bucket(std::int64_t id);
  // The row for reading only: this transaction's own if it holds one, else
  // as last committed, without taking the row's turn from writers.
  BucketRow read_bucket(std::int64_t id);
  // Writes the row at once, or, while rows are held, when the transaction
  // ends. `appended`: only records appended to the bucket's log moved it on.
  // Where rows are kept, such a row may be written only every so often: the
  // stored row and the records after its position give the same row back.
  void save_bucket(std::int64_t id, BucketRow row, bool appended = false);
  // Held rows are written by write_buckets, which the store calls before
  // each commit, and must be forgotten whenever a transaction rolls back.
  void hold_buckets() { holding_ = true; }
  void write_buckets();
  // Also forgets the held objects.
  void forget_buckets();
  // Objects as this transaction last wrote them, or as it or an earlier one
  // read them, on engines that keep rows. Every write of an object passes
  // through hold_object, and a rollback forgets them all (forget_buckets), so
  // what is held never runs ahead of the database.
  const HeldObject* held_object(std::int64_t bucket_id, const std::string& id) const;
  void hold_object(std::int64_t bucket_id, const std::string& id, HeldObject object);
  void forget_objects();
  // A change record was written at this position (the feed hands it on).
  virtual void appended(std::int64_t bucket_id, std::int64_t seq, const std::string& record) {
    (void)bucket_id, (void)seq, (void)record;
  }

 protected:
  // Whether rows read in one transaction may be kept for the next (only
  // when no other process writes them).
  virtual bool keeps_rows() const = 0;
  // Called by the engine whenever a transaction ends, and with false
  // whenever it or part of it rolls back.
  void transaction_ended(bool committed) {
    if (!committed || !keeps_rows()) forget_buckets();
  }
  std::shared_ptr<Epochs> epochs_ = std::make_shared<Epochs>();

 private:
  struct HeldBucket {
    BucketRow row;
    std::int64_t stored_seq = 0;  // the position the stored row names
  };
  void write_bucket(std::int64_t id, HeldBucket& held);
  std::unordered_map<std::int64_t, HeldBucket> buckets_;
  std::vector<std::int64_t> unwritten_;
  bool holding_ = false;
  std::unordered_map<std::int64_t, std::unordered_map<std::string, HeldObject>> objects_;
  std::size_t held_count_ = 0;
  std::size_t held_bytes_ = 0;
};

// The cached statement for `sql` with `args` bound, ready to step.
template <class... Args>
Statement& query(Db& db, const char* sql, const Args&... args) {
  return bind_all(db.stmt(sql), args...);
}
// Runs a statement that returns no rows.
template <class... Args>
void exec(Db& db, const char* sql, const Args&... args) {
  query(db, sql, args...).exec();
}
// Whether the query returns a row.
template <class... Args>
bool has_row(Db& db, const char* sql, const Args&... args) {
  auto& q = query(db, sql, args...);
  bool found = q.step();
  q.reset();
  return found;
}

// "postgresql://…" (or "postgres://…") opens PostgreSQL; anything else, an
// empty text or "sqlite" included, the SQLite file in the data directory.
std::unique_ptr<Db> open_database(const std::string& database, const std::string& data_dir);
bool is_postgres_address(const std::string& database);

}  // namespace quillet::server
