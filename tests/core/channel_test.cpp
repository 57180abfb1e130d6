#include "core/channel.h"

#include <gtest/gtest.h>

#include <thread>

using namespace velmora::core;
using namespace std::chrono_literals;

TEST(Channel, ReceiverSeesEndOnlyWhenLastSenderIsGone) {
  auto [tx, rx] = unbounded_channel<int>();
  auto tx2 = tx;
  ASSERT_TRUE(tx.send(1));
  tx.close();
  ASSERT_TRUE(tx2.send(2));
  tx2.close();
  EXPECT_EQ(*rx.recv(), 1);
  EXPECT_EQ(*rx.recv(), 2);
  EXPECT_EQ(rx.recv().error(), RecvError::Closed);
}

TEST(Channel, SendAfterReceiverIsGoneReportsClosed) {
  auto [tx, rx] = bounded_channel<int>(4);
  rx.close();
  EXPECT_EQ(tx.send(1).error(), SendError::Closed);
  EXPECT_EQ(tx.try_send(1).error(), SendError::Closed);
  EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, BoundedTrySendRefusesWhenFull) {
  auto [tx, rx] = bounded_channel<int>(2);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  EXPECT_EQ(tx.try_send(3).error(), SendError::Full);
  EXPECT_EQ(*rx.recv(), 1);
  EXPECT_TRUE(tx.try_send(3));
}

TEST(Channel, ReceiveTimesOutAndIsCancelledByStopToken) {
  auto [tx, rx] = unbounded_channel<int>();
  EXPECT_EQ(rx.recv_for(20ms).error(), RecvError::TimedOut);
  std::stop_source stop;
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_EQ(rx.recv(stop.get_token()).error(), RecvError::Cancelled);
  t.join();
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
