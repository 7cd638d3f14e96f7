/*
 * Keeps bucket rows and recent objects in memory for the store's transactions and picks the
 * engine. `bucket` loads a row once per transaction, locking it on PostgreSQL; where rows are
 * kept, it adds the records logged past the stored position. `save_bucket` updates the held row
 * and writes it at once or queues it for `write_buckets`, which the store runs before committing;
 * `forget_buckets` drops everything after a rollback. Held objects form a size-bounded cache that
 * is cleared whole when it grows too large.
 */
#include "db.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "pg_db.h"
#include "sqlite_db.h"

namespace quillet::server {

const BucketRow& Db::bucket(std::int64_t id) {
  auto found = buckets_.find(id);
  if (found != buckets_.end()) return found->second.row;
  // Other processes may write this row, so on PostgreSQL FOR UPDATE makes their change versions
  // wait their turn until this transaction ends.
  if (!keeps_rows()) {
    auto& q = postgres() ? stmt("SELECT epoch, seq, log_bytes, object_count FROM buckets WHERE id = ? FOR UPDATE")
                         : stmt("SELECT epoch, seq, log_bytes, object_count FROM buckets WHERE id = ?");
    q.bind(1, id);
    if (!q.step()) throw std::runtime_error("bucket vanished");
    HeldBucket held{{q.text(0), q.int64(1), q.int64(2), q.int64(3)}, q.int64(1)};
    q.reset();
    return buckets_.emplace(id, std::move(held)).first->second.row;
  }
  // The stored row may lag behind the log (see save_bucket).
  auto& q = stmt(
      "SELECT b.epoch, b.seq, b.log_bytes, b.object_count, max(c.seq), sum(length(CAST(c.record AS BLOB))) "
      "FROM buckets b LEFT JOIN changes c ON c.bucket_id = b.id AND c.seq > b.seq WHERE b.id = ? GROUP BY b.id");
  q.bind(1, id);
  if (!q.step()) throw std::runtime_error("bucket vanished");
  HeldBucket held{{q.text(0), q.int64(1), q.int64(2), q.int64(3)}, q.int64(1)};
  // max(seq) is null when nothing follows the stored position. Stored seq 10 and log_bytes 500
  // with records 11 and 12 of 40 and 60 bytes give seq 12 and log_bytes 600, while stored_seq
  // stays 10.
  if (!q.is_null(4)) {
    held.row.seq = q.int64(4);
    held.row.log_bytes += q.int64(5);
  }
  q.reset();
  return buckets_.emplace(id, std::move(held)).first->second.row;
}

BucketRow Db::read_bucket(std::int64_t id) {
  // Where rows are kept, no other process writes them, so reading the held row takes no turn from
  // anyone.
  if (keeps_rows()) return bucket(id);
  // Not kept: a writer later in this transaction must still take the row's turn.
  if (auto found = buckets_.find(id); found != buckets_.end()) return found->second.row;
  auto& q = stmt("SELECT epoch, seq, log_bytes, object_count FROM buckets WHERE id = ?");
  q.bind(1, id);
  if (!q.step()) throw std::runtime_error("bucket vanished");
  // Returned by value and not held, so a later bucket() still runs the locking select.
  BucketRow row{q.text(0), q.int64(1), q.int64(2), q.int64(3)};
  q.reset();
  return row;
}

void Db::save_bucket(std::int64_t id, BucketRow row, bool appended) {
  // Bounds the records read back when the row is next loaded.
  constexpr std::int64_t kMaxLag = 64;
  auto found = buckets_.find(id);
  // A lagging row is not queued, since loading it again rebuilds it from the log. With stored_seq
  // 10, seq 73 still lags (63 < 64); seq 74 is queued.
  bool lags = appended && keeps_rows() && holding_ && found != buckets_.end() &&
              found->second.row.epoch == row.epoch && row.seq - found->second.stored_seq < kMaxLag;
  // A row never held before gets stored_seq -1 until it is written.
  if (found == buckets_.end()) found = buckets_.emplace(id, HeldBucket{{}, -1}).first;
  found->second.row = std::move(row);
  if (!holding_) write_bucket(id, found->second);
  else if (!lags) unwritten_.push_back(id);
}

void Db::write_bucket(std::int64_t id, HeldBucket& held) {
  auto& q = stmt("UPDATE buckets SET epoch = ?, seq = ?, log_bytes = ?, object_count = ? WHERE id = ?");
  q.bind(1, held.row.epoch);
  q.bind(2, held.row.seq);
  q.bind(3, held.row.log_bytes);
  q.bind(4, held.row.object_count);
  q.bind(5, id);
  q.exec();
  held.stored_seq = held.row.seq;
}

void Db::write_buckets() {
  // An id queued by several saves is written once, in id order.
  std::sort(unwritten_.begin(), unwritten_.end());
  unwritten_.erase(std::unique(unwritten_.begin(), unwritten_.end()), unwritten_.end());
  for (auto id : unwritten_) write_bucket(id, buckets_.at(id));
  unwritten_.clear();
  // Every row is on disk now (or follows from the log); a server with many
  // buckets does not keep them all.
  constexpr std::size_t kHeldRows = 4096;
  if (buckets_.size() > kHeldRows) buckets_.clear();
}

void Db::forget_buckets() {
  // Queued ids go too, so a rolled-back row is never written.
  buckets_.clear();
  unwritten_.clear();
  forget_objects();
}

const HeldObject* Db::held_object(std::int64_t bucket_id, const std::string& id) const {
  auto bucket = objects_.find(bucket_id);
  if (bucket == objects_.end()) return nullptr;
  auto found = bucket->second.find(id);
  return found == bucket->second.end() ? nullptr : &found->second;
}

void Db::hold_object(std::int64_t bucket_id, const std::string& id, HeldObject object) {
  // Where rows are not kept nothing is held, and held_object always finds nothing.
  if (!keeps_rows()) return;
  // Bounded: past either bound everything held goes, and the hot objects
  // come back with their next changes.
  constexpr std::size_t kHeldObjects = 8192;
  constexpr std::size_t kHeldBytes = 8u << 20;
  auto& slot = objects_[bucket_id][id];
  // The old size is swapped for the new one: a 100-byte object replaced by a 150-byte one adds 50
  // to the total.
  held_bytes_ -= slot.size;
  if (slot.version == 0) ++held_count_;
  held_bytes_ += object.size;
  slot = std::move(object);
  if (held_count_ > kHeldObjects || held_bytes_ > kHeldBytes) forget_objects();
}

void Db::forget_objects() {
  objects_.clear();
  held_count_ = 0;
  held_bytes_ = 0;
}

bool is_postgres_address(const std::string& database) {
  // rfind with position 0 only matches at the start, so this is a prefix test.
  return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Db> open_database(const std::string& database, const std::string& data_dir) {
  if (is_postgres_address(database)) return std::make_unique<PgDb>(database);
  // Any other text is not used further; the file's name and place are fixed.
  return std::make_unique<SqliteDb>(std::filesystem::path(data_dir) / "quillet.db");
}

}  // namespace quillet::server
