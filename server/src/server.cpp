/*
 * Ties the shared server state together and fans committed change records out to WebSocket
 * channels. The constructor opens the store and registers callbacks. The store's answer-batch
 * hooks switch gathering on and off, and its feed, when it has one, sends committed records and
 * session endings back here. Records reach broadcast directly, through the feed, or through the
 * per-bucket gathered_ list that flush_committed empties. subscribers_ maps each bucket to the
 * weak sessions and channels that receive its records.
 */
#include "server.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "ws_session.h"

namespace quillet::server {

Server::Server(Options options, boost::asio::io_context& ioc)
    : options_(std::move(options)),
      ioc_(ioc),
      // Two hashes at a time; a few waiting per address, a bounded number in all.
      hashing_(ioc, 2, 4, 64),
      throttle_(options_.login_attempts, std::chrono::seconds(options_.login_block_seconds)),
      address_slots_(options_.max_connections_per_address),
      send_budget_(options_.max_send_buffer),
      hash_cost_(accounts::hash_cost_from_name(options_.password_hashing)) {
  limits_.max_message_size = options_.max_message_size;
  limits_.max_object_size = options_.max_object_size;
  limits_.max_objects = options_.max_objects;
  std::string error;
  if (auto proxies = TrustedProxies::parse(options_.trusted_proxies, error)) {
    proxies_ = std::move(*proxies);
  } else {
    // A bad proxy entry aborts construction before the database is opened.
    throw std::invalid_argument("--trusted-proxy: " + error);
  }
  limits_.max_change_log_bytes = static_cast<std::int64_t>(options_.change_log_size);
  store_ = std::make_unique<Store>(open_database(options_.database, options_.data_dir), ioc_);
  // Records committed while a batch of answers runs are held per bucket and go out at the latest
  // when the batch ends.
  store_->around_answers([this] { gathering_ = true; },
                         [this] {
                           gathering_ = false;
                           flush_committed();
                         });
  // A true result means the store's feed delivers every commit itself, so committed() ignores its
  // own calls. The feed passes only a token hash, so each session's token is hashed to compare.
  delivers_ = store_->feed({[this](std::int64_t bucket, std::vector<std::string> records) { broadcast(bucket, records); },
                            [this](std::int64_t account, const std::string& kept_hash) {
                              end_sessions_where(account, [&](const std::string& token) {
                                return accounts::token_hash_hex(token) == kept_hash;
                              });
                            }});
}

Server::~Server() {
  shutdown();
  hashing_.join();
  change_pool_.join();
}

void Server::shutdown() { store_->stop(); }

void Server::end_sessions(std::int64_t account_id, const std::string& kept_token) {
  // An empty kept_token keeps no session, so every session signed in to the account ends.
  end_sessions_where(account_id, [&](const std::string& token) { return !kept_token.empty() && token == kept_token; });
}

void Server::end_sessions_where(std::int64_t account_id, const std::function<bool(const std::string&)>& kept) {
  // Collected first: closing a session unsubscribes it from these lists.
  std::vector<std::shared_ptr<WsSession>> sessions;
  for (auto& [bucket, subs] : subscribers_) {
    for (auto& s : subs) {
      if (auto session = s.session.lock()) sessions.push_back(std::move(session));
    }
  }
  // A session on several buckets or channels is listed once per subscription; sorting and unique
  // make each end only once. Sessions with no subscription are not reached here.
  std::sort(sessions.begin(), sessions.end());
  sessions.erase(std::unique(sessions.begin(), sessions.end()), sessions.end());
  for (auto& session : sessions) session->end_if_signed_in(account_id, kept);
}

void run_network(boost::asio::io_context& ioc) {
  // An exception out of a handler is logged and run() is entered again; only a normal return from
  // run() ends the loop.
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      spdlog::error("a connection failed: {}", e.what());
    } catch (...) {
      spdlog::error("a connection failed");
    }
  }
}

void Server::subscribe(std::int64_t bucket_id, const std::shared_ptr<WsSession>& session, int channel) {
  // Flushing first means that records gathered so far go only to the channels already subscribed.
  flush_committed();
  // The raw pointer lets unsubscribe match an entry by address without locking the weak pointer.
  subscribers_[bucket_id].push_back({session, session.get(), channel});
}

void Server::unsubscribe(std::int64_t bucket_id, const WsSession* session, int channel) {
  flush_committed();
  auto it = subscribers_.find(bucket_id);
  if (it == subscribers_.end()) return;
  std::erase_if(it->second, [&](const Subscriber& s) { return s.raw == session && s.channel == channel; });
  if (it->second.empty()) subscribers_.erase(it);
}

void Server::committed(std::int64_t bucket_id, std::vector<std::string> records) {
  if (delivers_ || records.empty()) return;
  if (!gathering_) return broadcast(bucket_id, records);
  // gathered_at_ maps a bucket to its slot in gathered_. A bucket seen for the first time gets the
  // next index, for example 0 for the first bucket of a batch.
  auto [at, fresh] = gathered_at_.try_emplace(bucket_id, gathered_.size());
  if (fresh) gathered_.push_back({bucket_id, {}, 0});
  auto& kept = gathered_[at->second];
  for (auto& r : records) {
    kept.bytes += r.size();
    kept.records.push_back(std::move(r));
  }
  // Messages stay as small as a catch-up's parts.
  if (kept.records.size() >= buckets::kMaxChangesPerMessage || kept.bytes >= buckets::kMaxPartBytes) {
    auto full = std::move(kept.records);
    kept.records.clear();
    kept.bytes = 0;
    broadcast(bucket_id, full);
  }
}

void Server::send_gathered() {
  // Taken first: a delivery may close a connection, which unsubscribes it.
  std::vector<Gathered> gathered;
  gathered.swap(gathered_);
  gathered_at_.clear();
  for (const auto& g : gathered) broadcast(g.bucket_id, g.records);
  gathered.clear();
  // If nothing new was gathered during the deliveries, the cleared vector's capacity is handed
  // back for reuse.
  if (gathered_.empty()) gathered_.swap(gathered);  // its room, for the next batch
}

void Server::broadcast(std::int64_t bucket_id, const std::vector<std::string>& records) {
  if (records.empty()) return;
  auto it = subscribers_.find(bucket_id);
  if (it == subscribers_.end()) return;
  // One copy of the records for every subscriber, however many there are.
  auto body = std::make_shared<std::string>("c:[");
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) *body += ',';
    *body += records[i];
  }
  *body += ']';
  std::shared_ptr<const std::string> shared = std::move(body);
  auto& subs = it->second;
  // Expired sessions are pruned during the walk, and a bucket left with no subscribers is dropped.
  for (auto s = subs.begin(); s != subs.end();) {
    if (auto session = s->session.lock()) {
      session->deliver(s->channel, shared);
      ++s;
    } else {
      s = subs.erase(s);
    }
  }
  if (subs.empty()) subscribers_.erase(it);
}

}  // namespace quillet::server
