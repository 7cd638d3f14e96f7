// Limits that keep connections without an account from taking the server's
// memory: how many connections one address may hold, and how many bytes all
// WebSockets together may have waiting to be sent.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillet::server {

// Counts open connections per remote address. Network thread only.
class AddressSlots {
 public:
  explicit AddressSlots(int per_address) : per_address_(per_address) {}
  // A token that holds one of the address's slots until it is destroyed, or
  // nothing when the address has all it may hold. 0 means no cap.
  std::shared_ptr<void> take(const std::string& address);
  int open(const std::string& address) const;

 private:
  using Counts = std::unordered_map<std::string, int>;
  // Gives its place back when the last holder lets go (even after the slots are gone).
  struct Slot {
    Slot(const std::shared_ptr<Counts>& counts, std::string address);
    ~Slot();
    std::weak_ptr<Counts> counts;
    std::string address;
  };
  int per_address_;
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

// The bytes queued for sending across every WebSocket. Network thread only.
class SendBudget {
 public:
  explicit SendBudget(std::size_t limit) : limit_(limit) {}
  bool exhausted() const { return queued_ >= limit_; }
  void add(std::size_t bytes) { queued_ += bytes; }
  // Gives bytes back; once below the limit, calls what waited for room.
  void release(std::size_t bytes);
  // Runs `resume` once there is room again (at once when there is).
  void when_room(std::function<void()> resume);
  std::size_t queued() const { return queued_; }

 private:
  std::size_t limit_;
  std::size_t queued_ = 0;
  std::vector<std::function<void()>> waiting_;
};

}  // namespace quillet::server
