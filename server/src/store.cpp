#include "store.h"

#include <chrono>

#include <malloc.h>
#include <pthread.h>

#include <boost/asio/post.hpp>
#include <spdlog/spdlog.h>

namespace quillet::server {

Store::Store(std::unique_ptr<Db> db, boost::asio::io_context& ioc) : db_(std::move(db)), ioc_(ioc) {
  db_->hold_buckets();
  thread_ = std::thread([this] { run(); });
  // Named so that profilers and the benchmark can tell it apart.
  pthread_setname_np(thread_.native_handle(), "quillet-store");
}

void Store::note_failure(const std::string& what) {
  if (failures_++ == 0) {
    spdlog::error("writing to the database failed: {} (a full disk?). Changes are refused until a write "
                  "succeeds; further failures are not logged.",
                  what);
  }
}

void Store::note_written() {
  if (failures_ == 0) return;
  spdlog::info("writing to the database works again ({} store jobs failed meanwhile)", failures_);
  failures_ = 0;
}

Store::~Store() { stop(); }

bool Store::feed(Feed feed) {
  auto& ioc = ioc_;
  Feed posted;
  posted.deliver = [&ioc, deliver = std::move(feed.deliver)](std::int64_t bucket, std::vector<std::string> records) {
    boost::asio::post(ioc, [deliver, bucket, records = std::move(records)]() mutable {
      deliver(bucket, std::move(records));
    });
  };
  posted.end_sessions = [&ioc, end = std::move(feed.end_sessions)](std::int64_t account, std::string kept) {
    boost::asio::post(ioc, [end, account, kept = std::move(kept)] { end(account, kept); });
  };
  return db_->start_feed(std::move(posted));
}

void Store::submit(Job job, After failed) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(job), std::move(failed)});
  }
  wake_.notify_one();
}

void Store::around_answers(After begin, After end) {
  answers_begin_ = std::move(begin);
  answers_end_ = std::move(end);
}

void Store::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  db_->close();
}

// Quick: no savepoints, and a failing job rolls the whole batch back, to be
// run again carefully, each job in a savepoint of its own so that only the
// failing one is undone. Failures are rare; savepoints on every job are not.
Store::Ran Store::run_batch(std::deque<Item>& batch, bool careful, std::deque<After>& afters,
                            std::vector<After>& failures) {
  auto& db = *db_;
  afters.clear();
  failures.clear();
  // Jobs already told of their own failure (careful runs only).
  std::vector<bool> told(batch.size(), false);
  try {
    db.begin();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      auto& item = batch[i];
      if (careful) db.savepoint();
      try {
        After after = item.job(db);
        if (careful) {
          db.write_buckets();
          db.release_savepoint();
        }
        if (after) afters.push_back(std::move(after));
      } catch (const std::exception& e) {
        db.reset_all();
        db.forget_buckets();
        if (db.transient(e)) throw;
        if (!careful) {
          db.rollback();
          return Ran::retry_carefully;
        }
        note_failure(e.what());
        db.rollback_to_savepoint();
        told[i] = true;
        if (item.failed) boost::asio::post(ioc_, item.failed);
      }
    }
    db.write_buckets();
    db.reset_all();
    db.commit();
    return Ran::committed;
  } catch (const std::exception& e) {
    db.reset_all();
    db.forget_buckets();
    db.rollback();
    // Nothing of the batch is stored (should the retries run out, for a
    // transient failure): every job not yet told has failed.
    failures.clear();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!told[i] && batch[i].failed) failures.push_back(batch[i].failed);
    }
    if (db.transient(e)) return Ran::retry;
    note_failure(e.what());
    return Ran::failed;
  }
}

void Store::run() {
  // Bounded so that one transaction never holds back acknowledgements for long.
  constexpr std::size_t kMaxBatch = 2048;
  // Once the store has been idle this long after work, memory freed by the
  // burst goes back to the system.
  constexpr auto kIdleTrim = std::chrono::seconds(1);
  // A batch that lost a deadlock to another process is run again this often
  // before its jobs fail.
  constexpr int kRetries = 5;
  std::deque<Item> batch;
  // Freed by the network thread: in small blocks, since one large free
  // there would sweep the store thread's heap under its lock.
  std::deque<After> afters;
  std::vector<After> failures;
  bool worked = false;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      auto ready = [&] { return stopping_ || !queue_.empty(); };
      if (worked && !wake_.wait_for(lock, kIdleTrim, ready)) {
        lock.unlock();
        db_->forget_objects();
        db_->idle();
        malloc_trim(0);
        worked = false;
        lock.lock();
      }
      wake_.wait(lock, ready);
      if (queue_.empty()) return;  // stopping, and everything has been run
      while (!queue_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    worked = true;
    auto began = std::chrono::steady_clock::now();
    auto writes_before = db_->total_changes();
    auto ran = run_batch(batch, false, afters, failures);
    for (int retries = 0; ran == Ran::retry && retries < kRetries; ++retries) {
      ran = run_batch(batch, false, afters, failures);
    }
    if (ran == Ran::retry_carefully) ran = run_batch(batch, true, afters, failures);
    if (ran == Ran::committed) {
      if (db_->total_changes() != writes_before) note_written();
      spdlog::debug("batch of {} jobs: {} us", batch.size(),
                    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count());
      // One hand-over for the whole batch: a post each would take the
      // io_context's lock, and maybe wake its thread, once per change.
      // The jobs go along, to be freed where they were made: what they
      // hold (a parsed change, say) came from that thread's heap.
      if (!afters.empty()) {
        boost::asio::post(ioc_, [begin = answers_begin_, end = answers_end_, afters = std::move(afters),
                                 jobs = std::move(batch)]() mutable {
          if (begin) begin();
          for (auto& after : afters) {
            // One failing answer must not hold back the rest of the batch.
            try {
              after();
            } catch (const std::exception& e) {
              spdlog::error("a connection failed: {}", e.what());
            } catch (...) {
              spdlog::error("a connection failed");
            }
          }
          if (end) end();
        });
        afters = {};
        batch = {};
      }
    } else {
      for (auto& failed : failures) boost::asio::post(ioc_, std::move(failed));
    }
    batch.clear();
  }
}

}  // namespace quillet::server
