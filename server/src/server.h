// What every connection shares: options, the store, the password-hashing
// queue, the log-in throttle and the list of channels to send changes to.
// Everything here but the store, the pool and the log-in throttle (the
// store's thread) belongs to the network thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "account_queue.h"
#include "accounts.h"
#include "buckets.h"
#include "connection_limits.h"
#include "options.h"
#include "client_address.h"
#include "hash_queue.h"
#include "login_throttle.h"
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
  HashQueue& hashing() { return hashing_; }
  LoginThrottle& login_throttle() { return throttle_; }
  const TrustedProxies& trusted_proxies() const { return proxies_; }
  accounts::HashCost hash_cost() const { return hash_cost_; }
  const buckets::Limits& limits() const { return limits_; }
  AddressSlots& address_slots() { return address_slots_; }
  SendBudget& send_budget() { return send_budget_; }
  // Rebasing of large objects: one unit per account at a time, on its own threads.
  AccountQueue& heavy_changes() { return heavy_changes_; }
  boost::asio::thread_pool& change_pool() { return change_pool_; }

  void subscribe(std::int64_t bucket_id, const std::shared_ptr<WsSession>& session, int channel);
  void unsubscribe(std::int64_t bucket_id, const WsSession* session, int channel);
  // This process committed these change records: they go to every channel
  // of the bucket, straight away or through the store's feed. While a
  // batch's answers run, a bucket's records are gathered into one message,
  // sent before anything else goes to a connection (see flush_committed).
  void committed(std::int64_t bucket_id, std::vector<std::string> records);
  // Sends what has been gathered; anything that sends or subscribes calls
  // this first, so that a connection sees everything in commit order.
  void flush_committed() {
    if (!gathered_.empty()) send_gathered();
  }
  // Sends the records, as one "c" message, to every channel of the bucket.
  void broadcast(std::int64_t bucket_id, const std::vector<std::string>& records);
  // Closes every WebSocket signed in to the account, except those whose
  // channels were opened with `kept_token` (the device that asked).
  void end_sessions(std::int64_t account_id, const std::string& kept_token);
  void end_sessions_where(std::int64_t account_id, const std::function<bool(const std::string& token)>& kept);

  // Finishes queued store work; later results are dropped.
  void shutdown();

  // Tests make a stage of handling a connection throw through this; the
  // program leaves it empty.
  std::function<void(std::string_view stage)> fault_injection;
  void fault_point(std::string_view stage) {
    if (fault_injection) fault_injection(stage);
  }

 private:
  struct Subscriber {
    std::weak_ptr<WsSession> session;
    const WsSession* raw;
    int channel;
  };
  Options options_;
  boost::asio::io_context& ioc_;
  std::unique_ptr<Store> store_;
  bool delivers_ = false;  // the store hands every committed change to broadcast
  HashQueue hashing_;
  LoginThrottle throttle_;
  TrustedProxies proxies_;
  boost::asio::thread_pool change_pool_{2};
  AddressSlots address_slots_;
  SendBudget send_budget_;
  AccountQueue heavy_changes_;
  accounts::HashCost hash_cost_;
  buckets::Limits limits_;
  std::unordered_map<std::int64_t, std::vector<Subscriber>> subscribers_;
  void send_gathered();
  bool gathering_ = false;
  struct Gathered {
    std::int64_t bucket_id;
    std::vector<std::string> records;
    std::size_t bytes = 0;
  };
  // Buckets in the order their first records came.
  std::vector<Gathered> gathered_;
  std::unordered_map<std::int64_t, std::size_t> gathered_at_;
};

// Runs the network thread until it is stopped. An exception that escapes a
// handler costs the connection it belonged to, never the process.
void run_network(boost::asio::io_context& ioc);

}  // namespace quillet::server
