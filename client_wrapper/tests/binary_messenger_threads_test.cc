// The messenger's reply path answered from other threads, over the host
// stand-in of the engine's messenger, which checks every response; built
// for the race detector.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "flutter/binary_messenger_impl.h"
#include "host_messenger.h"

namespace flutter {
namespace {

constexpr char kChannel[] = "tillvo/threads";

// The reply of one message delivered on kChannel.
BinaryReply DeliverAndKeepReply(host_standin::HostMessenger* engine,
                                BinaryMessengerImpl* messenger) {
  BinaryReply kept;
  messenger->SetMessageHandler(
      kChannel, [&kept](const uint8_t*, size_t, BinaryReply reply) {
        kept = std::move(reply);
      });
  engine->Deliver(kChannel, {1});
  return kept;
}

void Answer(const BinaryReply& reply) {
  const uint8_t answer = 2;
  reply(&answer, 1);
}

int LineCount(const std::string& text) {
  std::istringstream lines(text);
  int count = 0;
  for (std::string line; std::getline(lines, line);) ++count;
  return count;
}

// Copies of one reply answered on several threads at once: one answer goes
// out, the others are refused with a line each.
TEST(BinaryMessengerThreadsTest, CopiesOfOneReplyAnswerOnce) {
  for (int round = 0; round < 20; ++round) {
    host_standin::HostMessenger engine;
    BinaryMessengerImpl messenger(engine.messenger());
    BinaryReply reply = DeliverAndKeepReply(&engine, &messenger);
    ASSERT_TRUE(reply);
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([reply] { Answer(reply); });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(LineCount(testing::internal::GetCapturedStderr()), 3);
    EXPECT_EQ(engine.responses(), 1);
    EXPECT_EQ(engine.violations(), 0);
  }
}

// An answer from another thread while the engine shuts down goes out
// before the end or not at all; one that comes after the end, when the
// engine and the messenger are gone, is dropped.
TEST(BinaryMessengerThreadsTest, AnswerRacingShutdownIsSentOrDropped) {
  for (int round = 0; round < 50; ++round) {
    std::promise<void> ended;
    std::thread late;
    {
      host_standin::HostMessenger engine;
      BinaryMessengerImpl messenger(engine.messenger());
      BinaryReply racing = DeliverAndKeepReply(&engine, &messenger);
      BinaryReply after_end = DeliverAndKeepReply(&engine, &messenger);
      ASSERT_TRUE(racing && after_end);
      std::thread answering([&racing] { Answer(racing); });
      late = std::thread([after_end, done = ended.get_future()]() mutable {
        done.wait();
        Answer(after_end);
      });
      after_end = nullptr;
      engine.ShutDown();
      answering.join();
      EXPECT_LE(engine.responses(), 1);
      EXPECT_EQ(engine.violations(), 0);
    }
    ended.set_value();
    late.join();  // its reply holds the last reference to the messenger
  }
}

}  // namespace
}  // namespace flutter
