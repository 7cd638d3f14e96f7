// Work that is too costly for the store thread (rebasing changes of large
// objects) runs one unit per account at a time, so that an account sending
// many such changes waits behind itself and nobody else.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>

namespace quillet::server {

// Network thread only.
class AccountQueue {
 public:
  // A unit calls `finished` (on the network thread) when it is done; the
  // account's next unit starts then.
  using Unit = std::function<void(std::function<void()> finished)>;
  void add(std::int64_t account_id, Unit unit);
  std::size_t waiting(std::int64_t account_id) const;

 private:
  void start(std::int64_t account_id);
  std::unordered_map<std::int64_t, std::deque<Unit>> queues_;  // front: running
};

}  // namespace quillet::server
