/*
 * Checks how a channel's two ends behave as values queue up, ends close and waits are cut short.
 * Values go in through copyable senders and come out of one receiver, with a watch measuring what
 * is still queued. Closing is asymmetric: queued values can still be received after the last
 * sender goes, while sends fail once the receiver is gone. Tests with threads use short sleeps so
 * that the other side is normally waiting already.
 */
#include "core/channel.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace velmora::core;
using namespace std::chrono_literals;

TEST(Channel, ReceiverSeesEndOnlyWhenLastSenderIsGone) {
  auto [tx, rx] = unbounded_channel<int>();
  auto tx2 = tx;
  ASSERT_TRUE(tx.send(1));
  tx.close();
  ASSERT_TRUE(tx2.send(2));
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.try_recv().value(), 2);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);  // a sender is still alive
  tx2.close();
  EXPECT_EQ(rx.recv().error(), RecvError::Closed);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
}

TEST(Channel, QueuedValuesOutliveTheLastSender) {
  auto [tx, rx] = bounded_channel<std::string>(4);
  {
    // The move leaves tx no longer counting as a sender, so the channel closes when this block
    // ends, with both values still queued.
    auto moved = std::move(tx);
    ASSERT_TRUE(moved.send("a"));
    ASSERT_TRUE(moved.send("b"));
  }
  EXPECT_EQ(*rx.recv(), "a");
  EXPECT_EQ(*rx.recv(), "b");
  EXPECT_EQ(rx.recv().error(), RecvError::Closed);
}

// The total applies the given function to each queued value: 3 + 5 gives 8, and receiving the
// first leaves 5. Once the receiver is destroyed it is 0, although the second vector was never
// received. A watch tied to no channel also gives 0.
TEST(Channel, AWatchAddsUpWhatWaitsUntilTheReceiverIsGone) {
  auto [tx, rx] = unbounded_channel<std::vector<float>>();
  const auto watch = rx.watch();
  auto samples = [](const std::vector<float>& v) { return v.size(); };
  EXPECT_EQ(watch.total(samples), 0u);
  ASSERT_TRUE(tx.send(std::vector<float>(3)));
  ASSERT_TRUE(tx.send(std::vector<float>(5)));
  EXPECT_EQ(watch.total(samples), 8u);
  ASSERT_TRUE(rx.try_recv());
  EXPECT_EQ(watch.total(samples), 5u);
  { auto gone = std::move(rx); }
  EXPECT_EQ(watch.total(samples), 0u);
  EXPECT_EQ(QueueWatch<int>().total([](int) { return 1u; }), 0u);
}

TEST(Channel, SendAfterReceiverIsGoneReportsClosed) {
  auto [tx, rx] = bounded_channel<int>(4);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.send(1).error(), SendError::Closed);
  EXPECT_EQ(tx.try_send(1).error(), SendError::Closed);
  EXPECT_EQ(tx.send_for(1, 10ms).error(), SendError::Closed);
  EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, BoundedTrySendRefusesWhenFull) {
  auto [tx, rx] = bounded_channel<int>(2);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  EXPECT_EQ(tx.try_send(3).error(), SendError::Full);
  EXPECT_EQ(tx.send_for(3, 10ms).error(), SendError::TimedOut);
  EXPECT_EQ(*rx.recv(), 1);
  // The refused 3 was never queued, so it is sent again once receiving 1 has made room; 2 and 3
  // then fill the queue.
  EXPECT_TRUE(tx.try_send(3));
  EXPECT_EQ(rx.size(), 2u);
}

TEST(Channel, WaitsTimeOutAndAreCancelledByStopToken) {
  auto [tx, rx] = bounded_channel<int>(1);
  EXPECT_EQ(rx.recv_for(20ms).error(), RecvError::TimedOut);

  std::stop_source stop;
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_EQ(rx.recv(stop.get_token()).error(), RecvError::Cancelled);
  t.join();

  ASSERT_TRUE(tx.send(1));
  std::stop_source stop_send;
  // The queue of one is full, so the send below can end only through this stop request.
  std::thread t2([&] {
    std::this_thread::sleep_for(20ms);
    stop_send.request_stop();
  });
  EXPECT_EQ(tx.send(2, stop_send.get_token()).error(), SendError::Cancelled);
  t2.join();
  // A token already stopped does not hide a value that is there.
  EXPECT_EQ(*rx.recv_for(10ms, stop.get_token()), 1);
}

TEST(Channel, BlockedSendWakesWhenReceiverLeaves) {
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::thread t([rx = std::move(rx)]() mutable {
    std::this_thread::sleep_for(20ms);
    rx.close();
  });
  EXPECT_EQ(tx.send(2).error(), SendError::Closed);
  t.join();
}

// Values encode their sender: the sixth value of sender 2 is 2 * 2000 + 5 = 4005, and 4005 / 2000
// gives 2 back.
TEST(Channel, ManySendersDeliverEveryValueOnceThenEnd) {
  auto [tx, rx] = bounded_channel<int>(8);
  constexpr int kSenders = 6, kEach = 2000;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([tx = tx, s]() mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send(s * kEach + i));
    });
  }
  // Each thread holds its own copy; without closing this one the receive loop would never see the
  // end and would run into its timeout.
  tx.close();
  std::set<int> seen;
  std::vector<int> last(kSenders, -1);
  while (auto v = rx.recv_for(std::chrono::seconds(20))) {
    EXPECT_TRUE(seen.insert(*v).second);
    int s = *v / kEach;
    EXPECT_GT(*v, last[s]);  // each sender's values in its own order
    last[s] = *v;
  }
  // Joined only after draining, because senders block whenever the eight places are full.
  for (auto& t : senders) t.join();
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kSenders * kEach));
}

TEST(Channel, ErrorsHaveTexts) {
  EXPECT_STREQ(to_string(SendError::Full), "no available capacity");
  EXPECT_STREQ(to_string(SendError::Closed), "channel closed");
  EXPECT_STREQ(to_string(RecvError::TimedOut), "timed out");
}
