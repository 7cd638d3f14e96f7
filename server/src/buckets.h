// The data of one account's bucket: objects, their kept versions, the change
// sequence, and what a change does to them. Runs on the store thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store.h"

namespace quillet::server::buckets {

// Versions kept per object, counted back from the newest.
inline constexpr std::int64_t kKeptVersions = 200;
inline constexpr std::size_t kMaxIdLength = 256;
inline constexpr int kMaxIndexPage = 100;
inline constexpr std::size_t kMaxChangesPerMessage = 100;
// An index page or catch-up message stops growing past this many bytes (it
// still holds at least one entry, however large).
inline constexpr std::size_t kMaxPartBytes = 1u << 20;
// The app opens three buckets; the cap only keeps inits from making names
// without end.
inline constexpr std::int64_t kMaxBucketsPerAccount = 32;

struct Limits {
  std::size_t max_message_size = 64u << 20;
  std::size_t max_object_size = 16u << 20;
  std::int64_t max_objects = 100000;
  // Change records kept per bucket, in bytes; a change version older than
  // what is kept is unknown, and its client indexes the bucket again.
  std::int64_t max_change_log_bytes = 64 << 20;
};

// Finds or creates the bucket; returns its id, or nothing when the account
// already has as many buckets as it may.
std::optional<std::int64_t> open(Db& db, std::int64_t account_id, const std::string& name);

// The bucket's change version now.
std::string current_cv(Db& db, std::int64_t bucket_id);

// Payload of an "i" reply for the request text after "i:" ("1:<mark>::<limit>").
// A request or mark this bucket cannot follow is answered with the first page.
std::string index_page(Db& db, std::int64_t bucket_id, const std::string& request);

// One part of the answer to "cv:<cv>": a JSON array of at most 100 changes
// (and about kMaxPartBytes), oldest first, or an empty text when nothing is
// left. `more_after` names the sequence number to continue from.
struct CatchUp {
  std::string message;
  std::optional<std::int64_t> more_after;
};
// Empty optional: the change version is unknown (or older than the log keeps).
std::optional<CatchUp> changes_since(Db& db, std::int64_t bucket_id, const std::string& cv);
// Empty optional: the log no longer holds the records right after `seq`.
std::optional<CatchUp> changes_after(Db& db, std::int64_t bucket_id, std::int64_t seq);

// Payload of the "e" reply to "e:<request>".
std::string version_reply(Db& db, std::int64_t bucket_id, const std::string& request);

struct ChangeOutcome {
  // Change records to send to every channel of the bucket, oldest first.
  std::vector<std::string> broadcast;
  // A rejection for the sender alone (a change record with `error`).
  std::string rejection;
};

// A change is taken in three steps so that the costly middle one (diffing,
// rebasing, applying large texts) can run away from the store thread:
// begin_change reads what the change needs, compute_change works on data
// alone, finish_change writes the result if the object has not moved since.
struct ChangeWork {
  std::int64_t account_id = 0;
  std::int64_t bucket_id = 0;
  std::string bucket_name;
  // The caller's, which must outlive the work: a change is read, not copied.
  const nlohmann::json* change = nullptr;
  std::size_t message_size = 0;
  Limits limits;
  bool exists = false;  // stored, live or removed
  bool live = false;
  std::int64_t version = 0;
  // The live object's data, parsed (shared with what the Db holds), and
  // the size of its text.
  std::shared_ptr<const nlohmann::json> current;
  std::size_t current_size = 0;
  std::optional<std::string> base;   // data at the change's source version
  // The kept versions between the source version and the current one, oldest
  // first, to rebase over one at a time; none when they are not all at hand.
  std::optional<std::vector<std::string>> steps;
  // Needs a diff of two versions (not only an apply).
  bool rebases() const;
  // Bytes of data the middle step works through.
  std::size_t weight() const;
};
struct Begun {
  std::optional<ChangeOutcome> done;  // answered already (a rejection)
  std::optional<ChangeWork> work;
};
// When a change's ccid is looked up: first, or only should the change be
// rejected, since the finish_change that follows in the same job claims the
// ccid anyway (a duplicate is refused there), which saves a look-up per change.
enum class CcidCheck { first, at_finish };
Begun begin_change(Db& db, std::int64_t account_id, std::int64_t bucket_id, const std::string& bucket_name,
                   const nlohmann::json& change, std::size_t message_size, const Limits& limits,
                   CcidCheck check = CcidCheck::first);

struct Computed {
  int error = 0;  // a rejection code, or 0
  std::string text;           // the object's next data
  // The diff every copy at the old version applies; none: the change's own.
  std::optional<nlohmann::json> diff;
  bool publish = false;       // needs a public key
  nlohmann::json next;        // parsed next data
};
Computed compute_change(const ChangeWork& work);

// Empty when the object changed after begin_change: begin again. When
// begin_change ran in the same store job nothing can have moved, and the
// checks are skipped.
enum class BegunIn { earlier, this_job };
std::optional<ChangeOutcome> finish_change(Db& db, const ChangeWork& work, Computed computed,
                                           BegunIn begun = BegunIn::earlier);

// The three steps at once, for callers already on the store thread.
ChangeOutcome apply_change(Db& db, std::int64_t account_id, std::int64_t bucket_id, const std::string& bucket_name,
                           const nlohmann::json& change, std::size_t message_size, const Limits& limits);

// The rejection for a "c" payload that is not even JSON.
std::string malformed_rejection();
// A rejection of this change with this code (503: it could not be stored).
std::string rejection_for(const nlohmann::json& change, int code);

// Number of change records the bucket keeps, and their bytes (for tests).
struct LogSize {
  std::int64_t records = 0;
  std::int64_t bytes = 0;
};
LogSize change_log_size(Db& db, std::int64_t bucket_id);

// The note behind a public key, when it is still published.
struct PublishedNote {
  nlohmann::json data;
};
std::optional<PublishedNote> find_published(Db& db, const std::string& key);

}  // namespace quillet::server::buckets
