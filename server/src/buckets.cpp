#include "buckets.h"

#include <array>
#include <charconv>

#include <quillet/diff/object_diff.h>
#include <sodium.h>

#include "accounts.h"

namespace quillet::server::buckets {

using nlohmann::json;

namespace {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  std::string out(bytes * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), raw.data(), raw.size());
  out.pop_back();
  return out;
}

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

BucketState bucket_state(Db& db, std::int64_t bucket_id) {
  auto& q = db.stmt("SELECT epoch, seq FROM buckets WHERE id = ?");
  q.bind(1, bucket_id);
  if (!q.executeStep()) throw std::runtime_error("bucket vanished");
  return {q.getColumn(0).getString(), q.getColumn(1).getInt64()};
}

// A change version names the bucket's incarnation (so that a version from a
// wiped or different database is recognised as unknown) and a position.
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

struct StoredObject {
  std::int64_t version = 0;
  bool deleted = false;
  std::string data;
};

std::optional<StoredObject> load_object(Db& db, std::int64_t bucket_id, const std::string& id) {
  // The current data is the newest kept version; objects only index them.
  auto& q = db.stmt(
      "SELECT o.version, o.deleted, v.data FROM objects o LEFT JOIN versions v "
      "ON v.bucket_id = o.bucket_id AND v.id = o.id AND v.version = o.version "
      "WHERE o.bucket_id = ? AND o.id = ?");
  q.bind(1, bucket_id);
  q.bind(2, id);
  if (!q.executeStep()) return std::nullopt;
  return StoredObject{q.getColumn(0).getInt64(), q.getColumn(1).getInt() != 0, q.getColumn(2).getString()};
}

std::optional<std::string> load_version(Db& db, std::int64_t bucket_id, const std::string& id, std::int64_t version) {
  auto& q = db.stmt("SELECT data FROM versions WHERE bucket_id = ? AND id = ? AND version = ?");
  q.bind(1, bucket_id);
  q.bind(2, id);
  q.bind(3, version);
  if (!q.executeStep()) return std::nullopt;
  return q.getColumn(0).getString();
}

bool ccid_applied(Db& db, std::int64_t bucket_id, const std::string& ccid) {
  auto& q = db.stmt("SELECT 1 FROM ccids WHERE bucket_id = ? AND ccid = ?");
  q.bind(1, bucket_id);
  q.bind(2, ccid);
  return q.executeStep();
}

std::int64_t account_objects(Db& db, std::int64_t account_id) {
  auto& q = db.stmt("SELECT coalesce(sum(object_count), 0) FROM buckets WHERE account_id = ?");
  q.bind(1, account_id);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

void adjust_object_count(Db& db, std::int64_t bucket_id, int delta) {
  auto& q = db.stmt("UPDATE buckets SET object_count = object_count + ? WHERE id = ?");
  q.bind(1, delta);
  q.bind(2, bucket_id);
  q.exec();
}

// Stores a live object at a new version and keeps the newest versions only.
void store_version(Db& db, std::int64_t bucket_id, const std::string& id, std::int64_t version,
                   const std::string& data) {
  auto& up = db.stmt(
      "INSERT INTO objects (bucket_id, id, version, deleted) VALUES (?, ?, ?, 0) "
      "ON CONFLICT (bucket_id, id) DO UPDATE SET version = excluded.version, deleted = 0");
  up.bind(1, bucket_id);
  up.bind(2, id);
  up.bind(3, version);
  up.exec();
  auto& ins = db.stmt("INSERT OR REPLACE INTO versions (bucket_id, id, version, data) VALUES (?, ?, ?, ?)");
  ins.bind(1, bucket_id);
  ins.bind(2, id);
  ins.bind(3, version);
  ins.bind(4, data);
  ins.exec();
  if (version > kKeptVersions) {
    auto& prune = db.stmt("DELETE FROM versions WHERE bucket_id = ? AND id = ? AND version <= ?");
    prune.bind(1, bucket_id);
    prune.bind(2, id);
    prune.bind(3, version - kKeptVersions);
    prune.exec();
  }
}

// Appends a change record to the bucket's sequence; fills in its `cv` and
// returns the record's text.
std::string append_change(Db& db, std::int64_t bucket_id, json record) {
  auto& bump = db.stmt("UPDATE buckets SET seq = seq + 1 WHERE id = ? RETURNING epoch, seq");
  bump.bind(1, bucket_id);
  if (!bump.executeStep()) throw std::runtime_error("bucket vanished");
  BucketState state{bump.getColumn(0).getString(), bump.getColumn(1).getInt64()};
  while (bump.executeStep()) {
  }
  record["cv"] = make_cv(state);
  std::string text = record.dump();
  auto& ins = db.stmt("INSERT INTO changes (bucket_id, seq, record) VALUES (?, ?, ?)");
  ins.bind(1, bucket_id);
  ins.bind(2, state.seq);
  ins.bind(3, text);
  ins.exec();
  return text;
}

void remember_ccid(Db& db, std::int64_t bucket_id, const std::string& ccid) {
  auto& q = db.stmt("INSERT OR IGNORE INTO ccids (bucket_id, ccid) VALUES (?, ?)");
  q.bind(1, bucket_id);
  q.bind(2, ccid);
  q.exec();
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

std::int64_t open(Db& db, std::int64_t account_id, const std::string& name) {
  auto& find = db.stmt("SELECT id FROM buckets WHERE account_id = ? AND name = ?");
  find.bind(1, account_id);
  find.bind(2, name);
  if (find.executeStep()) return find.getColumn(0).getInt64();
  auto& ins = db.stmt("INSERT INTO buckets (account_id, name, epoch) VALUES (?, ?, ?)");
  ins.bind(1, account_id);
  ins.bind(2, name);
  ins.bind(3, random_hex(8));
  ins.exec();
  return db.sql().getLastInsertRowid();
}

std::string current_cv(Db& db, std::int64_t bucket_id) { return make_cv(bucket_state(db, bucket_id)); }

std::optional<std::string> index_page(Db& db, std::int64_t bucket_id, const std::string& request) {
  // "1:<mark>::<limit>". The mark is ours ("<cv>~<hex of the last id>"); the
  // limit follows the last "::" so a mark can never be cut short.
  if (request.size() < 2 || request.compare(0, 2, "1:") != 0) return std::nullopt;
  auto sep = request.rfind("::");
  if (sep == std::string::npos || sep < 2) return std::nullopt;
  std::string mark = request.substr(2, sep - 2);
  auto limit = parse_int(std::string_view(request).substr(sep + 2));
  int count = limit && *limit > 0 ? static_cast<int>(std::min<std::int64_t>(*limit, kMaxIndexPage)) : kMaxIndexPage;

  std::string cv;
  std::string after;
  bool first = true;
  if (!mark.empty()) {
    auto tilde = mark.find('~');
    auto last = tilde == std::string::npos ? std::nullopt : from_hex(std::string_view(mark).substr(tilde + 1));
    if (!last) return std::nullopt;
    cv = mark.substr(0, tilde);
    // Only a mark this bucket handed out is followed.
    auto parsed = parse_cv(cv);
    auto state = bucket_state(db, bucket_id);
    if (!parsed || parsed->epoch != state.epoch || parsed->seq > state.seq) return std::nullopt;
    after = *last;
    first = false;
  } else {
    cv = current_cv(db, bucket_id);
  }

  // Two statements rather than one with "(first OR id > ?)", which would
  // make every later page scan the bucket from its start.
  auto& q = first ? db.stmt(
                        "SELECT o.id, o.version, v.data FROM objects o JOIN versions v "
                        "ON v.bucket_id = o.bucket_id AND v.id = o.id AND v.version = o.version "
                        "WHERE o.bucket_id = ? AND o.deleted = 0 ORDER BY o.id LIMIT ?")
                  : db.stmt(
                        "SELECT o.id, o.version, v.data FROM objects o JOIN versions v "
                        "ON v.bucket_id = o.bucket_id AND v.id = o.id AND v.version = o.version "
                        "WHERE o.bucket_id = ? AND o.deleted = 0 AND o.id > ? ORDER BY o.id LIMIT ?");
  q.bind(1, bucket_id);
  if (first) {
    q.bind(2, count + 1);
  } else {
    q.bind(2, after);
    q.bind(3, count + 1);
  }
  std::string out = "{\"index\":[";
  int n = 0;
  std::string last_id;
  bool more = false;
  while (q.executeStep()) {
    if (n == count) {
      more = true;
      break;
    }
    if (n) out += ',';
    last_id = q.getColumn(0).getString();
    out += "{\"id\":";
    out += json(last_id).dump();
    out += ",\"v\":";
    out += std::to_string(q.getColumn(1).getInt64());
    out += ",\"d\":";
    out += q.getColumn(2).getString();
    out += '}';
    ++n;
  }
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
  if (!parsed || parsed->epoch != state.epoch || parsed->seq > state.seq) return std::nullopt;
  return changes_after(db, bucket_id, parsed->seq);
}

CatchUp changes_after(Db& db, std::int64_t bucket_id, std::int64_t seq) {
  CatchUp out;
  auto& q = db.stmt("SELECT seq, record FROM changes WHERE bucket_id = ? AND seq > ? ORDER BY seq LIMIT ?");
  q.bind(1, bucket_id);
  q.bind(2, seq);
  q.bind(3, static_cast<std::int64_t>(kMaxCatchUpChanges + 1));
  std::size_t taken = 0;
  std::size_t in_message = 0;
  std::int64_t last = seq;
  while (q.executeStep()) {
    if (taken == kMaxCatchUpChanges) {
      out.more_after = last;
      break;
    }
    if (in_message == 0) {
      out.messages.emplace_back("[");
    } else {
      out.messages.back() += ',';
    }
    last = q.getColumn(0).getInt64();
    out.messages.back() += q.getColumn(1).getString();
    ++taken;
    if (++in_message == kMaxChangesPerMessage) {
      out.messages.back() += ']';
      in_message = 0;
    }
  }
  if (in_message) out.messages.back() += ']';
  return out;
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

ChangeOutcome apply_change(Db& db, std::int64_t account_id, std::int64_t bucket_id, const std::string& bucket_name,
                           const json& change, std::size_t message_size, const Limits& limits) {
  ChangeOutcome out;
  auto reject = [&](int code) {
    out.rejection = rejection(change, code).dump();
    return out;
  };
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
  const json* diff = nullptr;
  if (op == "M") {
    auto it = change.find("v");
    if (it == change.end() || !it->is_object()) return reject(400);
    diff = &*it;
  }
  const json* ghost = nullptr;
  if (auto it = change.find("d"); it != change.end() && op == "M") {
    auto data = it->is_object() ? it->find("data") : it->end();
    if (!it->is_object() || data == it->end() || !(data->is_object() || data->is_null())) return reject(400);
    ghost = &*data;
  }
  if (message_size > limits.max_message_size) return reject(413);
  if (ccid_applied(db, bucket_id, ccid)) return reject(409);

  auto stored = load_object(db, bucket_id, id);
  bool live = stored && !stored->deleted;

  if (op == "-") {
    if (!live) return reject(412);
    auto& q = db.stmt("UPDATE objects SET deleted = 1 WHERE bucket_id = ? AND id = ?");
    q.bind(1, bucket_id);
    q.bind(2, id);
    q.exec();
    adjust_object_count(db, bucket_id, -1);
    remember_ccid(db, bucket_id, ccid);
    json record = {{"id", id}, {"o", "-"}, {"sv", stored->version}, {"ev", stored->version}};
    record["ccids"] = json::array({ccid});
    out.broadcast.push_back(append_change(db, bucket_id, std::move(record)));
    return out;
  }

  json current = live ? json::parse(stored->data) : json::object();
  json target;             // the diff to apply to `current`
  bool resurrect = false;  // `current` is the sender's ghost of a removed object
  if (!sv || (live && *sv == stored->version)) {
    // No source version: the object is new to the sender; its diff goes onto
    // whatever the server holds.
    target = *diff;
  } else if (ghost) {
    // The sender's own ghost is the base its diff was made from.
    json base = ghost->is_object() ? *ghost : json::object();
    if (!live) {
      target = *diff;
      current = std::move(base);
      resurrect = true;
    } else {
      auto over = quillet::diff::object_diff(base, current);
      auto rebased = quillet::diff::transform_object_diff(*diff, over, base);
      if (!rebased) return reject(440);
      target = std::move(*rebased.value);
    }
  } else {
    if (!live || *sv > stored->version) return reject(405);
    auto old_text = load_version(db, bucket_id, id, *sv);
    if (!old_text) return reject(405);
    json base = json::parse(*old_text);
    auto over = quillet::diff::object_diff(base, current);
    auto rebased = quillet::diff::transform_object_diff(*diff, over, base);
    if (!rebased) return reject(440);
    target = std::move(*rebased.value);
  }
  auto applied = quillet::diff::apply_object_diff(current, target);
  if (!applied || !applied.value->is_object()) return reject(440);
  json next = std::move(*applied.value);
  if (resurrect ? next.empty() : quillet::diff::json_equal(next, current) && (live || next.empty())) {
    return reject(412);
  }
  std::string text;
  try {
    text = next.dump();
  } catch (const json::exception&) {
    return reject(440);  // e.g. a delta that split a character
  }
  if (text.size() > limits.max_object_size) return reject(413);
  if (!live && account_objects(db, account_id) >= limits.max_objects) return reject(413);

  std::int64_t ev = (stored ? stored->version : 0) + 1;
  store_version(db, bucket_id, id, ev, text);
  if (!live) adjust_object_count(db, bucket_id, +1);
  remember_ccid(db, bucket_id, ccid);
  // What every other copy at version `sv` must apply to reach `ev`: the diff
  // exactly as applied here (the same apply runs on the clients), so no text
  // diff has to be recomputed.
  json record = {{"id", id}, {"o", "M"}};
  record["v"] = resurrect ? quillet::diff::object_diff(json::object(), next) : std::move(target);
  if (live) record["sv"] = stored->version;
  record["ev"] = ev;
  record["ccids"] = json::array({ccid});
  out.broadcast.push_back(append_change(db, bucket_id, std::move(record)));

  // Publishing is the server's own follow-up change: the note gets its key.
  if (bucket_name == "note" && has_system_tag(next, "published") && publish_url_empty(next)) {
    std::string key = random_hex(16);
    json published = next;
    published["publishURL"] = key;
    std::string published_text = published.dump();
    store_version(db, bucket_id, id, ev + 1, published_text);
    auto& q = db.stmt("INSERT INTO published (key, bucket_id, id) VALUES (?, ?, ?)");
    q.bind(1, key);
    q.bind(2, bucket_id);
    q.bind(3, id);
    q.exec();
    json follow = {{"id", id},
                   {"o", "M"},
                   {"v", quillet::diff::object_diff(next, published)},
                   {"sv", ev},
                   {"ev", ev + 1},
                   {"ccids", json::array()}};
    out.broadcast.push_back(append_change(db, bucket_id, std::move(follow)));
  }
  return out;
}

std::optional<PublishedNote> find_published(Db& db, const std::string& key) {
  auto& q = db.stmt(
      "SELECT v.data FROM published p JOIN objects o ON o.bucket_id = p.bucket_id AND o.id = p.id "
      "JOIN versions v ON v.bucket_id = o.bucket_id AND v.id = o.id AND v.version = o.version "
      "WHERE p.key = ? AND o.deleted = 0");
  q.bind(1, key);
  if (!q.executeStep()) return std::nullopt;
  json data = json::parse(q.getColumn(0).getString(), nullptr, false);
  if (!data.is_object() || !has_system_tag(data, "published")) return std::nullopt;
  auto url = data.find("publishURL");
  if (url == data.end() || !url->is_string() || url->get_ref<const std::string&>() != key) return std::nullopt;
  if (auto trashed = data.find("deleted"); trashed != data.end() && quillet::diff::json_equal(*trashed, true)) {
    return std::nullopt;
  }
  return PublishedNote{std::move(data)};
}

}  // namespace quillet::server::buckets
