/*
 * Keeps at most one process holding an exclusive flock on <directory>/<id>.lock, and lets that
 * process listen on <directory>/<id>.sock so later processes, whose lock attempt fails, can pass
 * it their arguments and working directory. acquire must run first; on the lock holder, listen_fd
 * becomes readable when a sender connects, and accept_handover then checks the peer's user id,
 * reads one length-prefixed message, decodes it and replies with a one-byte acknowledgement that
 * send_handover waits for. encode and decode share a little-endian 32-bit length format.
 * close_all, run by the destructor and by move assignment, closes both descriptors and removes the
 * socket file.
 */
#include "single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

namespace quillet::desktop {

namespace {

// Single byte the primary writes back after a message decodes; send_handover counts only this byte
// as success.
constexpr char kAck = 'K';
// Caps a message body at 1 MiB (1 << 20 bytes); accept_handover refuses a larger announced size
// before allocating anything.
constexpr uint32_t kMaxMessage = 1 << 20;

// Reads errno when called, so it must run before any other call can change errno.
std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

bool make_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // Paths as long as sun_path or longer are refused because the copy below also needs room for the
  // terminating NUL.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer fail the send with an error instead of raising SIGPIPE, so
    // a vanished peer doesn't end this process.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n, size -= n;
  }
  return true;
}

bool read_all(int fd, char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // A zero return means the peer closed before the full size arrived; a receive timeout also
    // ends here, as a negative return whose errno isn't EINTR.
    if (n <= 0) return false;
    data += n, size -= n;
  }
  return true;
}

void put_u32(std::string& out, uint32_t v) {
  // Appends the least significant byte first, so 14 becomes the bytes 14, 0, 0, 0.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t get_u32(const char* p) {
  uint32_t v = 0;
  // Each byte goes through unsigned char first so a byte of 0x80 or more isn't sign-extended into
  // the upper bits.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// Message: total length, string count, then each string as length + bytes;
// the first string is the working directory.
std::string encode(const Handover& h) {
  std::string body;
  // The count is one more than the arguments because the working directory travels as the first
  // string; for Handover{{"x"}, "/"} the body is count 2, then length 1 and "/", then length 1 and
  // "x", 14 bytes in all.
  put_u32(body, static_cast<uint32_t>(h.args.size() + 1));
  auto put_string = [&body](const std::string& s) {
    put_u32(body, static_cast<uint32_t>(s.size()));
    body += s;
  };
  put_string(h.working_directory);
  for (const auto& a : h.args) put_string(a);
  std::string out;
  // The length prefix tells the reader how much to read; the 14-byte example above becomes 18
  // bytes on the wire.
  put_u32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

std::optional<Handover> decode(const std::string& body) {
  // Only the body is passed in: accept_handover has already stripped the outer length prefix.
  if (body.size() < 4) return std::nullopt;
  uint32_t count = get_u32(body.data());
  size_t pos = 4;
  std::vector<std::string> strings;
  for (uint32_t i = 0; i < count; ++i) {
    // pos never exceeds body.size(), so these subtractions can't wrap; each length and each string
    // is checked to fit before it is read, so a count larger than the data present fails here
    // instead of reading past the end.
    if (body.size() - pos < 4) return std::nullopt;
    uint32_t len = get_u32(body.data() + pos);
    pos += 4;
    if (body.size() - pos < len) return std::nullopt;
    strings.emplace_back(body.substr(pos, len));
    pos += len;
  }
  // A count of zero is refused because there would be no working directory, and bytes left after
  // the last string also make the message invalid.
  if (strings.empty() || pos != body.size()) return std::nullopt;
  Handover h;
  h.working_directory = std::move(strings.front());
  h.args.assign(std::make_move_iterator(strings.begin() + 1), std::make_move_iterator(strings.end()));
  return h;
}

}  // namespace

InstanceLock::InstanceLock(InstanceLock&& o) noexcept { *this = std::move(o); }

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
  if (this != &o) {
    // Releases whatever this object held first, so assigning over a primary drops its lock and
    // removes its socket file.
    close_all();
    // The source's descriptors become -1, so its destructor closes nothing and can't unlink the
    // socket file now owned here.
    lock_fd_ = std::exchange(o.lock_fd_, -1);
    listen_fd_ = std::exchange(o.listen_fd_, -1);
    socket_path_ = std::move(o.socket_path_);
  }
  return *this;
}

InstanceLock::~InstanceLock() { close_all(); }

void InstanceLock::close_all() {
  // The socket file is removed only when this object had a listening socket, so an object that
  // never bound one never deletes it.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());  // still ours: we hold the lock
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
  // Resetting both to -1 makes a later call, as from the destructor of a moved-from object, do
  // nothing.
  lock_fd_ = listen_fd_ = -1;
}

InstanceLock InstanceLock::acquire(const std::string& directory, const std::string& unique_id, std::string& error) {
  InstanceLock lock;
  std::string base = directory + "/" + unique_id;
  // The lock lasts while this descriptor stays open; O_CLOEXEC keeps launched programs from
  // inheriting the descriptor and with it the lock.
  lock.lock_fd_ = ::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock.lock_fd_ < 0) {
    error = sys_error("cannot open " + base + ".lock");
    return lock;
  }
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; only that case
  // counts as another copy running and leaves error unset.
  if (::flock(lock.lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) error = sys_error("cannot lock " + base + ".lock");
    ::close(std::exchange(lock.lock_fd_, -1));
    return lock;  // another copy runs
  }
  sockaddr_un addr;
  lock.socket_path_ = base + ".sock";
  if (!make_address(lock.socket_path_, addr)) {
    error = "socket path too long: " + lock.socket_path_;
    return lock;  // holds the lock, cannot receive hand-overs
  }
  // A socket left by a copy that died is ours to replace: we hold the lock.
  ::unlink(lock.socket_path_.c_str());
  // Non-blocking, so accept_handover returns nullopt instead of waiting when no sender is queued.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // A umask of 0077 during bind leaves the socket file accessible only to its owner; the old mask
  // is restored whether or not bind succeeded.
  mode_t old_mask = ::umask(0077);
  bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(old_mask);
  if (!bound || ::listen(fd, 8) != 0) {
    error = sys_error("cannot listen on " + lock.socket_path_);
    if (fd >= 0) ::close(fd);
    // The returned object still holds the lock, so primary() is true while listen_fd() stays -1.
    return lock;
  }
  lock.listen_fd_ = fd;
  return lock;
}

std::optional<Handover> InstanceLock::accept_handover() {
  if (listen_fd_ < 0) return std::nullopt;
  // The accepted socket doesn't take on the listener's non-blocking flag, so the reads below
  // block, bounded by the receive timeout set next.
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<Handover> result;
  ucred cred{};
  socklen_t len = sizeof cred;
  // One second per receive keeps a silent sender from stalling the primary; on timeout read_all
  // fails and nothing is returned.
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Only the same user may bring the window forward.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid()) {
    char header[4];
    if (read_all(fd, header, 4)) {
      uint32_t size = get_u32(header);
      // An announced size above kMaxMessage allocates nothing and skips the read, leaving result
      // empty.
      std::string body(size <= kMaxMessage ? size : 0, '\0');
      if (size <= kMaxMessage && read_all(fd, body.data(), size)) result = decode(body);
    }
    // Only a decoded message is acknowledged, so the sender sees failure for anything rejected;
    // this write's own result is ignored.
    if (result) write_all(fd, &kAck, 1);
  }
  ::close(fd);
  return result;
}

bool InstanceLock::send_handover(const std::string& directory, const std::string& unique_id, const Handover& handover,
                                 std::chrono::milliseconds timeout) {
  sockaddr_un addr;
  if (!make_address(directory + "/" + unique_id + ".sock", addr)) return false;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string message = encode(handover);
  // The running copy may have taken the lock but not yet opened its socket.
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bool ok = write_all(fd, message.data(), message.size());
      if (ok) {
        // What remains of the overall timeout bounds the wait for the acknowledgement; past the
        // deadline it is clamped to 0, so poll only checks what is already there.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        char ack = 0;
        // Success needs one readable event, one byte read and that byte equal to kAck; a peer that
        // closes without replying gives 0 bytes and fails.
        ok = ::poll(&p, 1, std::max<int>(0, left.count())) == 1 && ::recv(fd, &ack, 1, 0) == 1 && ack == kAck;
      }
      ::close(fd);
      // Once connected there is no retry: the outcome of this one exchange is returned.
      return ok;
    }
    ::close(fd);
    // A missing or refusing socket is retried every 20 ms until the deadline; with a 150 ms
    // timeout that is roughly eight attempts.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace quillet::desktop
