#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "flutter/binary_messenger_impl.h"
#include "flutter/message_channel.h"
#include "flutter/standard_message_codec.h"
#include "flutter_standin_engine.h"

namespace flutter {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kChannel[] = "tillvo/test";
constexpr char kDuplicateLine[] =
    "Error: Response can be set only once. Ignoring duplicate response.\n";

class BinaryMessengerTest : public ::testing::Test {
 protected:
  // The two counters take no engine argument, so the tests compare against a baseline instead of
  // zero. The balance is read with engine and messenger alive but compared once both are gone, so
  // their own existence must not change it.
  void SetUp() override {
    ASSERT_NE(engine_.get(), nullptr);
    messenger_ = std::make_unique<BinaryMessengerImpl>(engine_.messenger());
    violations_before_ = FlutterStandinProtocolViolationCount();
    balance_before_ = FlutterStandinMessengerReferenceBalance();
  }

  // Destroys before comparing, so that violations and references caused by the destruction itself
  // are counted too.
  void TearDown() override {
    DestroyEngine();
    EXPECT_EQ(FlutterStandinProtocolViolationCount(), violations_before_)
        << StandinEngine::LastViolation();
    EXPECT_EQ(FlutterStandinMessengerReferenceBalance(), balance_before_);
  }

  // The messenger goes first because it was built on the engine's messenger pointer. A test may
  // call this before TearDown does, so a second call has to be harmless.
  void DestroyEngine() {
    messenger_.reset();
    engine_.Destroy();
  }

  uint64_t Deliver(const Bytes& message) {
    return engine_.Deliver(kChannel, message);
  }

  std::optional<Bytes> ResponseTo(uint64_t delivery) {
    return engine_.ResponseTo(delivery);
  }

  // A failed lookup is reported without ending the test, since gtest's ASSERT macros need a void
  // function; the caller then gets the zeroed struct.
  FlutterStandinSentMessage Sent(size_t index) {
    FlutterStandinSentMessage sent{};
    EXPECT_TRUE(FlutterStandinGetSentMessage(engine_.get(), index, &sent));
    return sent;
  }

  // Installs a handler that keeps the reply function for the test.
  void KeepReplies(std::vector<BinaryReply>* replies) {
    // The handler keeps only the pointer, so the vector must outlive every delivery on this
    // channel. Moving the reply leaves the vector with the handler's only copy, which the
    // reference counting test depends on.
    messenger_->SetMessageHandler(
        kChannel, [replies](const uint8_t*, size_t, BinaryReply reply) {
          replies->push_back(std::move(reply));
        });
  }

  // Declared before messenger_, so it is destroyed after it even if TearDown did not run.
  StandinEngine engine_;
  std::unique_ptr<BinaryMessengerImpl> messenger_;
  size_t violations_before_ = 0;
  int64_t balance_before_ = 0;
};

TEST_F(BinaryMessengerTest, SendWithoutReplyAsksForNoAnswer) {
  const Bytes message = {1, 2, 3};
  messenger_->Send(kChannel, message.data(), message.size());

  ASSERT_EQ(FlutterStandinSentMessageCount(engine_.get()), 1u);
  FlutterStandinSentMessage sent = Sent(0);
  EXPECT_STREQ(sent.channel, kChannel);
  EXPECT_EQ(Bytes(sent.message, sent.message + sent.message_size), message);
  EXPECT_FALSE(sent.expects_reply);
}

TEST_F(BinaryMessengerTest, SendWithReplyGetsTheLaterAnswerOnce) {
  std::vector<Bytes> answers;
  const Bytes message = {9};
  messenger_->Send(kChannel, message.data(), message.size(),
                   [&answers](const uint8_t* data, size_t size) {
                     answers.emplace_back(data, data + size);
                   });
  ASSERT_TRUE(Sent(0).expects_reply);
  EXPECT_TRUE(answers.empty());

  const Bytes answer = {4, 5};
  ASSERT_TRUE(FlutterStandinAnswerSentMessage(engine_.get(), 0, answer.data(),
                                              answer.size()));
  // The second answer to the same message has to be refused by the engine, and the callback must
  // not run again: answers stays at one entry.
  EXPECT_FALSE(FlutterStandinAnswerSentMessage(engine_.get(), 0, answer.data(),
                                               answer.size()));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], answer);
}

TEST_F(BinaryMessengerTest, RefusedSendFreesItsRecordAndNeverReplies) {
  auto sentinel = std::make_shared<int>(0);
  bool replied = false;
  FlutterStandinRefuseNextSendWithReply(engine_.get());
  messenger_->Send(
      kChannel, nullptr, 0,
      [sentinel, &replied](const uint8_t*, size_t) { replied = true; });
  // The callback's capture would make this 2; a count of 1 shows that the callback was freed by
  // the time Send returned.
  EXPECT_EQ(sentinel.use_count(), 1);
  EXPECT_EQ(FlutterStandinSentMessageCount(engine_.get()), 0u);
  EXPECT_FALSE(replied);
}

TEST_F(BinaryMessengerTest, ReplyRecordLivesUntilTheAnswer) {
  auto sentinel = std::make_shared<int>(0);
  messenger_->Send(kChannel, nullptr, 0, [sentinel](const uint8_t*, size_t) {});
  // One reference is the test's own, the other sits in the callback that waits for the answer.
  // Answering must release it, even with an empty reply.
  EXPECT_EQ(sentinel.use_count(), 2);
  ASSERT_TRUE(FlutterStandinAnswerSentMessage(engine_.get(), 0, nullptr, 0));
  EXPECT_EQ(sentinel.use_count(), 1);
}

TEST_F(BinaryMessengerTest, HandlerGetsTheMessageAndAnswersIt) {
  Bytes received;
  messenger_->SetMessageHandler(
      kChannel,
      [&received](const uint8_t* data, size_t size, BinaryReply reply) {
        received.assign(data, data + size);
        const uint8_t answer[] = {7, 8};
        reply(answer, sizeof(answer));
      });
  uint64_t delivery = Deliver({1, 2, 3});
  ASSERT_NE(delivery, 0u);
  EXPECT_EQ(received, (Bytes{1, 2, 3}));
  auto response = ResponseTo(delivery);
  ASSERT_TRUE(response);
  EXPECT_EQ(*response, (Bytes{7, 8}));
}

TEST_F(BinaryMessengerTest, ReplacedHandlerKeepsItsEngineEntry) {
  std::vector<int> calls;
  // id is captured by value because the parameter is gone once the factory returns; calls is a
  // local of the test and can be held by reference.
  auto handler_for = [&calls](int id) {
    return [&calls, id](const uint8_t*, size_t, BinaryReply reply) {
      calls.push_back(id);
      reply(nullptr, 0);
    };
  };
  FlutterDesktopMessageCallback callback = nullptr;
  void* first_user_data = nullptr;
  void* second_user_data = nullptr;

  messenger_->SetMessageHandler(kChannel, handler_for(1));
  ASSERT_TRUE(FlutterStandinGetChannelCallback(engine_.get(), kChannel,
                                               &callback, &first_user_data));
  messenger_->SetMessageHandler(kChannel, handler_for(2));
  ASSERT_TRUE(FlutterStandinGetChannelCallback(engine_.get(), kChannel,
                                               &callback, &second_user_data));
  EXPECT_EQ(callback, &ForwardToHandler);
  // Replacing must leave the engine with the same user data pointer, while the delivery below
  // reaches handler 2 alone.
  EXPECT_EQ(first_user_data, second_user_data);

  Deliver({0});
  EXPECT_EQ(calls, std::vector<int>{2});
}

TEST_F(BinaryMessengerTest, RemovingAHandlerClearsTheEngineCallback) {
  messenger_->SetMessageHandler(kChannel,
                                [](const uint8_t*, size_t, BinaryReply) {});
  messenger_->SetMessageHandler(kChannel, nullptr);
  EXPECT_FALSE(engine_.HasCallback(kChannel));
  // A delivery id of 0 means that no callback took the message, which is why other tests assert a
  // nonzero id.
  EXPECT_EQ(Deliver({1}), 0u);

  // A callback that this object never installed is cleared all the same.
  const char other[] = "tillvo/other";
  // Registered directly with the engine, bypassing messenger_. The null user data is never used,
  // as nothing is delivered here before the callback is cleared.
  FlutterDesktopMessengerSetCallback(engine_.messenger(), other,
                                     ForwardToHandler, nullptr);
  messenger_->SetMessageHandler(other, nullptr);
  EXPECT_FALSE(engine_.HasCallback(other));
}

TEST_F(BinaryMessengerTest, DuplicateAnswerSendsOnceAndPrintsOnce) {
  std::vector<BinaryReply> replies;
  KeepReplies(&replies);
  uint64_t delivery = Deliver({1});
  ASSERT_EQ(replies.size(), 1u);
  // A copy shares the once-only guard with the original.
  BinaryReply copy = replies[0];

  const uint8_t first[] = {1};
  const uint8_t second[] = {2};
  testing::internal::CaptureStderr();
  replies[0](first, 1);
  replies[0](second, 1);
  copy(second, 1);
  // Of three calls, the first sends {1}; the second and the one through the copy are each refused
  // with a line, so the text appears twice.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(kDuplicateLine) + kDuplicateLine);

  auto response = ResponseTo(delivery);
  ASSERT_TRUE(response);
  EXPECT_EQ(*response, Bytes{1});
}

TEST_F(BinaryMessengerTest, AnswerAfterShutdownSendsAndPrintsNothing) {
  std::vector<BinaryReply> replies;
  KeepReplies(&replies);
  uint64_t delivery = Deliver({1});
  FlutterStandinShutDownEngine(engine_.get());

  testing::internal::CaptureStderr();
  replies[0](nullptr, 0);
  // On a live engine this second call would print the duplicate line; after shutdown it must stay
  // silent as well.
  replies[0](nullptr, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(ResponseTo(delivery));
}

TEST_F(BinaryMessengerTest, ReplyFromAnotherThreadWhileTheEngineLives) {
  std::vector<BinaryReply> replies;
  KeepReplies(&replies);
  uint64_t delivery = Deliver({1});
  std::thread worker([reply = replies[0]] {
    const uint8_t answer[] = {42};
    reply(answer, sizeof(answer));
  });
  // Joining first orders the worker's answer before the lookup below.
  worker.join();
  auto response = ResponseTo(delivery);
  ASSERT_TRUE(response);
  EXPECT_EQ(*response, Bytes{42});
}

TEST_F(BinaryMessengerTest, LastReplyCopyGivesBackTheMessengerReference) {
  std::vector<BinaryReply> replies;
  KeepReplies(&replies);
  Deliver({1});
  Deliver({2});
  BinaryReply copy = replies[0];
  // The balance grows by one per delivery, not per copy: three BinaryReply objects exist here, but
  // two share a reference, so it is +2.
  EXPECT_EQ(FlutterStandinMessengerReferenceBalance(), balance_before_ + 2);

  // Drops the only reply to {2}, but the reply to {1} lives on in copy, which leaves +1.
  replies.clear();
  EXPECT_EQ(FlutterStandinMessengerReferenceBalance(), balance_before_ + 1);
  // The engine may go first; the messenger stays valid for the last copy.
  DestroyEngine();
  copy(nullptr, 0);
  copy = nullptr;
  EXPECT_EQ(FlutterStandinMessengerReferenceBalance(), balance_before_);
}

// Counts its live copies, so a handler can tell whether its captures still
// exist. Nothing here is reached through a capture: once a capture is gone,
// reading it would prove nothing.
int g_live_sentinels = 0;
// -1 can't be a live count, so a handler that never reached its last step is told apart from one
// whose captures were gone.
int g_live_sentinels_after_removal = -1;

// Declaring the copy constructor suppresses the implicit move, so moving a closure also counts as
// a copy. Temporaries take themselves off again, and the count settles at one per stored handler.
class Sentinel {
 public:
  Sentinel() { ++g_live_sentinels; }
  Sentinel(const Sentinel&) { ++g_live_sentinels; }
  ~Sentinel() { --g_live_sentinels; }
};

// The handler's last step, after it removed or replaced itself.
void NoteSentinelsAfterRemoval() {
  g_live_sentinels_after_removal = g_live_sentinels;
}

TEST_F(BinaryMessengerTest, HandlerOutlivesItsOwnRemovalOrReplacement) {
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "removed");
    messenger_->SetMessageHandler(
        kChannel, [this, sentinel = Sentinel(), replace](const uint8_t*, size_t,
                                                         BinaryReply reply) {
          // Left empty in the first round, which makes the call below a removal; the second round
          // fills it to make a replacement.
          BinaryMessageHandler next;
          if (replace) next = [](const uint8_t*, size_t, BinaryReply) {};
          messenger_->SetMessageHandler(kChannel, std::move(next));
          // reply is a parameter, not a capture, so it does not depend on the closure surviving
          // the call above.
          reply(nullptr, 0);
          NoteSentinelsAfterRemoval();
        });
    ASSERT_EQ(g_live_sentinels, 1);
    g_live_sentinels_after_removal = -1;
    ASSERT_NE(Deliver({1}), 0u);
    // 1 means the running closure was still alive at its last step; freeing it inside
    // SetMessageHandler would give 0.
    EXPECT_EQ(g_live_sentinels_after_removal, 1);
    EXPECT_EQ(g_live_sentinels, 0);  // once the handler returned
    // Removes the successor left by the second round; in the first round the handler is already
    // gone.
    messenger_->SetMessageHandler(kChannel, nullptr);
  }
}

// A messenger that calls its stored handlers in place, as a simple one may:
// the typed channel must keep its own handler alive by itself.
class InPlaceMessenger : public BinaryMessenger {
 public:
  void Send(const std::string&, const uint8_t*, size_t,
            BinaryReply) const override {}
  void SetMessageHandler(const std::string& channel,
                         BinaryMessageHandler handler) override {
    if (handler) {
      handlers_[channel] = std::move(handler);
    } else {
      // Destroys the stored closure at once, even when it is the one now running.
      handlers_.erase(channel);
    }
  }
  void Deliver(const std::string& channel, const Bytes& message,
               BinaryReply reply) {
    // Runs the function inside the map without a local copy, so an erase during the call pulls it
    // away. An unknown channel makes at() throw std::out_of_range.
    handlers_.at(channel)(message.data(), message.size(), std::move(reply));
  }

 private:
  std::map<std::string, BinaryMessageHandler> handlers_;
};

TEST(MessageChannelTest, TypedHandlerOutlivesItsOwnRemoval) {
  InPlaceMessenger messenger;
  MessageChannel channel(&messenger, kChannel,
                         &StandardMessageCodec::GetInstance());
  channel.SetMessageHandler(
      [&channel, sentinel = Sentinel()](const EncodableValue&,
                                        const MessageReply& reply) {
        reply(EncodableValue());
        channel.SetMessageHandler(nullptr);
        NoteSentinelsAfterRemoval();
      });
  ASSERT_EQ(g_live_sentinels, 1);
  g_live_sentinels_after_removal = -1;
  std::optional<Bytes> answer;
  // 0x00 is the standard codec's encoding of null. The handler answers with a null EncodableValue,
  // so the same byte is expected back.
  messenger.Deliver(kChannel, {0x00},
                    [&answer](const uint8_t* data, size_t size) {
                      answer.emplace(data, data + size);
                    });
  EXPECT_EQ(g_live_sentinels_after_removal, 1);
  EXPECT_EQ(g_live_sentinels, 0);
  EXPECT_EQ(answer, Bytes{0x00});
}

TEST_F(BinaryMessengerTest, ExceptionsEndAtTheEngineBoundary) {
  const std::string line =
      "Error: Unhandled exception in the handler of channel tillvo/test; "
      "answering with an empty reply.\n";
  // An unanswered message must get a present but empty response, not none; an answer already sent
  // must stand as {6}. Both cases expect exactly the same line, so no duplicate-response line may
  // join it.
  const struct {
    const char* name;
    bool answer_first;
    Bytes expected_response;
  } cases[] = {
      {"throws before answering", false, {}},
      {"answers, then throws", true, {6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messenger_->SetMessageHandler(
        kChannel, [&c](const uint8_t*, size_t, BinaryReply reply) {
          const uint8_t answer = 6;
          if (c.answer_first) reply(&answer, 1);
          throw std::bad_alloc();
        });
    testing::internal::CaptureStderr();
    uint64_t delivery = Deliver({1});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    ASSERT_NE(delivery, 0u);
    EXPECT_EQ(ResponseTo(delivery), c.expected_response);
  }

  // The answer to one of the host's own messages is delivered through a
  // trampoline too.
  messenger_->Send(kChannel, nullptr, 0, [](const uint8_t*, size_t) {
    throw std::runtime_error("reply failed");
  });
  testing::internal::CaptureStderr();
  // Index 0 holds because deliveries are not sent messages and this test sends just one. The
  // answer still counts as accepted although the callback throws.
  EXPECT_TRUE(FlutterStandinAnswerSentMessage(engine_.get(), 0, nullptr, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Unhandled exception in a reply callback.\n");
}

}  // namespace
}  // namespace flutter
