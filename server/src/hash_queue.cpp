/*
 * Runs password-hashing work on a thread pool and hands each result back to the network thread's
 * io_context. At most `threads` jobs run at once. Known work is always started before
 * address-queued work, and addresses take one item each in turn. Each finished job posts back, and
 * that callback frees its slot and starts more work before the follow-up runs.
 */
#include "hash_queue.h"

#include <boost/asio/post.hpp>
#include <spdlog/spdlog.h>

namespace quillet::server {

HashQueue::HashQueue(boost::asio::io_context& ioc, std::size_t threads, std::size_t per_address, std::size_t total)
    : ioc_(ioc), pool_(threads), threads_(threads), per_address_(per_address), total_(total) {}

HashQueue::~HashQueue() { join(); }

void HashQueue::join() { pool_.join(); }

bool HashQueue::submit(const std::string& address, bool known, Work work, std::function<void()> failed) {
  if (known) {
    // Known work has its own cap of total_ and is not counted in waiting_.
    if (known_.size() >= total_) return false;
    known_.push_back({std::move(work), std::move(failed)});
    start_next();
    return true;
  }
  auto& queue = queues_[address];
  if (queue.size() >= per_address_ || waiting_ >= total_) {
    // operator[] just created this queue if the address was new, so it is erased to keep queues_
    // free of empty entries.
    if (queue.empty()) queues_.erase(address);
    return false;
  }
  if (queue.empty()) turns_.push_back(address);
  queue.push_back({std::move(work), std::move(failed)});
  ++waiting_;
  start_next();
  return true;
}

void HashQueue::start_next() {
  while (running_ < threads_ && (!known_.empty() || !turns_.empty())) {
    Item item;
    if (!known_.empty()) {
      item = std::move(known_.front());
      known_.pop_front();
    } else {
      auto address = std::move(turns_.front());
      turns_.pop_front();
      auto& queue = queues_[address];
      item = std::move(queue.front());
      queue.pop_front();
      if (queue.empty()) {
        queues_.erase(address);
      } else {
        // An address with more waiting goes to the back, so three addresses A, B, C with work take
        // turns A, B, C, A, ...
        turns_.push_back(std::move(address));
      }
      --waiting_;
    }
    ++running_;
    boost::asio::post(pool_, [this, item = std::move(item)] {
      std::function<void()> next;
      try {
        next = item.work();
      } catch (const std::exception& e) {
        spdlog::error("password hashing failed: {}", e.what());
        next = item.failed;
      }
      boost::asio::post(ioc_, [this, next = std::move(next)] {
        --running_;
        // The slot is freed and the next job posted before `next` runs, so the pool stays busy
        // even if `next` throws.
        start_next();
        if (next) next();
      });
    });
  }
}

}  // namespace quillet::server
