// The database and the one thread that touches it.
//
// Every read and write runs as a job on the store thread. Jobs queued while a
// commit is under way are run together in the next transaction (group commit),
// so a burst of changes costs one fsync instead of one each. A job returns the
// work to do once its transaction has committed (acknowledgements, replies);
// that work is posted to the network io_context, never run before the commit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <boost/asio/io_context.hpp>

namespace quillet::server {

inline constexpr int kSchemaVersion = 5;

// The SQL that moves the schema from version i to i + 1 (index i).
const char* migration(int from_version);

// The bucket fields every change moves. Held in memory by the Db so that a
// change costs no statement for them.
struct BucketRow {
  std::string epoch;
  std::int64_t seq = 0;
  std::int64_t log_bytes = 0;
  std::int64_t object_count = 0;
};

// The connection plus a cache of prepared statements.
class Db {
 public:
  explicit Db(const std::filesystem::path& file);
  SQLite::Database& sql() { return sql_; }
  // A prepared statement for this text, reset and with no bindings.
  SQLite::Statement& stmt(const char* text);
  // Schema version stored in the file (PRAGMA user_version).
  int schema_version();
  // Ends every statement still stepping, so that the transaction can commit.
  void reset_all();

  // Bucket incarnations begun by this process (see buckets.cpp).
  bool began_epoch(const std::string& epoch) const { return own_epochs_.count(epoch) != 0; }
  void begin_epoch(std::string epoch) { own_epochs_.insert(std::move(epoch)); }

  // The bucket's row as this transaction sees it; throws when there is none.
  const BucketRow& bucket(std::int64_t id);
  // Writes the row at once, or, while rows are held, when the transaction ends.
  void save_bucket(std::int64_t id, BucketRow row);
  // Held rows are written by write_buckets, which the store calls before
  // each commit, and must be forgotten whenever a transaction rolls back.
  void hold_buckets() { holding_ = true; }
  void write_buckets();
  void forget_buckets();

 private:
  void migrate();
  void write_bucket(std::int64_t id, const BucketRow& row);
  SQLite::Database sql_;
  std::map<const char*, std::unique_ptr<SQLite::Statement>> cache_;
  std::unordered_set<std::string> own_epochs_;
  std::unordered_map<std::int64_t, BucketRow> buckets_;
  std::vector<std::int64_t> unwritten_;
  bool holding_ = false;
};

class Store {
 public:
  using After = std::function<void()>;
  using Job = std::function<After(Db&)>;

  // Opens (creating or migrating) the database; throws when it cannot.
  Store(const std::filesystem::path& file, boost::asio::io_context& ioc);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Thread-safe. `failed` runs on the io_context when the job threw or its
  // transaction could not be committed. A job may run twice (its batch is run
  // again when another job in it fails), so it must not consume what it holds.
  void submit(Job job, After failed = {});

  // Runs every job already queued, commits, and ends the thread.
  void stop();

 private:
  struct Item {
    Job job;
    After failed;
  };
  enum class Ran { committed, retry_carefully, failed };
  Ran run_batch(std::deque<Item>& batch, bool careful, std::vector<After>& afters, std::vector<After>& failures);
  void run();
  void checkpoint_loop(std::filesystem::path file);
  // Failures to write are logged once, and their end once (store thread).
  void note_failure(const std::string& what);
  void note_written();

  std::unique_ptr<Db> db_;
  boost::asio::io_context& ioc_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  std::thread thread_;
  // Copies committed pages from the log into the database file on a thread
  // of its own, so that commits do not stall for it.
  std::thread checkpointer_;
  std::condition_variable checkpoint_wake_;
  std::size_t failures_ = 0;
};

}  // namespace quillet::server
