#include "login_throttle.h"

#include <algorithm>

namespace quillet::server {

namespace {
constexpr std::size_t kKnownAddressesPerName = 16;
constexpr std::size_t kMaxKnownNames = 100000;
}  // namespace

LoginThrottle::LoginThrottle(int free_failures, std::chrono::seconds max_wait, int address_weight)
    : free_failures_(free_failures), max_wait_(max_wait), address_weight_(address_weight) {}

LoginThrottle::Clock::duration LoginThrottle::remaining(const std::unordered_map<std::string, Entry>& table,
                                                        const std::string& key, int free,
                                                        Clock::time_point now) const {
  auto it = table.find(key);
  if (it == table.end() || it->second.failures < free) return {};
  // 1 s after the first failure past the free ones, then doubling.
  int doublings = std::min(it->second.failures - free, 30);
  auto wait = std::min<Clock::duration>(std::chrono::seconds(1) * (1LL << doublings), max_wait_);
  auto open = it->second.last + wait;
  return open > now ? open - now : Clock::duration{};
}

LoginThrottle::Clock::duration LoginThrottle::wait(const std::string& name, const std::string& address,
                                                   Clock::time_point now) {
  auto by_address = remaining(addresses_, address, free_failures_ * address_weight_, now);
  auto by_name = known(name, address) ? Clock::duration{} : remaining(names_, name, free_failures_, now);
  return std::max(by_address, by_name);
}

void LoginThrottle::count(std::unordered_map<std::string, Entry>& table, const std::string& key,
                          Clock::time_point now) {
  auto& e = table[key];
  // A name or address quiet for longer than the longest wait starts afresh.
  if (now - e.last > max_wait_ * 2) e.failures = 0;
  ++e.failures;
  e.last = now;
}

void LoginThrottle::attempted(const std::string& name, const std::string& address, Clock::time_point now) {
  sweep(now);
  count(names_, name, now);
  count(addresses_, address, now);
}

void LoginThrottle::succeeded(const std::string& name, const std::string& address) {
  names_.erase(name);
  if (auto it = addresses_.find(address); it != addresses_.end() && it->second.failures > 0) --it->second.failures;
  if (known_.size() >= kMaxKnownNames && !known_.count(name)) known_.erase(known_.begin());
  auto& list = known_[name];
  std::erase(list, address);
  list.push_back(address);
  if (list.size() > kKnownAddressesPerName) list.pop_front();
}

bool LoginThrottle::known(const std::string& name, const std::string& address) const {
  auto it = known_.find(name);
  return it != known_.end() && std::find(it->second.begin(), it->second.end(), address) != it->second.end();
}

void LoginThrottle::sweep(Clock::time_point now) {
  if (now - last_sweep_ < std::chrono::seconds(60)) return;
  last_sweep_ = now;
  for (auto* table : {&names_, &addresses_}) {
    std::erase_if(*table, [&](const auto& item) { return now - item.second.last > max_wait_ * 2; });
  }
}

}  // namespace quillet::server
