#include "rate_limit.h"

namespace quillet::server {

bool RateLimiter::blocked(const std::string& key, Clock::time_point now) {
  auto it = entries_.find(key);
  return it != entries_.end() && it->second.blocked_until > now;
}

void RateLimiter::failed(const std::string& key, int weight, Clock::time_point now) {
  sweep(now);
  auto& e = entries_[key];
  // Failures further apart than the block time start a new count.
  if (e.failures == 0 || now - e.first > block_) {
    e.failures = 0;
    e.first = now;
  }
  if (++e.failures >= attempts_ * weight) {
    e.blocked_until = now + block_;
    e.failures = 0;
  }
}

void RateLimiter::sweep(Clock::time_point now) {
  if (now - last_sweep_ < std::chrono::seconds(60)) return;
  last_sweep_ = now;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.blocked_until <= now && now - it->second.first > block_) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace quillet::server
