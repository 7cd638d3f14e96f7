/*
 * Counts connections per address through shared tokens whose destructor gives the slot back, and
 * tracks the bytes queued across all sockets, running callbacks that waited for room once the
 * total falls below the limit.
 */
#include "connection_limits.h"

namespace quillet::server {

AddressSlots::Slot::Slot(const std::shared_ptr<Counts>& counts, std::string address)
    : counts(counts), address(std::move(address)) {}

std::shared_ptr<void> AddressSlots::take(const std::string& address) {
  int& count = (*counts_)[address];
  if (per_address_ > 0 && count >= per_address_) {
    if (count == 0) counts_->erase(address);
    return nullptr;
  }
  ++count;
  return std::make_shared<Slot>(counts_, address);
}

AddressSlots::Slot::~Slot() {
  // The weak pointer lets a token outlive its AddressSlots; it then does nothing.
  auto map = counts.lock();
  if (!map) return;
  auto it = map->find(address);
  if (it != map->end() && --it->second <= 0) map->erase(it);
}

int AddressSlots::open(const std::string& address) const {
  auto it = counts_->find(address);
  return it == counts_->end() ? 0 : it->second;
}

void SendBudget::release(std::size_t bytes) {
  // Clamped so that releasing more than is queued leaves 0 instead of wrapping around.
  queued_ -= bytes < queued_ ? bytes : queued_;
  if (exhausted() || waiting_.empty()) return;
  // Moved out first, so a callback that waits again lands in a fresh list rather than the one
  // being run.
  auto resume = std::move(waiting_);
  waiting_.clear();
  for (auto& r : resume) r();
}

void SendBudget::when_room(std::function<void()> resume) {
  if (!exhausted()) return resume();
  waiting_.push_back(std::move(resume));
}

}  // namespace quillet::server
