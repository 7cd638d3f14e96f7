// The database and the one thread that touches it.
//
// Every read and write runs as a job on the store thread. Jobs queued while a
// commit is under way are run together in the next transaction (group commit),
// so a burst of changes costs one fsync instead of one each. A job returns the
// work to do once its transaction has committed (acknowledgements, replies);
// that work is posted to the network io_context, never run before the commit.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "db.h"

namespace quillet::server {

class Store {
 public:
  using After = std::function<void()>;
  using Job = std::function<After(Db&)>;

  // Takes over an open database (see open_database).
  Store(std::unique_ptr<Db> db, boost::asio::io_context& ioc);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Thread-safe. `failed` runs on the io_context when the job threw or its
  // transaction could not be committed. A job may run twice (its batch is run
  // again when another job in it fails), so it must not consume what it holds.
  void submit(Job job, After failed = {});

  // Runs on the io_context around the answers of each committed batch:
  // `begin` before the first, `end` after the last. Set before any submit.
  void around_answers(After begin, After end);

  // Runs every job already queued, commits, and ends the thread.
  void stop();

  // Has every committed change, this process's and other processes', handed
  // to `feed` on the io_context in commit order. False when the engine has
  // no such feed: then only this process writes, and whoever committed a
  // change delivers it.
  bool feed(Feed feed);

 private:
  struct Item {
    Job job;
    After failed;
  };
  enum class Ran { committed, retry_carefully, retry, failed };
  Ran run_batch(std::deque<Item>& batch, bool careful, std::deque<After>& afters, std::vector<After>& failures);
  void run();
  // Failures to write are logged once, and their end once (store thread).
  void note_failure(const std::string& what);
  void note_written();

  std::unique_ptr<Db> db_;
  boost::asio::io_context& ioc_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  std::thread thread_;
  std::size_t failures_ = 0;
  After answers_begin_, answers_end_;
};

}  // namespace quillet::server
