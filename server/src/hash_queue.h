// Password hashing, shared fairly. Each hash takes tens of milliseconds and
// tens of megabytes, so only as many run as there are hashing threads. Work
// for a sign-in the server has seen succeed before (a name at an address it
// used) goes first; the rest waits in one queue per address, served in turn,
// so that a flood from one place delays others by one hash per round.
// Network thread only (the work itself runs on the hashing threads).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace quillet::server {

class HashQueue {
 public:
  // Runs on a hashing thread; returns what to do next on the network thread.
  using Work = std::function<std::function<void()>()>;

  HashQueue(boost::asio::io_context& ioc, std::size_t threads, std::size_t per_address, std::size_t total);
  ~HashQueue();

  // False, and nothing queued, when this address or everyone already has as
  // many waiting as allowed. `failed` runs instead of the work's answer when
  // the work throws.
  bool submit(const std::string& address, bool known, Work work, std::function<void()> failed);
  // Waits for running work to finish.
  void join();

 private:
  struct Item {
    Work work;
    std::function<void()> failed;
  };
  void start_next();

  boost::asio::io_context& ioc_;
  boost::asio::thread_pool pool_;
  std::size_t threads_;
  std::size_t per_address_;
  std::size_t total_;
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;
  std::deque<Item> known_;
  std::unordered_map<std::string, std::deque<Item>> queues_;
  std::deque<std::string> turns_;  // addresses with work waiting, in serving order
};

}  // namespace quillet::server
