/*
 * Exercises InstanceLock with real lock files and sockets in a fresh temporary folder per test.
 * The tests show that a second acquire fails while the first lock is held, that a hand-over sent
 * from another thread arrives intact, and that the lock can be taken again once its holder is
 * destroyed. Sending fails within its timeout when nobody listens, a malformed message is refused
 * without blocking the next sender, and a missing folder reports an error.
 */
#include "single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

namespace quillet::desktop {
namespace {

using namespace std::chrono_literals;

class InstanceLockTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quillet-lock-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Waits up to two seconds for a pending connection or data.
    return poll(&p, 1, 2000) == 1;
  }

  std::string dir;
  const std::string id = "io.quillet.test00";
};

TEST_F(InstanceLockTest, SecondCopyHandsOverToTheFirst) {
  std::string error;
  InstanceLock first = InstanceLock::acquire(dir, id, error);
  ASSERT_TRUE(first.primary()) << error;
  ASSERT_GE(first.listen_fd(), 0);

  InstanceLock second = InstanceLock::acquire(dir, id, error);
  EXPECT_FALSE(second.primary());
  EXPECT_EQ(error, "");

  // The arguments include an empty string and an embedded NUL, which the length-prefixed encoding
  // must carry unchanged.
  Handover sent{{"--flag", "", "two words", std::string("nul\0inside", 10)}, "/home/someone/work dir"};
  // Sent from another thread because send_handover blocks until this thread accepts and
  // acknowledges.
  auto delivered = std::async(std::launch::async, [&] { return InstanceLock::send_handover(dir, id, sent, 2000ms); });
  ASSERT_TRUE(wait_readable(first.listen_fd()));
  auto received = first.accept_handover();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->args, sent.args);
  EXPECT_EQ(received->working_directory, sent.working_directory);
  EXPECT_TRUE(delivered.get());
}

TEST_F(InstanceLockTest, LockPassesOnWhenTheFirstEnds) {
  std::string error;
  {
    InstanceLock first = InstanceLock::acquire(dir, id, error);
    ASSERT_TRUE(first.primary());
  }
  // A socket file left behind (as after a crash) does not stand in the way.
  InstanceLock again = InstanceLock::acquire(dir, id, error);
  ASSERT_TRUE(again.primary()) << error;
  InstanceLock moved = std::move(again);
  EXPECT_TRUE(moved.primary());
  // The moved-to object still holds the lock file open, so another acquire still fails.
  EXPECT_FALSE(InstanceLock::acquire(dir, id, error).primary());
}

TEST_F(InstanceLockTest, NobodyListeningMeansHandOverFails) {
  auto start = std::chrono::steady_clock::now();
  // The 150 ms timeout against a 1.5 s bound shows the retry loop stops at its deadline, with room
  // for a slow machine.
  EXPECT_FALSE(InstanceLock::send_handover(dir, id, Handover{{}, "/"}, 150ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST_F(InstanceLockTest, GarbageIsRejectedAndTheNextCallerServed) {
  std::string error;
  InstanceLock first = InstanceLock::acquire(dir, id, error);
  ASSERT_TRUE(first.primary());

  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = dir + "/" + id + ".sock";
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Claims three strings but carries one.
  const char garbage[] = {8, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  // After the length 8, the body reads count 3 and then a first string of length 0, leaving no
  // bytes for the next length, so decode refuses it.
  ASSERT_EQ(write(fd, garbage, sizeof garbage), static_cast<ssize_t>(sizeof garbage));
  ASSERT_TRUE(wait_readable(first.listen_fd()));
  // No acknowledgement is sent, and accept_handover closes the rejected connection itself.
  EXPECT_FALSE(first.accept_handover());
  close(fd);

  // The listener stays usable after the rejected message.
  auto delivered = std::async(std::launch::async, [&] { return InstanceLock::send_handover(dir, id, Handover{{"x"}, "/"}, 2000ms); });
  ASSERT_TRUE(wait_readable(first.listen_fd()));
  auto received = first.accept_handover();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->args, std::vector<std::string>{"x"});
  EXPECT_TRUE(delivered.get());
}

TEST_F(InstanceLockTest, UnusableDirectoryIsAnError) {
  std::string error;
  // Opening the lock file fails because the folder doesn't exist, so error is set and no lock is
  // held.
  InstanceLock lock = InstanceLock::acquire(dir + "/missing", id, error);
  EXPECT_FALSE(lock.primary());
  EXPECT_NE(error, "");
}

}  // namespace
}  // namespace quillet::desktop
