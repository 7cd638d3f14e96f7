/*
 * Tests three limiters: AddressSlots caps the connections open per address and frees a place when
 * its handle goes, SendBudget runs waiting callbacks once the queued bytes are back within its
 * limit, and AccountQueue runs one unit of work per account at a time, in the order added.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account_queue.h"
#include "connection_limits.h"

using namespace quillet::server;

TEST(AddressSlots, AnAddressHoldsOnlySoManyAndAReleasedSlotMakesRoom) {
  AddressSlots slots(2);
  auto a = slots.take("10.0.0.1");
  auto b = slots.take("10.0.0.1");
  EXPECT_TRUE(a && b);
  // With two handles alive for the address, a third take fails.
  EXPECT_FALSE(slots.take("10.0.0.1"));
  // The handle is a temporary, dropped at the end of the statement, so the address is back to 0
  // open.
  EXPECT_TRUE(slots.take("10.0.0.2"));  // taken and released at once
  EXPECT_EQ(slots.open("10.0.0.2"), 0);
  a.reset();
  EXPECT_EQ(slots.open("10.0.0.1"), 1);
  EXPECT_TRUE(slots.take("10.0.0.1"));

  // A limit of 0 means no limit: all 1000 takes succeed.
  AddressSlots unlimited(0);
  std::vector<std::shared_ptr<void>> held;
  for (int i = 0; i < 1000; ++i) held.push_back(unlimited.take("x"));
  EXPECT_TRUE(held.back());
}

TEST(SendBudget, WaitersResumeOnceBytesAreGivenBack) {
  SendBudget budget(100);
  int resumed = 0;
  // With nothing queued there is room, so the callback runs at once.
  budget.when_room([&] { ++resumed; });
  EXPECT_EQ(resumed, 1);
  budget.add(150);
  EXPECT_TRUE(budget.exhausted());
  budget.when_room([&] { ++resumed; });
  budget.when_room([&] { ++resumed; });
  budget.release(40);  // 110: still over
  EXPECT_EQ(resumed, 1);
  budget.release(60);
  // 150 − 40 − 60 = 50, within 100, so both waiting callbacks run.
  EXPECT_EQ(resumed, 3);
  EXPECT_EQ(budget.queued(), 50u);
}

TEST(AccountQueue, RunsOneUnitPerAccountAtATimeInOrder) {
  AccountQueue queue;
  std::vector<std::string> log;
  std::vector<std::function<void()>> running;
  auto unit = [&](std::string name) {
    // Each unit logs its start and parks its end in running; the queue learns it finished only
    // when the test calls that.
    return [&, name](std::function<void()> finished) {
      log.push_back("start " + name);
      running.push_back([&, name, finished] {
        log.push_back("end " + name);
        finished();
      });
    };
  };
  queue.add(1, unit("a1"));
  queue.add(1, unit("a2"));
  queue.add(2, unit("b1"));
  EXPECT_EQ(log, (std::vector<std::string>{"start a1", "start b1"}));
  EXPECT_EQ(queue.waiting(1), 2u);
  auto finish = [&](std::size_t i) {
    auto f = running[i];
    f();
  };
  finish(1);  // b1
  // b1 finishing first shows accounts do not wait on each other; a2 starts only once a1 ends.
  finish(0);  // a1, which starts a2
  EXPECT_EQ(log, (std::vector<std::string>{"start a1", "start b1", "end b1", "end a1", "start a2"}));
  finish(2);
  EXPECT_EQ(queue.waiting(1), 0u);
  EXPECT_EQ(queue.waiting(2), 0u);
}
