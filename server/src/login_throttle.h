// Slows down password guessing without locking anyone out.
//
// Every attempt counts against the name it tries and the address it comes
// from, before its password is checked, so attempts sent in parallel count
// too. Past a few free failures each further one doubles the wait before the
// next attempt, up to a ceiling. A name's wait does not apply to an address
// that has signed in to that name before, so strangers failing on a name
// cannot keep its owner out. Network thread only.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <unordered_map>

namespace quillet::server {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  // `free_failures` per name (an address takes `address_weight` times as many:
  // it may be many people behind one router) before waits begin; waits start
  // at one second and never exceed `max_wait`.
  LoginThrottle(int free_failures, std::chrono::seconds max_wait, int address_weight = 5);

  // How long this attempt must wait; zero when it may go ahead.
  Clock::duration wait(const std::string& name, const std::string& address, Clock::time_point now = Clock::now());
  // Counts an attempt as failed until `succeeded` says otherwise.
  void attempted(const std::string& name, const std::string& address, Clock::time_point now = Clock::now());
  void succeeded(const std::string& name, const std::string& address);
  // Whether this name has signed in from this address before.
  bool known(const std::string& name, const std::string& address) const;

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last;
  };
  Clock::duration remaining(const std::unordered_map<std::string, Entry>& table, const std::string& key, int free,
                            Clock::time_point now) const;
  void count(std::unordered_map<std::string, Entry>& table, const std::string& key, Clock::time_point now);
  void sweep(Clock::time_point now);

  int free_failures_;
  std::chrono::seconds max_wait_;
  int address_weight_;
  std::unordered_map<std::string, Entry> names_;
  std::unordered_map<std::string, Entry> addresses_;
  // Addresses that signed in to a name, the most recent last.
  std::unordered_map<std::string, std::deque<std::string>> known_;
  Clock::time_point last_sweep_;
};

}  // namespace quillet::server
