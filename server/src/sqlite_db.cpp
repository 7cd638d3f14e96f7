#include "sqlite_db.h"

#include <chrono>
#include <optional>

#include <pthread.h>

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
    // 6: log-in failures and the addresses each name signed in from, kept
    // where every server process sees them. Times in milliseconds.
    R"sql(
CREATE TABLE login_failures (
  kind TEXT NOT NULL,
  key TEXT NOT NULL,
  failures INTEGER NOT NULL,
  last INTEGER NOT NULL,
  PRIMARY KEY (kind, key)
) WITHOUT ROWID;
CREATE INDEX login_failures_last ON login_failures(last);
CREATE TABLE login_known (
  name TEXT NOT NULL,
  address TEXT NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (name, address)
) WITHOUT ROWID;
CREATE INDEX login_known_at ON login_known(at);
)sql",
    // 7: a bucket's row is written only every so often while its log grows,
    // its position and log size read back from the records after it. Nothing
    // moves; the number keeps servers that trust the row as stored away.
    "SELECT 1",
    // 8: an object's current version is its newest kept one, so a change to
    // it writes no object row; the row only says whether it was removed. Keyed
    // by its primary key alone: no second B-tree to search or write.
    R"sql(
CREATE TABLE objects_by_key (
  bucket_id INTEGER NOT NULL REFERENCES buckets(id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (bucket_id, id)
) WITHOUT ROWID;
INSERT INTO objects_by_key SELECT bucket_id, id, deleted FROM objects;
DROP TABLE objects;
ALTER TABLE objects_by_key RENAME TO objects;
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

SqliteStatement::SqliteStatement(sqlite3* db, const char* text) : db_(db) {
  // Kept for the connection's life: SQLite places it where one-off statements do not go.
  check(sqlite3_prepare_v3(db, text, -1, SQLITE_PREPARE_PERSISTENT, &q_, nullptr));
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(q_); }

void SqliteStatement::check(int rc) {
  if (rc != SQLITE_OK) throw SQLite::Exception(db_, rc);
}

void SqliteStatement::bind(int index, std::int64_t value) { check(sqlite3_bind_int64(q_, index, value)); }
void SqliteStatement::bind(int index, const std::string& value) {
  check(sqlite3_bind_text(q_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
}
void SqliteStatement::bind_no_copy(int index, const std::string& value) {
  check(sqlite3_bind_text(q_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC));
}
void SqliteStatement::bind_blob(int index, const void* data, std::size_t size) {
  check(sqlite3_bind_blob(q_, index, data, static_cast<int>(size), SQLITE_TRANSIENT));
}

bool SqliteStatement::step() {
  if (done_) return false;
  int rc = sqlite3_step(q_);
  if (rc == SQLITE_ROW) return true;
  done_ = true;
  if (rc != SQLITE_DONE) throw SQLite::Exception(db_, rc);
  return false;
}

std::int64_t SqliteStatement::int64(int column) { return sqlite3_column_int64(q_, column); }
std::string SqliteStatement::text(int column) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(q_, column));
  return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(q_, column))) : std::string();
}
bool SqliteStatement::is_null(int column) { return sqlite3_column_type(q_, column) == SQLITE_NULL; }

void SqliteStatement::reset() {
  sqlite3_reset(q_);
  done_ = false;
}

void SqliteStatement::clear() {
  reset();
  sqlite3_clear_bindings(q_);
}

SqliteDb::SqliteDb(const std::filesystem::path& file)
    // One thread at a time uses the connection (the store's, once it runs), so
    // SQLite need not lock it on every call.
    : file_(file), sql_(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX) {
  // New files only (a file in WAL mode keeps its size): a commit writes each
  // changed page to the log with two system calls, and the changes of a batch
  // fall on fewer, larger pages. First, before the file is made.
  sql_.exec("PRAGMA page_size=8192");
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
  checkpointer_ = std::thread([this] { checkpoint_loop(); });
  pthread_setname_np(checkpointer_.native_handle(), "quillet-ckpt");
}

int SqliteDb::schema_version() { return sql_.execAndGet("PRAGMA user_version").getInt(); }

void SqliteDb::migrate() {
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

SqliteDb::~SqliteDb() { close(); }

void SqliteDb::checkpoint_loop() {
  std::optional<SQLite::Database> conn;
  bool failing = false;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, std::chrono::milliseconds(200));
    if (stopping_) break;
    lock.unlock();
    // A failure (a full disk, most likely) is retried on the next round, so
    // that checkpoints carry on once space is back.
    try {
      if (!conn) {
        conn.emplace(file_.string(), SQLite::OPEN_READWRITE);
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

void SqliteDb::close() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_one();
  if (checkpointer_.joinable()) checkpointer_.join();
  // Everything is committed; fold the log into the database file.
  try {
    sql_.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const std::exception& e) {
    spdlog::warn("final checkpoint failed: {}", e.what());
  }
}

Statement& SqliteDb::stmt(const char* text) {
  auto& slot = cache_[text];
  if (!slot) slot = std::make_unique<SqliteStatement>(sql_.getHandle(), text);
  else slot->clear();
  return *slot;
}

void SqliteDb::reset_all() {
  for (auto& [text, statement] : cache_) statement->reset();
}

void SqliteDb::begin() { stmt("BEGIN IMMEDIATE").exec(); }
void SqliteDb::commit() {
  stmt("COMMIT").exec();
  transaction_ended(true);
}
void SqliteDb::rollback() {
  try {
    sql_.exec("ROLLBACK");
  } catch (const std::exception&) {
    // Already rolled back by SQLite itself (a full disk, say).
  }
  transaction_ended(false);
}
void SqliteDb::savepoint() { stmt("SAVEPOINT job").exec(); }
void SqliteDb::release_savepoint() { stmt("RELEASE job").exec(); }
void SqliteDb::rollback_to_savepoint() {
  sql_.exec("ROLLBACK TO job");
  sql_.exec("RELEASE job");
  transaction_ended(false);
}

void SqliteDb::idle() { sqlite3_db_release_memory(sql_.getHandle()); }

}  // namespace quillet::server
