// What every connection shares: options, the store, the password-hashing
// pool, the log-in limiter and the list of channels to send changes to.
// Everything here but the store and the pool belongs to the network thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "accounts.h"
#include "buckets.h"
#include "options.h"
#include "rate_limit.h"
#include "store.h"

namespace quillet::server {

class WsSession;

class Server {
 public:
  Server(Options options, boost::asio::io_context& ioc);
  ~Server();

  const Options& options() const { return options_; }
  boost::asio::io_context& ioc() { return ioc_; }
  Store& store() { return *store_; }
  boost::asio::thread_pool& hash_pool() { return hash_pool_; }
  RateLimiter& login_limiter() { return limiter_; }
  accounts::HashCost hash_cost() const { return hash_cost_; }
  const buckets::Limits& limits() const { return limits_; }

  void subscribe(std::int64_t bucket_id, const std::shared_ptr<WsSession>& session, int channel);
  void unsubscribe(std::int64_t bucket_id, const WsSession* session, int channel);
  // Sends the records, as one "c" message, to every channel of the bucket.
  void broadcast(std::int64_t bucket_id, const std::vector<std::string>& records);

  // Finishes queued store work; later results are dropped.
  void shutdown();

 private:
  struct Subscriber {
    std::weak_ptr<WsSession> session;
    const WsSession* raw;
    int channel;
  };
  Options options_;
  boost::asio::io_context& ioc_;
  std::unique_ptr<Store> store_;
  boost::asio::thread_pool hash_pool_{2};
  RateLimiter limiter_;
  accounts::HashCost hash_cost_;
  buckets::Limits limits_;
  std::unordered_map<std::int64_t, std::vector<Subscriber>> subscribers_;
};

}  // namespace quillet::server
