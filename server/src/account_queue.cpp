#include "account_queue.h"

namespace quillet::server {

void AccountQueue::add(std::int64_t account_id, Unit unit) {
  auto& queue = queues_[account_id];
  queue.push_back(std::move(unit));
  if (queue.size() == 1) start(account_id);
}

std::size_t AccountQueue::waiting(std::int64_t account_id) const {
  auto it = queues_.find(account_id);
  return it == queues_.end() ? 0 : it->second.size();
}

void AccountQueue::start(std::int64_t account_id) {
  // A copy: the unit may finish at once and the queue move on under it.
  auto unit = queues_[account_id].front();
  unit([this, account_id] {
    auto it = queues_.find(account_id);
    if (it == queues_.end()) return;
    it->second.pop_front();
    if (it->second.empty()) {
      queues_.erase(it);
    } else {
      start(account_id);
    }
  });
}

}  // namespace quillet::server
