#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quillet::desktop {

struct Handover {
  std::vector<std::string> args;  // without the program path
  std::string working_directory;
};

// One running copy per user: a lock file held for the life of the process and
// a Unix socket next to it through which later copies hand over.
class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(InstanceLock&&) noexcept;
  InstanceLock& operator=(InstanceLock&&) noexcept;
  ~InstanceLock();

  // Takes the lock in `directory` (the user's runtime directory). When another
  // process holds it, the result is not primary and `error` stays empty.
  // `error` is set when the lock could not be tried (the caller may then run
  // unguarded) or when it is held but hand-overs cannot be received.
  static InstanceLock acquire(const std::string& directory, const std::string& unique_id, std::string& error);

  bool primary() const { return lock_fd_ >= 0; }
  int listen_fd() const { return listen_fd_; }  // readable when a copy knocks

  // Primary side: takes one waiting hand-over, acknowledges it. nullopt when
  // nothing valid arrived (wrong user, malformed, too slow).
  std::optional<Handover> accept_handover();

  // Second copy: delivers `handover` to the primary and waits for its
  // acknowledgement. False when the primary could not be reached in time.
  static bool send_handover(const std::string& directory, const std::string& unique_id, const Handover& handover,
                            std::chrono::milliseconds timeout);

 private:
  void close_all();
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::string socket_path_;
};

}  // namespace quillet::desktop
