// Counts failed log-ins per key (a user name, an address) and blocks a key
// that failed too often. Network thread only.
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>

namespace quillet::server {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  RateLimiter(int attempts, std::chrono::seconds block) : attempts_(attempts), block_(block) {}

  bool blocked(const std::string& key, Clock::time_point now = Clock::now());
  // `weight` > 1 lets a shared key (an address behind NAT) take more failures.
  void failed(const std::string& key, int weight = 1, Clock::time_point now = Clock::now());
  void succeeded(const std::string& key) { entries_.erase(key); }

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point first;
    Clock::time_point blocked_until;
  };
  void sweep(Clock::time_point now);

  int attempts_;
  std::chrono::seconds block_;
  std::unordered_map<std::string, Entry> entries_;
  Clock::time_point last_sweep_;
};

}  // namespace quillet::server
