#include "login_throttle.h"

#include <algorithm>
#include <tuple>

namespace quillet::server {

namespace {

constexpr std::int64_t kKnownAddressesPerName = 16;
// An address not signed in from for this long is a stranger to the name again.
constexpr auto kKnownFor = std::chrono::days(30);
constexpr auto kSweepEvery = std::chrono::seconds(60);

std::int64_t millis(LoginThrottle::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

LoginThrottle::LoginThrottle(int free_failures, std::chrono::seconds max_wait, int address_weight)
    : free_failures_(free_failures), max_wait_(max_wait), address_weight_(address_weight) {}

LoginThrottle::Clock::duration LoginThrottle::remaining(const Count& count, int free, Clock::time_point now) const {
  if (count.failures < free) return {};
  // 1 s after the first failure past the free ones, then doubling.
  int doublings = std::min(count.failures - free, 30);
  auto wait = std::min<Clock::duration>(std::chrono::seconds(1) * (1LL << doublings), max_wait_);
  auto open = Clock::time_point(std::chrono::milliseconds(count.last)) + wait;
  return open > now ? open - now : Clock::duration{};
}

LoginThrottle::Clock::duration LoginThrottle::waiting(const Counts& counts, Clock::time_point now) const {
  auto by_address = remaining(counts.address, free_failures_ * address_weight_, now);
  auto by_name = counts.known ? Clock::duration{} : remaining(counts.name, free_failures_, now);
  return std::max(by_address, by_name);
}

namespace {

bool is_known(Db& db, const std::string& name, const std::string& address) {
  return has_row(db, "SELECT 1 FROM login_known WHERE name = ? AND address = ?", name, address);
}

}  // namespace

// Rows of kind 'a' (the address's) and 'n' (the name's), as a query over them returns them.
LoginThrottle::Counts LoginThrottle::read_counts(Statement& q) {
  Counts counts;
  while (q.step()) {
    auto& count = q.text(0) == "a" ? counts.address : counts.name;
    count.failures = static_cast<int>(q.int64(1));
    count.last = q.int64(2);
  }
  q.reset();
  return counts;
}

LoginThrottle::Clock::duration LoginThrottle::wait(Db& db, const std::string& name, const std::string& address,
                                                   Clock::time_point now) {
  auto counts = read_counts(query(
      db, "SELECT kind, failures, last FROM login_failures WHERE (kind = 'a' AND key = ?) OR (kind = 'n' AND key = ?)",
      address, name));
  counts.known = is_known(db, name, address);
  return waiting(counts, now);
}

LoginThrottle::Admission LoginThrottle::attempt(Db& db, const std::string& name, const std::string& address,
                                                Clock::time_point now) {
  sweep(db, now);
  Admission out;
  db.apart([&](Db& d) {
    // Both rows taken, the address's first as everywhere, so that attempts
    // at the same moment through other processes are decided one by one.
    auto counts = read_counts(query(
        d,
        "INSERT INTO login_failures (kind, key, failures, last) VALUES ('a', ?, 0, 0), ('n', ?, 0, 0) "
        "ON CONFLICT (kind, key) DO UPDATE SET failures = login_failures.failures RETURNING kind, failures, last",
        address, name));
    counts.known = out.known = is_known(d, name, address);
    out.wait = waiting(counts, now);
    if (out.wait > Clock::duration::zero()) return;
    auto now_ms = millis(now);
    auto max_quiet = std::chrono::duration_cast<std::chrono::milliseconds>(max_wait_ * 2).count();
    for (auto [kind, key, count] : {std::tuple{"a", &address, counts.address}, std::tuple{"n", &name, counts.name}}) {
      // A name or address quiet for longer than the longest wait starts afresh.
      if (now_ms - count.last > max_quiet) count.failures = 0;
      exec(d, "UPDATE login_failures SET failures = ?, last = ? WHERE kind = ? AND key = ?",
           static_cast<std::int64_t>(count.failures + 1), now_ms, kind, *key);
    }
  });
  return out;
}

void LoginThrottle::succeeded(Db& db, const std::string& name, const std::string& address, Clock::time_point now) {
  db.apart([&](Db& d) {
    exec(d, "UPDATE login_failures SET failures = failures - 1 WHERE kind = 'a' AND key = ? AND failures > 0", address);
    exec(d, "DELETE FROM login_failures WHERE kind = 'n' AND key = ?", name);
    exec(d,
         "INSERT INTO login_known (name, address, at) VALUES (?, ?, ?) "
         "ON CONFLICT (name, address) DO UPDATE SET at = excluded.at",
         name, address, millis(now));
    exec(d,
         "DELETE FROM login_known WHERE name = ? AND address NOT IN "
         "(SELECT address FROM login_known WHERE name = ? ORDER BY at DESC, address LIMIT ?)",
         name, name, kKnownAddressesPerName);
  });
}

void LoginThrottle::sweep(Db& db, Clock::time_point now) {
  if (now - last_sweep_ < kSweepEvery) return;
  last_sweep_ = now;
  auto quiet_since = millis(now - max_wait_ * 2);
  auto known_since = millis(now - kKnownFor);
  db.apart([&](Db& d) {
    // Rows an attempt holds are left for the next sweep: waiting for them
    // could deadlock with it.
    exec(d,
         d.postgres() ? "DELETE FROM login_failures WHERE (kind, key) IN "
                        "(SELECT kind, key FROM login_failures WHERE last < ? FOR UPDATE SKIP LOCKED)"
                      : "DELETE FROM login_failures WHERE last < ?",
         quiet_since);
    exec(d,
         d.postgres() ? "DELETE FROM login_known WHERE (name, address) IN "
                        "(SELECT name, address FROM login_known WHERE at < ? FOR UPDATE SKIP LOCKED)"
                      : "DELETE FROM login_known WHERE at < ?",
         known_since);
  });
}

}  // namespace quillet::server
