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

struct Limits {
  std::size_t max_message_size = 64u << 20;
  std::size_t max_object_size = 16u << 20;
  std::int64_t max_objects = 100000;
};

// Finds or creates the bucket; returns its id.
std::int64_t open(Db& db, std::int64_t account_id, const std::string& name);

// The bucket's change version now.
std::string current_cv(Db& db, std::int64_t bucket_id);

// Payload of an "i" reply for the request text after "i:" ("1:<mark>::<limit>").
// Empty when the request cannot be read.
std::optional<std::string> index_page(Db& db, std::int64_t bucket_id, const std::string& request);

// Payloads of the "c" replies to "cv:<cv>", each a JSON array of at most 100
// changes, oldest first. A client far behind is answered in parts so that the
// whole backlog is never held in memory: `more_after` then names the sequence
// number to continue from with changes_after().
inline constexpr std::size_t kMaxCatchUpChanges = 5000;
struct CatchUp {
  std::vector<std::string> messages;
  std::optional<std::int64_t> more_after;
};
// Empty optional: the change version is unknown.
std::optional<CatchUp> changes_since(Db& db, std::int64_t bucket_id, const std::string& cv);
CatchUp changes_after(Db& db, std::int64_t bucket_id, std::int64_t seq);

// Payload of the "e" reply to "e:<request>".
std::string version_reply(Db& db, std::int64_t bucket_id, const std::string& request);

struct ChangeOutcome {
  // Change records to send to every channel of the bucket, oldest first.
  std::vector<std::string> broadcast;
  // A rejection for the sender alone (a change record with `error`).
  std::string rejection;
};

ChangeOutcome apply_change(Db& db, std::int64_t account_id, std::int64_t bucket_id, const std::string& bucket_name,
                           const nlohmann::json& change, std::size_t message_size, const Limits& limits);

// The rejection for a "c" payload that is not even JSON.
std::string malformed_rejection();

// The note behind a public key, when it is still published.
struct PublishedNote {
  nlohmann::json data;
};
std::optional<PublishedNote> find_published(Db& db, const std::string& key);

}  // namespace quillet::server::buckets
