#include "store.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include <malloc.h>
#include <pthread.h>

#include <boost/asio/post.hpp>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include "usernames.h"

namespace quillet::server {

namespace {

// Each entry moves the schema from version i to i + 1. Never edit one that has
// shipped; add the next instead.
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  created INTEGER NOT NULL
);
CREATE TABLE tokens (
  hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX tokens_account ON tokens(account_id);
CREATE TABLE buckets (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  epoch TEXT NOT NULL,
  seq INTEGER NOT NULL DEFAULT 0,
  object_count INTEGER NOT NULL DEFAULT 0,
  UNIQUE (account_id, name)
);
CREATE TABLE objects (
  bucket_id INTEGER NOT NULL REFERENCES buckets(id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  version INTEGER NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0,
  data TEXT NOT NULL,
  UNIQUE (bucket_id, id)
);
CREATE TABLE versions (
  bucket_id INTEGER NOT NULL,
  id TEXT NOT NULL,
  version INTEGER NOT NULL,
  data TEXT NOT NULL,
  UNIQUE (bucket_id, id, version)
);
CREATE TABLE changes (
  bucket_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  record TEXT NOT NULL,
  UNIQUE (bucket_id, seq)
);
CREATE TABLE ccids (
  bucket_id INTEGER NOT NULL,
  ccid TEXT NOT NULL,
  PRIMARY KEY (bucket_id, ccid)
) WITHOUT ROWID;
CREATE TABLE published (
  key TEXT PRIMARY KEY,
  bucket_id INTEGER NOT NULL,
  id TEXT NOT NULL
) WITHOUT ROWID;
)sql",
    // 2: the current data lives only in `versions`, so a change writes it once.
    R"sql(
ALTER TABLE objects DROP COLUMN data;
)sql",
    // 3: names are looked up by the key look-alikes share. Not unique: older
    // accounts may already share one, and keep working by their exact name.
    R"sql(
ALTER TABLE accounts ADD COLUMN name_key TEXT NOT NULL DEFAULT '';
UPDATE accounts SET name_key = quillet_name_key(username);
CREATE INDEX accounts_name_key ON accounts(name_key);
)sql",
    // 4: the change log is kept within a byte budget per bucket.
    R"sql(
ALTER TABLE buckets ADD COLUMN log_bytes INTEGER NOT NULL DEFAULT 0;
UPDATE buckets SET log_bytes =
  (SELECT coalesce(sum(length(CAST(record AS BLOB))), 0) FROM changes WHERE changes.bucket_id = buckets.id);
)sql",
    // 5: the incarnations a bucket had before its current one, with the last
    // position each reached, so that their change versions stay usable.
    R"sql(
CREATE TABLE bucket_epochs (
  bucket_id INTEGER NOT NULL REFERENCES buckets(id) ON DELETE CASCADE,
  epoch TEXT NOT NULL,
  last_seq INTEGER NOT NULL,
  PRIMARY KEY (bucket_id, epoch)
) WITHOUT ROWID;
)sql",
};
constexpr int kMigrationCount = static_cast<int>(sizeof(kMigrations) / sizeof(kMigrations[0]));
static_assert(kMigrationCount == kSchemaVersion);

void name_key_function(sqlite3_context* context, int, sqlite3_value** values) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  auto key = usernames::key(text ? std::string_view(text, sqlite3_value_bytes(values[0])) : std::string_view());
  sqlite3_result_text(context, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

}  // namespace

const char* migration(int from_version) {
  return from_version >= 0 && from_version < kMigrationCount ? kMigrations[from_version] : nullptr;
}

Db::Db(const std::filesystem::path& file)
    // One thread at a time uses the connection (the store's, once it runs), so
    // SQLite need not lock it on every call.
    : sql_(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX) {
  sql_.exec("PRAGMA journal_mode=WAL");
  // FULL: a commit is on disk before the change it carries is acknowledged.
  sql_.exec("PRAGMA synchronous=FULL");
  sql_.exec("PRAGMA foreign_keys=ON");
  sql_.exec("PRAGMA busy_timeout=5000");
  // Savepoints (a batch run again job by job) keep their page copies off the disk.
  sql_.exec("PRAGMA temp_store=MEMORY");
  // Pages held here stay resident; the store hands unused ones back whenever
  // it falls idle, and the operating system caches the file as well.
  sql_.exec("PRAGMA cache_size=-8192");
  // The store's own checkpointer keeps the log short; this is only the
  // fallback should it fall behind.
  sql_.exec("PRAGMA wal_autocheckpoint=20000");
  sql_.createFunction("quillet_name_key", 1, true, nullptr, name_key_function);
  // A log that grew while checkpoints could not run is cut back afterwards.
  sql_.exec("PRAGMA journal_size_limit=33554432");
  migrate();
}

int Db::schema_version() { return sql_.execAndGet("PRAGMA user_version").getInt(); }

void Db::migrate() {
  int version = schema_version();
  if (version > kSchemaVersion) {
    throw std::runtime_error("the database was written by a newer server (schema " + std::to_string(version) +
                             ", this server knows " + std::to_string(kSchemaVersion) + ")");
  }
  for (; version < kSchemaVersion; ++version) {
    SQLite::Transaction tx(sql_);
    sql_.exec(kMigrations[version]);
    sql_.exec("PRAGMA user_version=" + std::to_string(version + 1));
    tx.commit();
    spdlog::info("database schema migrated to version {}", version + 1);
  }
}

void Db::reset_all() {
  for (auto& [text, statement] : cache_) statement->reset();
}

const BucketRow& Db::bucket(std::int64_t id) {
  auto found = buckets_.find(id);
  if (found != buckets_.end()) return found->second;
  auto& q = stmt("SELECT epoch, seq, log_bytes, object_count FROM buckets WHERE id = ?");
  q.bind(1, id);
  if (!q.executeStep()) throw std::runtime_error("bucket vanished");
  BucketRow row{q.getColumn(0).getString(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64(),
                q.getColumn(3).getInt64()};
  q.reset();
  return buckets_.emplace(id, std::move(row)).first->second;
}

void Db::save_bucket(std::int64_t id, BucketRow row) {
  if (holding_) unwritten_.push_back(id);
  else write_bucket(id, row);
  buckets_.insert_or_assign(id, std::move(row));
}

void Db::write_bucket(std::int64_t id, const BucketRow& row) {
  auto& q = stmt("UPDATE buckets SET epoch = ?, seq = ?, log_bytes = ?, object_count = ? WHERE id = ?");
  q.bind(1, row.epoch);
  q.bind(2, row.seq);
  q.bind(3, row.log_bytes);
  q.bind(4, row.object_count);
  q.bind(5, id);
  q.exec();
}

void Db::write_buckets() {
  std::sort(unwritten_.begin(), unwritten_.end());
  unwritten_.erase(std::unique(unwritten_.begin(), unwritten_.end()), unwritten_.end());
  for (auto id : unwritten_) write_bucket(id, buckets_.at(id));
  unwritten_.clear();
  // Every row is on disk now; a server with many buckets does not keep them all.
  constexpr std::size_t kHeldRows = 4096;
  if (buckets_.size() > kHeldRows) buckets_.clear();
}

void Db::forget_buckets() {
  buckets_.clear();
  unwritten_.clear();
}

SQLite::Statement& Db::stmt(const char* text) {
  auto& slot = cache_[text];
  if (!slot) {
    slot = std::make_unique<SQLite::Statement>(sql_, text);
  } else {
    slot->reset();
    slot->clearBindings();
  }
  return *slot;
}

Store::Store(const std::filesystem::path& file, boost::asio::io_context& ioc)
    : db_(std::make_unique<Db>(file)), ioc_(ioc) {
  db_->hold_buckets();
  thread_ = std::thread([this] { run(); });
  checkpointer_ = std::thread([this, file] { checkpoint_loop(file); });
  // Named so that profilers and the benchmark can tell them apart.
  pthread_setname_np(thread_.native_handle(), "quillet-store");
  pthread_setname_np(checkpointer_.native_handle(), "quillet-ckpt");
}

void Store::checkpoint_loop(std::filesystem::path file) {
  std::optional<SQLite::Database> conn;
  bool failing = false;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    checkpoint_wake_.wait_for(lock, std::chrono::milliseconds(200));
    if (stopping_) break;
    lock.unlock();
    // A failure (a full disk, most likely) is retried on the next round, so
    // that checkpoints carry on once space is back.
    try {
      if (!conn) {
        conn.emplace(file.string(), SQLite::OPEN_READWRITE);
        conn->exec("PRAGMA busy_timeout=5000");
      }
      conn->exec("PRAGMA wal_checkpoint(PASSIVE)");
      if (failing) spdlog::info("background checkpoints work again");
      failing = false;
    } catch (const std::exception& e) {
      if (!failing) spdlog::error("background checkpoint failed, retrying until it works: {}", e.what());
      failing = true;
      conn.reset();
    }
    lock.lock();
  }
}

void Store::note_failure(const std::string& what) {
  if (failures_++ == 0) {
    spdlog::error("writing to the database failed: {} (a full disk?). Changes are refused until a write "
                  "succeeds; further failures are not logged.",
                  what);
  }
}

void Store::note_written() {
  if (failures_ == 0) return;
  spdlog::info("writing to the database works again ({} store jobs failed meanwhile)", failures_);
  failures_ = 0;
}

Store::~Store() { stop(); }

void Store::submit(Job job, After failed) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(job), std::move(failed)});
  }
  wake_.notify_one();
}

void Store::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_one();
  checkpoint_wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  if (checkpointer_.joinable()) checkpointer_.join();
  // Everything is committed; fold the log into the database file.
  try {
    db_->sql().exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const std::exception& e) {
    spdlog::warn("final checkpoint failed: {}", e.what());
  }
}

// Quick: no savepoints, and a failing job rolls the whole batch back, to be
// run again carefully, each job in a savepoint of its own so that only the
// failing one is undone. Failures are rare; savepoints on every job are not.
Store::Ran Store::run_batch(std::deque<Item>& batch, bool careful, std::vector<After>& afters,
                            std::vector<After>& failures) {
  auto& sql = db_->sql();
  afters.clear();
  failures.clear();
  try {
    sql.exec("BEGIN IMMEDIATE");
    for (auto& item : batch) {
      if (careful) db_->stmt("SAVEPOINT job").exec();
      try {
        After after = item.job(*db_);
        if (careful) {
          db_->write_buckets();
          db_->stmt("RELEASE job").exec();
        }
        if (after) afters.push_back(std::move(after));
        if (item.failed) failures.push_back(item.failed);
      } catch (const std::exception& e) {
        db_->reset_all();
        db_->forget_buckets();
        if (!careful) {
          try {
            sql.exec("ROLLBACK");
          } catch (const std::exception&) {
            // Already rolled back by SQLite itself (a full disk, say).
          }
          return Ran::retry_carefully;
        }
        note_failure(e.what());
        sql.exec("ROLLBACK TO job");
        sql.exec("RELEASE job");
        if (item.failed) boost::asio::post(ioc_, item.failed);
      }
    }
    db_->write_buckets();
    db_->reset_all();
    sql.exec("COMMIT");
    return Ran::committed;
  } catch (const std::exception& e) {
    note_failure(e.what());
    db_->reset_all();
    db_->forget_buckets();
    try {
      sql.exec("ROLLBACK");
    } catch (const std::exception&) {
    }
    return Ran::failed;
  }
}

void Store::run() {
  // Bounded so that one transaction never holds back acknowledgements for long.
  constexpr std::size_t kMaxBatch = 2048;
  // Once the store has been idle this long after work, memory freed by the
  // burst goes back to the system.
  constexpr auto kIdleTrim = std::chrono::seconds(1);
  std::deque<Item> batch;
  std::vector<After> afters;
  std::vector<After> failures;
  bool worked = false;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      auto ready = [&] { return stopping_ || !queue_.empty(); };
      if (worked && !wake_.wait_for(lock, kIdleTrim, ready)) {
        lock.unlock();
        sqlite3_db_release_memory(db_->sql().getHandle());
        malloc_trim(0);
        worked = false;
        lock.lock();
      }
      wake_.wait(lock, ready);
      if (queue_.empty()) return;  // stopping, and everything has been run
      while (!queue_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    worked = true;
    auto& sql = db_->sql();
    auto began = std::chrono::steady_clock::now();
    auto writes_before = sql.getTotalChanges();
    auto ran = run_batch(batch, false, afters, failures);
    if (ran == Ran::retry_carefully) ran = run_batch(batch, true, afters, failures);
    if (ran == Ran::committed) {
      if (sql.getTotalChanges() != writes_before) note_written();
      spdlog::debug("batch of {} jobs: {} us", batch.size(),
                    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count());
      for (auto& after : afters) boost::asio::post(ioc_, std::move(after));
    } else {
      for (auto& failed : failures) boost::asio::post(ioc_, std::move(failed));
    }
    batch.clear();
  }
}

}  // namespace quillet::server
