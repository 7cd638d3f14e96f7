#include "buckets.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <quillet/diff/object_diff.h>
#include <sodium.h>

#include "accounts.h"
#include "json_text.h"
#include "random_hex.h"

namespace quillet::server::buckets {

using nlohmann::json;

namespace {

std::optional<std::int64_t> parse_int(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string to_hex(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  std::size_t len = 0;
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(), hex.size(), nullptr, &len,
                     nullptr) != 0 ||
      len != out.size()) {
    return std::nullopt;
  }
  return out;
}

struct BucketState {
  std::string epoch;
  std::int64_t seq = 0;
};

// For reads, which wait for no writer: whatever a writer commits after this
// only adds to what the reader's next statement sees.
BucketState bucket_state(Db& db, std::int64_t bucket_id) {
  auto row = db.read_bucket(bucket_id);
  return {std::move(row.epoch), row.seq};
}

// A change version names the bucket's incarnation and a position in it.
//
// Each server process writes a bucket under an incarnation of its own, begun
// with its first change there; the ones before are remembered with the last
// position they reached. A database restored from a backup does not know the
// incarnations begun after the backup was taken, so a device holding a
// version from them is told to index again instead of being caught up from a
// position the restored server is reaching anew with other changes.
std::string make_cv(const BucketState& state) { return state.epoch + "-" + std::to_string(state.seq); }

struct ParsedCv {
  std::string epoch;
  std::int64_t seq;
};
std::optional<ParsedCv> parse_cv(std::string_view cv) {
  auto dash = cv.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto seq = parse_int(cv.substr(dash + 1));
  if (!seq || *seq < 0) return std::nullopt;
  return ParsedCv{std::string(cv.substr(0, dash)), *seq};
}

// Whether a device at this change version has seen exactly the changes the
// bucket holds up to that position.
bool cv_known(Db& db, std::int64_t bucket_id, const BucketState& state, const ParsedCv& cv) {
  if (cv.epoch == state.epoch) return cv.seq <= state.seq;
  auto& q = query(db, "SELECT last_seq FROM bucket_epochs WHERE bucket_id = ? AND epoch = ?", bucket_id, cv.epoch);
  bool known = q.step() && cv.seq <= q.int64(0);
  q.reset();
  return known;
}

// At this process's first change in a bucket: retire the incarnation the
// bucket was found in, at the position it reached, and begin one of our own
// (which the caller saves with the bucket's row).
std::string own_epoch(Db& db, std::int64_t bucket_id, const std::string& found, std::int64_t last_seq) {
  exec(db,
       "INSERT INTO bucket_epochs (bucket_id, epoch, last_seq) VALUES (?, ?, ?) "
       "ON CONFLICT (bucket_id, epoch) DO UPDATE SET last_seq = excluded.last_seq",
       bucket_id, found, last_seq);
  std::string fresh = random_hex(8);
  // Remembered even should this transaction roll back: the bucket then still
  // names the old incarnation, which is not ours, and the next change retries.
  db.begin_epoch(fresh);
  return fresh;
}

// The current version of the object row `o`: its newest kept version (the
// newest always stays), so that a change writes no object row.
#define NEWEST_VERSION "(SELECT max(version) FROM versions WHERE bucket_id = o.bucket_id AND id = o.id)"

struct StoredObject {
  std::int64_t version = 0;
  bool deleted = false;
  std::string data;
};

std::optional<StoredObject> load_object(Db& db, std::int64_t bucket_id, const std::string& id) {
  // The current version is the newest kept one; objects only say whether it was removed.
  auto& q = query(db,
                  "SELECT v.version, o.deleted, v.data FROM objects o LEFT JOIN versions v "
                  "ON v.bucket_id = o.bucket_id AND v.id = o.id AND v.version = " NEWEST_VERSION
                  " WHERE o.bucket_id = ? AND o.id = ?",
                  bucket_id, id);
  if (!q.step()) return std::nullopt;
  return StoredObject{q.int64(0), q.int64(1) != 0, q.text(2)};
}

// The object as stored: as the Db holds it, or read (and then held).
std::optional<HeldObject> find_object(Db& db, std::int64_t bucket_id, const std::string& id) {
  if (const auto* held = db.held_object(bucket_id, id)) return *held;
  auto stored = load_object(db, bucket_id, id);
  if (!stored) return std::nullopt;
  HeldObject found{stored->version, stored->deleted, stored->data.size(), nullptr};
  if (!stored->deleted) found.data = std::make_shared<const json>(json::parse(stored->data));
  db.hold_object(bucket_id, id, found);
  return found;
}

std::optional<std::string> load_version(Db& db, std::int64_t bucket_id, const std::string& id, std::int64_t version) {
  auto& q = query(db, "SELECT data FROM versions WHERE bucket_id = ? AND id = ? AND version = ?", bucket_id, id, version);
  if (!q.step()) return std::nullopt;
  return q.text(0);
}

// Versions held in memory to rebase one change over, in bytes; past this the
// change is merged over all of them at once.
constexpr std::size_t kMaxStepBytes = 8u << 20;

// The versions after `from` and before `to`, oldest first, if all are kept and fit.
std::optional<std::vector<std::string>> load_steps(Db& db, std::int64_t bucket_id, const std::string& id,
                                                   std::int64_t from, std::int64_t to) {
  auto& q = query(db, "SELECT data FROM versions WHERE bucket_id = ? AND id = ? AND version > ? AND version < ? ORDER BY version",
                  bucket_id, id, from, to);
  std::vector<std::string> steps;
  std::size_t bytes = 0;
  while (bytes <= kMaxStepBytes && q.step()) {
    steps.push_back(q.text(0));
    bytes += steps.back().size();
  }
  q.reset();
  if (bytes > kMaxStepBytes || static_cast<std::int64_t>(steps.size()) != to - from - 1) return std::nullopt;
  return steps;
}

bool ccid_applied(Db& db, std::int64_t bucket_id, const std::string& ccid) {
  return has_row(db, "SELECT 1 FROM ccids WHERE bucket_id = ? AND ccid = ?", bucket_id, ccid);
}

std::int64_t account_objects(Db& db, std::int64_t account_id) {
  db.write_buckets();  // the counts held in memory are summed on disk
  auto& q = query(db, "SELECT coalesce(sum(object_count), 0) FROM buckets WHERE account_id = ?", account_id);
  q.step();
  return q.int64(0);
}

void adjust_object_count(Db& db, std::int64_t bucket_id, int delta) {
  auto row = db.bucket(bucket_id);
  row.object_count += delta;
  db.save_bucket(bucket_id, std::move(row));
}

// Stores a live object at a new version and keeps the newest versions only.
// `live`: the object has a row that is not marked removed.
void store_version(Db& db, std::int64_t bucket_id, const std::string& id, std::int64_t version,
                   const std::string& data, json parsed, bool live) {
  db.hold_object(bucket_id, id, {version, false, data.size(), std::make_shared<const json>(std::move(parsed))});
  if (!live) {
    exec(db,
         "INSERT INTO objects (bucket_id, id, deleted) VALUES (?, ?, 0) "
         "ON CONFLICT (bucket_id, id) DO UPDATE SET deleted = 0",
         bucket_id, id);
  }
  auto& ins = query(db,
                    "INSERT INTO versions (bucket_id, id, version, data) VALUES (?, ?, ?, ?) "
                    "ON CONFLICT (bucket_id, id, version) DO UPDATE SET data = excluded.data",
                    bucket_id, id, version);
  ins.bind_no_copy(4, data);
  ins.exec();
  if (version > kKeptVersions) {
    exec(db, "DELETE FROM versions WHERE bucket_id = ? AND id = ? AND version <= ?", bucket_id, id,
         version - kKeptVersions);
  }
}

// Drops the oldest change records until the log holds no more than `keep`
// bytes. The newest record always stays, so the log's floor stays known.
void prune_log(Db& db, std::int64_t bucket_id, std::int64_t newest, std::int64_t bytes, std::int64_t keep) {
  auto& q = query(db,
                  db.postgres() ? "SELECT seq, octet_length(record) FROM changes WHERE bucket_id = ? AND seq < ? "
                                  "ORDER BY seq"
                                : "SELECT seq, length(CAST(record AS BLOB)) FROM changes WHERE bucket_id = ? AND seq < ? "
                                  "ORDER BY seq",
                  bucket_id, newest);
  std::int64_t removed = 0;
  std::int64_t last = -1;
  while (bytes - removed > keep && q.step()) {
    last = q.int64(0);
    removed += q.int64(1);
  }
  q.reset();
  if (last < 0) return;
  exec(db, "DELETE FROM changes WHERE bucket_id = ? AND seq <= ?", bucket_id, last);
  auto row = db.bucket(bucket_id);
  row.log_bytes -= removed;
  db.save_bucket(bucket_id, std::move(row));
}

// A JSON string, as a json value would dump it (throws on invalid UTF-8).
std::string quoted(const std::string& text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// Appends a change record to the bucket's sequence and returns its text:
// `{"ccids":[<ccid>],"cv":<its change version>,<fields>}`. Written out rather
// than dumped from a json object, whose keys each cost allocations; the keys
// stay in the order such a dump gives them.
std::string append_change(Db& db, std::int64_t bucket_id, const std::string* ccid, std::string_view fields,
                          const Limits& limits) {
  auto row = db.bucket(bucket_id);
  ++row.seq;
  if (!db.began_epoch(row.epoch)) row.epoch = own_epoch(db, bucket_id, row.epoch, row.seq - 1);
  std::string text = "{\"ccids\":[";
  if (ccid) text += quoted(*ccid);
  text += "],\"cv\":\"";
  text += make_cv({row.epoch, row.seq});
  text += "\",";
  text += fields;
  text += '}';
  auto& ins = query(db, "INSERT INTO changes (bucket_id, seq, record) VALUES (?, ?, ?)", bucket_id, row.seq);
  ins.bind_no_copy(3, text);
  ins.exec();
  db.appended(bucket_id, row.seq, text);
  row.log_bytes += static_cast<std::int64_t>(text.size());
  std::int64_t bytes = row.log_bytes;
  std::int64_t seq = row.seq;
  db.save_bucket(bucket_id, std::move(row), /*appended=*/true);
  // Pruned to three quarters, so that the cost is paid once in a while.
  if (bytes > limits.max_change_log_bytes) {
    prune_log(db, bucket_id, seq, bytes, limits.max_change_log_bytes / 4 * 3);
  }
  return text;
}

// Records the ccid as applied; false when it already was.
bool claim_ccid(Db& db, std::int64_t bucket_id, const std::string& ccid) {
  // PostgreSQL answers a write only later, unless it returns rows; SQLite's
  // RETURNING costs more than the insert itself, and its count is at hand.
  if (db.postgres()) {
    return has_row(db, "INSERT INTO ccids (bucket_id, ccid) VALUES (?, ?) ON CONFLICT DO NOTHING RETURNING 1",
                   bucket_id, ccid);
  }
  auto before = db.total_changes();
  exec(db, "INSERT INTO ccids (bucket_id, ccid) VALUES (?, ?) ON CONFLICT DO NOTHING", bucket_id, ccid);
  return db.total_changes() != before;
}

bool has_system_tag(const json& data, std::string_view tag) {
  auto it = data.find("systemTags");
  if (it == data.end() || !it->is_array()) return false;
  for (const auto& t : *it) {
    if (t.is_string() && t.get_ref<const std::string&>() == tag) return true;
  }
  return false;
}

bool publish_url_empty(const json& data) {
  auto it = data.find("publishURL");
  return it == data.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty());
}

json rejection(const json& change, int code) {
  json out = json::object();
  auto id = change.is_object() ? change.find("id") : json::const_iterator();
  out["id"] = change.is_object() && id != change.end() && id->is_string() ? *id : json("");
  out["ccids"] = json::array();
  if (change.is_object()) {
    auto ccid = change.find("ccid");
    if (ccid != change.end() && ccid->is_string()) out["ccids"].push_back(*ccid);
  }
  out["error"] = code;
  return out;
}

std::optional<std::int64_t> positive_int(const json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v == 0 || v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v <= 0) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> open(Db& db, std::int64_t account_id, const std::string& name) {
  auto& find = query(db, "SELECT id FROM buckets WHERE account_id = ? AND name = ?", account_id, name);
  if (find.step()) return find.int64(0);
  auto& count = query(db, "SELECT count(*) FROM buckets WHERE account_id = ?", account_id);
  count.step();
  if (count.int64(0) >= kMaxBucketsPerAccount) return std::nullopt;
  std::string epoch = random_hex(8);
  auto& ins = query(db,
                    "INSERT INTO buckets (account_id, name, epoch) VALUES (?, ?, ?) ON CONFLICT (account_id, name) "
                    "DO NOTHING RETURNING id",
                    account_id, name, epoch);
  if (!ins.step()) {
    // Another server process made it meanwhile.
    auto& again = query(db, "SELECT id FROM buckets WHERE account_id = ? AND name = ?", account_id, name);
    if (!again.step()) throw std::runtime_error("bucket vanished");
    return again.int64(0);
  }
  auto id = ins.int64(0);
  ins.reset();
  db.begin_epoch(std::move(epoch));
  return id;
}

std::string current_cv(Db& db, std::int64_t bucket_id) { return make_cv(bucket_state(db, bucket_id)); }

namespace {

struct IndexRequest {
  std::string cv;     // empty: the first page
  std::string after;  // the last id of the previous page
  int count = kMaxIndexPage;
};

// "1:<mark>::<limit>". The mark is ours ("<cv>~<hex of the last id>"); the
// limit follows the last "::" so a mark can never be cut short. A mark this
// bucket did not hand out (it could name any position) reads as no mark.
IndexRequest read_index_request(Db& db, std::int64_t bucket_id, const std::string& request) {
  IndexRequest out;
  if (request.size() < 2 || request.compare(0, 2, "1:") != 0) return out;
  auto sep = request.rfind("::");
  if (sep == std::string::npos || sep < 2) return out;
  auto limit = parse_int(std::string_view(request).substr(sep + 2));
  if (limit && *limit > 0) out.count = static_cast<int>(std::min<std::int64_t>(*limit, kMaxIndexPage));
  std::string mark = request.substr(2, sep - 2);
  auto tilde = mark.find('~');
  if (tilde == std::string::npos) return out;
  auto last = from_hex(std::string_view(mark).substr(tilde + 1));
  auto parsed = parse_cv(std::string_view(mark).substr(0, tilde));
  auto state = bucket_state(db, bucket_id);
  if (!last || !parsed || !cv_known(db, bucket_id, state, *parsed)) return out;
  out.cv = mark.substr(0, tilde);
  out.after = std::move(*last);
  return out;
}

}  // namespace

std::string index_page(Db& db, std::int64_t bucket_id, const std::string& request) {
  auto req = read_index_request(db, bucket_id, request);
  bool first = req.cv.empty();
  std::string cv = first ? current_cv(db, bucket_id) : req.cv;
  int count = req.count;

  // Two statements rather than one with "(first OR id > ?)", which would
  // make every later page scan the bucket from its start.
  auto& q = first ? db.stmt(
                        "SELECT o.id, v.version, v.data FROM objects o JOIN versions v "
                        "ON v.bucket_id = o.bucket_id AND v.id = o.id AND v.version = " NEWEST_VERSION
                        " WHERE o.bucket_id = ? AND o.deleted = 0 ORDER BY o.id LIMIT ?")
                  : db.stmt(
                        "SELECT o.id, v.version, v.data FROM objects o JOIN versions v "
                        "ON v.bucket_id = o.bucket_id AND v.id = o.id AND v.version = " NEWEST_VERSION
                        " WHERE o.bucket_id = ? AND o.deleted = 0 AND o.id > ? ORDER BY o.id LIMIT ?");
  q.bind(1, bucket_id);
  if (first) {
    q.bind(2, count + 1);
  } else {
    q.bind(2, req.after);
    q.bind(3, count + 1);
  }
  std::string out = "{\"index\":[";
  int n = 0;
  std::string last_id;
  bool more = false;
  while (q.step()) {
    if (n == count || out.size() >= kMaxPartBytes) {
      more = true;
      break;
    }
    if (n) out += ',';
    last_id = q.text(0);
    out += "{\"id\":";
    out += json(last_id).dump();
    out += ",\"v\":";
    out += std::to_string(q.int64(1));
    out += ",\"d\":";
    out += q.text(2);
    out += '}';
    ++n;
  }
  q.reset();
  out += ']';
  if (more) {
    out += ",\"mark\":";
    out += json(cv + "~" + to_hex(last_id)).dump();
  }
  out += ",\"current\":";
  out += json(cv).dump();
  out += '}';
  return out;
}

std::optional<CatchUp> changes_since(Db& db, std::int64_t bucket_id, const std::string& cv) {
  auto parsed = parse_cv(cv);
  auto state = bucket_state(db, bucket_id);
  if (!parsed || !cv_known(db, bucket_id, state, *parsed)) return std::nullopt;
  return changes_after(db, bucket_id, parsed->seq);
}

std::optional<CatchUp> changes_after(Db& db, std::int64_t bucket_id, std::int64_t seq) {
  CatchUp out;
  auto& q = query(db, "SELECT seq, record FROM changes WHERE bucket_id = ? AND seq > ? ORDER BY seq LIMIT ?", bucket_id,
                  seq, static_cast<std::int64_t>(kMaxChangesPerMessage + 1));
  std::size_t taken = 0;
  std::int64_t last = seq;
  while (q.step()) {
    if (taken == kMaxChangesPerMessage || out.message.size() >= kMaxPartBytes) {
      out.more_after = last;
      break;
    }
    // Positions follow one another, and the newest record is always kept: a
    // gap means the log was pruned past this position, perhaps between two
    // parts of one catch-up. One statement sees one state, so no lock is needed.
    if (taken == 0 && q.int64(0) != seq + 1) {
      q.reset();
      return std::nullopt;
    }
    out.message += taken ? ',' : '[';
    last = q.int64(0);
    out.message += q.text(1);
    ++taken;
  }
  q.reset();
  if (taken) out.message += ']';
  return out;
}

LogSize change_log_size(Db& db, std::int64_t bucket_id) {
  auto& q = query(db, "SELECT count(*) FROM changes WHERE bucket_id = ?", bucket_id);
  q.step();
  return {q.int64(0), db.read_bucket(bucket_id).log_bytes};
}

std::string version_reply(Db& db, std::int64_t bucket_id, const std::string& request) {
  auto head = request.substr(0, request.find('\n'));
  auto dot = head.rfind('.');
  std::optional<std::int64_t> version;
  if (dot != std::string::npos) version = parse_int(std::string_view(head).substr(dot + 1));
  if (!version || *version <= 0) return head + "\n?";
  auto data = load_version(db, bucket_id, head.substr(0, dot), *version);
  if (!data) return head + "\n?";
  return head + "\n{\"data\":" + *data + ",\"version\":" + std::to_string(*version) + "}";
}

std::string malformed_rejection() { return rejection(json(), 400).dump(); }

std::string rejection_for(const json& change, int code) { return rejection(change, code).dump(); }

namespace {

// The source version of a modify, already checked by begin_change.
std::optional<std::int64_t> source_version(const json& change) {
  auto it = change.find("sv");
  return it == change.end() ? std::nullopt : positive_int(*it);
}

// The sender's ghost data sent along with a resend, when there is one.
const json* ghost_of(const json& change) {
  auto it = change.find("d");
  return it == change.end() ? nullptr : &*it->find("data");
}

const std::string& member(const json& change, const char* name) { return change.find(name)->get_ref<const std::string&>(); }

ChangeOutcome rejected(const json& change, int code) { return {{}, rejection(change, code).dump()}; }

// `diff`, made from `base`, rebased over each of `steps` and then `current`;
// nothing when a step cannot take it.
std::optional<json> rebase_stepwise(const json& diff, const json& base, const std::vector<std::string>& steps,
                                    const json& current) {
  json rebased = diff;
  json from = base;
  for (std::size_t i = 0; i <= steps.size(); i++) {
    json to = i < steps.size() ? json::parse(steps[i]) : current;
    auto next = quillet::diff::transform_object_diff(rebased, quillet::diff::object_diff(from, to), from);
    if (!next) return std::nullopt;
    rebased = std::move(*next.value);
    from = std::move(to);
  }
  return rebased;
}

}  // namespace

bool ChangeWork::rebases() const {
  auto sv = source_version(*change);
  return live && (ghost_of(*change) || (sv && *sv != version));
}

std::size_t ChangeWork::weight() const {
  std::size_t bytes = current_size + (base ? base->size() : 0) + message_size;
  if (steps) {
    for (const auto& step : *steps) bytes += step.size();
  }
  return bytes;
}

Begun begin_change(Db& db, std::int64_t account_id, std::int64_t bucket_id, const std::string& bucket_name,
                   const json& change, std::size_t message_size, const Limits& limits, CcidCheck check) {
  auto reject = [&](int code) { return Begun{rejected(change, code), std::nullopt}; };
  if (!change.is_object()) return reject(400);
  auto o = change.find("o");
  auto id_it = change.find("id");
  auto ccid_it = change.find("ccid");
  if (o == change.end() || !o->is_string() || id_it == change.end() || !id_it->is_string() ||
      ccid_it == change.end() || !ccid_it->is_string()) {
    return reject(400);
  }
  const std::string& op = o->get_ref<const std::string&>();
  const std::string& id = id_it->get_ref<const std::string&>();
  const std::string& ccid = ccid_it->get_ref<const std::string&>();
  if ((op != "M" && op != "-") || id.empty() || accounts::utf8_length(id) > kMaxIdLength || ccid.empty() ||
      ccid.size() > 256) {
    return reject(400);
  }
  std::optional<std::int64_t> sv;
  if (auto it = change.find("sv"); it != change.end() && op == "M") {
    sv = positive_int(*it);
    if (!sv) return reject(400);
  }
  if (op == "M") {
    auto it = change.find("v");
    if (it == change.end() || !it->is_object()) return reject(400);
  }
  bool has_ghost = false;
  if (auto it = change.find("d"); it != change.end() && op == "M") {
    auto data = it->is_object() ? it->find("data") : it->end();
    if (!it->is_object() || data == it->end() || !(data->is_object() || data->is_null())) return reject(400);
    has_ghost = true;
  }
  if (message_size > limits.max_message_size) return reject(413);
  // First: where servers share the database, writers of a bucket take turns
  // on its row, and what follows reads the object as the last one left it.
  db.bucket(bucket_id);
  if (check == CcidCheck::first && ccid_applied(db, bucket_id, ccid)) return reject(409);
  // A duplicate is refused as such, whatever else is wrong with it now.
  auto refuse = [&](int code) {
    return reject(check == CcidCheck::at_finish && ccid_applied(db, bucket_id, ccid) ? 409 : code);
  };

  auto stored = find_object(db, bucket_id, id);
  bool live = stored && !stored->deleted;

  if (op == "-") {
    if (!live) return refuse(412);
    if (!claim_ccid(db, bucket_id, ccid)) return reject(409);
    exec(db, "UPDATE objects SET deleted = 1 WHERE bucket_id = ? AND id = ?", bucket_id, id);
    db.hold_object(bucket_id, id, {stored->version, true, 0, nullptr});
    adjust_object_count(db, bucket_id, -1);
    auto version = std::to_string(stored->version);
    ChangeOutcome out;
    out.broadcast.push_back(append_change(
        db, bucket_id, &ccid, "\"ev\":" + version + ",\"id\":" + quoted(id) + ",\"o\":\"-\",\"sv\":" + version,
        limits));
    return {std::move(out), std::nullopt};
  }

  ChangeWork work;
  work.account_id = account_id;
  work.bucket_id = bucket_id;
  work.bucket_name = bucket_name;
  work.change = &change;
  work.message_size = message_size;
  work.limits = limits;
  work.exists = stored.has_value();
  work.live = live;
  work.version = stored ? stored->version : 0;
  if (live) {
    work.current = std::move(stored->data);
    work.current_size = stored->size;
  }
  if (sv && !(live && *sv == work.version) && !has_ghost) {
    // Made from an older version: that version is the base to rebase from.
    if (!live || *sv > work.version) return refuse(405);
    work.base = load_version(db, bucket_id, id, *sv);
    if (!work.base) return refuse(405);
  }
  if (sv && live && *sv < work.version) {
    if (has_ghost) work.base = load_version(db, bucket_id, id, *sv);
    if (work.base) work.steps = load_steps(db, bucket_id, id, *sv, work.version);
  }
  return {std::nullopt, std::move(work)};
}

Computed compute_change(const ChangeWork& w) {
  Computed out;
  auto fail = [&](int code) {
    out.error = code;
    return out;
  };
  const json& diff = *w.change->find("v");
  auto sv = source_version(*w.change);
  const json* ghost = ghost_of(*w.change);
  static const json kEmpty = json::object();
  // What the diff applies to: the stored object, or the sender's ghost.
  const json* current = w.live ? w.current.get() : &kEmpty;
  const json* target = &diff;  // the diff to apply to `current`
  json rebased_diff;
  bool resurrect = false;  // `current` is the sender's ghost of a removed object
  // A sender's ghost names the base of its diff even where the version
  // numbers say nothing: another copy may hold the same version (or, for an
  // object the sender no longer knows the version of, the object itself) with
  // other data, after a restore from a backup.
  if (!ghost && (!sv || (w.live && *sv == w.version))) {
    // No source version: the object is new to the sender; its diff goes onto
    // whatever the server holds.
  } else if (ghost && !w.live) {
    if (ghost->is_object()) current = ghost;
    resurrect = true;
  } else {
    // The base the sender's diff was made from: its own ghost, or the kept version.
    json base = ghost ? (ghost->is_object() ? *ghost : json::object()) : json::parse(*w.base);
    // A sender that already holds what the server holds changes nothing (two
    // devices re-sending the same edit a restored server lost): rebasing its
    // diff would apply that edit a second time.
    if (w.live) {
      auto intended = quillet::diff::apply_object_diff(base, diff);
      if (intended && quillet::diff::json_equal(*intended.value, *current)) return fail(412);
    }
    // Over each later version in turn, as every other device took them in:
    // over their sum, an edit another device already made (every device sends
    // back what a restored server lost) is lined up with its copy letter by
    // letter beside the edits that followed, and words are cut apart.
    std::optional<json> stepwise;
    if (w.steps && w.base && (!ghost || quillet::diff::json_equal(json::parse(*w.base), base))) {
      stepwise = rebase_stepwise(diff, base, *w.steps, *current);
    }
    if (stepwise) {
      rebased_diff = std::move(*stepwise);
    } else {
      auto over = quillet::diff::object_diff(base, *current);
      auto rebased = quillet::diff::transform_object_diff(diff, over, base);
      if (!rebased) return fail(440);
      rebased_diff = std::move(*rebased.value);
    }
    target = &rebased_diff;
  }
  auto applied = quillet::diff::apply_object_diff(*current, *target);
  if (!applied || !applied.value->is_object()) return fail(440);
  json next = std::move(*applied.value);
  if (resurrect ? next.empty() : quillet::diff::json_equal(next, *current) && (w.live || next.empty())) {
    return fail(412);
  }
  try {
    out.text = dump_json(next);
  } catch (const json::exception&) {
    return fail(440);  // invalid UTF-8 in a value
  }
  if (out.text.size() > w.limits.max_object_size) return fail(413);
  // What every other copy at version `sv` must apply to reach the next
  // version: the diff exactly as applied here (the same apply runs on the
  // clients), so no text diff has to be recomputed.
  if (resurrect) out.diff = quillet::diff::object_diff(json::object(), next);
  else if (target == &rebased_diff) out.diff = std::move(rebased_diff);
  out.publish = w.bucket_name == "note" && has_system_tag(next, "published") && publish_url_empty(next);
  out.next = std::move(next);
  return out;
}

std::optional<ChangeOutcome> finish_change(Db& db, const ChangeWork& w, Computed computed, BegunIn begun) {
  const json& change = *w.change;
  const std::string& id = member(change, "id");
  const std::string& ccid = member(change, "ccid");
  if (begun == BegunIn::earlier) {
    db.bucket(w.bucket_id);  // the bucket's turn first, as in begin_change
    auto& q = query(db, "SELECT " NEWEST_VERSION ", o.deleted FROM objects o WHERE o.bucket_id = ? AND o.id = ?",
                    w.bucket_id, id);
    bool exists = q.step();
    bool live = exists && q.int64(1) == 0;
    std::int64_t version = exists ? q.int64(0) : 0;
    q.reset();
    if (exists != w.exists || live != w.live || version != w.version) return std::nullopt;
  }
  // A duplicate is refused as such, whatever else is wrong with it now.
  auto refuse = [&](int code) { return rejected(change, ccid_applied(db, w.bucket_id, ccid) ? 409 : code); };
  if (computed.error) return refuse(computed.error);
  if (!w.live && account_objects(db, w.account_id) >= w.limits.max_objects) return refuse(413);
  if (!claim_ccid(db, w.bucket_id, ccid)) return rejected(change, 409);

  ChangeOutcome out;
  std::int64_t ev = w.version + 1;
  // Held as well; a publish below holds its own version instead.
  store_version(db, w.bucket_id, id, ev, computed.text, computed.publish ? computed.next : std::move(computed.next),
                w.live);
  if (!w.live) adjust_object_count(db, w.bucket_id, +1);
  std::string fields = "\"ev\":" + std::to_string(ev) + ",\"id\":" + quoted(id) + ",\"o\":\"M\"";
  if (w.live) fields += ",\"sv\":" + std::to_string(w.version);
  fields += ",\"v\":";
  append_json(fields, computed.diff ? *computed.diff : *change.find("v"));
  out.broadcast.push_back(append_change(db, w.bucket_id, &ccid, fields, w.limits));

  // Publishing is the server's own follow-up change: the note gets its key.
  if (computed.publish) {
    std::string key = random_hex(16);
    json published = computed.next;
    published["publishURL"] = key;
    store_version(db, w.bucket_id, id, ev + 1, dump_json(published), published, true);
    exec(db, "INSERT INTO published (key, bucket_id, id) VALUES (?, ?, ?)", key, w.bucket_id, id);
    std::string follow = "\"ev\":" + std::to_string(ev + 1) + ",\"id\":" + quoted(id) + ",\"o\":\"M\",\"sv\":" +
                         std::to_string(ev) + ",\"v\":" + quillet::diff::object_diff(computed.next, published).dump();
    out.broadcast.push_back(append_change(db, w.bucket_id, nullptr, follow, w.limits));
  }
  return out;
}

ChangeOutcome apply_change(Db& db, std::int64_t account_id, std::int64_t bucket_id, const std::string& bucket_name,
                           const json& change, std::size_t message_size, const Limits& limits) {
  auto begun = begin_change(db, account_id, bucket_id, bucket_name, change, message_size, limits, CcidCheck::at_finish);
  if (begun.done) return std::move(*begun.done);
  return *finish_change(db, *begun.work, compute_change(*begun.work), BegunIn::this_job);
}

std::optional<PublishedNote> find_published(Db& db, const std::string& key) {
  auto& q = query(db,
                  "SELECT v.data FROM published p JOIN objects o ON o.bucket_id = p.bucket_id AND o.id = p.id "
                  "JOIN versions v ON v.bucket_id = o.bucket_id AND v.id = o.id AND v.version = " NEWEST_VERSION
                  " WHERE p.key = ? AND o.deleted = 0",
                  key);
  if (!q.step()) return std::nullopt;
  json data = json::parse(q.text(0), nullptr, false);
  if (!data.is_object() || !has_system_tag(data, "published")) return std::nullopt;
  auto url = data.find("publishURL");
  if (url == data.end() || !url->is_string() || url->get_ref<const std::string&>() != key) return std::nullopt;
  if (auto trashed = data.find("deleted"); trashed != data.end() && quillet::diff::json_equal(*trashed, true)) {
    return std::nullopt;
  }
  return PublishedNote{std::move(data)};
}

}  // namespace quillet::server::buckets
