// Slows down password guessing without locking anyone out.
//
// Every attempt counts against the name it tries and the address it comes
// from, before its password is checked, so attempts sent in parallel count
// too. Past a few free failures each further one doubles the wait before the
// next attempt, up to a ceiling. A name's wait does not apply to an address
// that has signed in to that name before, so strangers failing on a name
// cannot keep its owner out.
//
// The counts live in the database, so that every server process on it
// counts alike; each attempt is decided and counted in a transaction apart
// (see Db::apart) that takes its address's row, then its name's. Store
// thread only.
#pragma once

#include <chrono>
#include <string>

#include "db.h"

namespace quillet::server {

class LoginThrottle {
 public:
  // Wall-clock time: server processes on several machines compare it.
  using Clock = std::chrono::system_clock;
  // `free_failures` per name (an address takes `address_weight` times as many:
  // it may be many people behind one router) before waits begin; waits start
  // at one second and never exceed `max_wait`.
  LoginThrottle(int free_failures, std::chrono::seconds max_wait, int address_weight = 5);

  struct Admission {
    // How long the attempt must wait; zero when it went ahead and was counted.
    Clock::duration wait{};
    // The name has signed in from this address before.
    bool known = false;
  };
  Admission attempt(Db& db, const std::string& name, const std::string& address, Clock::time_point now = Clock::now());
  // How long an attempt now would wait, counting nothing.
  Clock::duration wait(Db& db, const std::string& name, const std::string& address,
                       Clock::time_point now = Clock::now());
  // The attempt's password was right: the name's count is cleared and the
  // address remembered for it.
  void succeeded(Db& db, const std::string& name, const std::string& address, Clock::time_point now = Clock::now());

 private:
  struct Count {
    int failures = 0;
    std::int64_t last = 0;  // ms since the epoch
  };
  struct Counts {
    Count address;
    Count name;
    bool known = false;
  };
  static Counts read_counts(Statement& q);
  Clock::duration waiting(const Counts& counts, Clock::time_point now) const;
  Clock::duration remaining(const Count& count, int free, Clock::time_point now) const;
  void sweep(Db& db, Clock::time_point now);

  int free_failures_;
  std::chrono::seconds max_wait_;
  int address_weight_;
  Clock::time_point last_sweep_;
};

}  // namespace quillet::server
