#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderBoundedAndUnbounded) {
  for (const bool bounded : {true, false}) {
    SCOPED_TRACE(bounded ? "bounded" : "unbounded");
    auto [tx, rx] = bounded ? base::channel<int>(100) : base::unbounded_channel<int>();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(i));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(rx.recv(), i);
    EXPECT_EQ(rx.try_recv().error(), base::TryRecvError::empty);
  }
}

TEST(Channel, TrySendTellsFullFromClosedAndGivesTheValueBack) {
  auto [tx, rx] = base::channel<std::unique_ptr<int>>(2);
  ASSERT_TRUE(tx.try_send(std::make_unique<int>(1)));
  ASSERT_TRUE(tx.try_send(std::make_unique<int>(2)));
  auto full = tx.try_send(std::make_unique<int>(3));
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().is_full());
  EXPECT_EQ(*full.error().value, 3);

  EXPECT_EQ(*rx.recv().value(), 1);
  ASSERT_TRUE(tx.try_send(std::make_unique<int>(3)));  // room again

  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto closed = tx.try_send(std::make_unique<int>(4));
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().is_closed());
  EXPECT_EQ(*closed.error().value, 4);
  auto sent = tx.send(std::make_unique<int>(5));
  ASSERT_FALSE(sent);
  EXPECT_EQ(*sent.error().value, 5);
}

TEST(Channel, DrainsWhatWasSentBeforeTheLastSenderWent) {
  auto [tx, rx] = base::unbounded_channel<std::string>();
  auto copy = tx;
  ASSERT_TRUE(tx.send("a"));
  ASSERT_TRUE(copy.send("b"));
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv().value(), "a");
  EXPECT_EQ(rx.recv().value(), "b");
  EXPECT_EQ(rx.try_recv().error(), base::TryRecvError::empty) << "a copy still sends";
  ASSERT_TRUE(copy.send("c"));
  ASSERT_TRUE(copy.send("d"));
  EXPECT_FALSE(rx.senders_gone());
  { auto gone = std::move(copy); }
  EXPECT_TRUE(rx.senders_gone()) << "while values still wait";
  EXPECT_EQ(rx.recv_timeout(1s).value(), "c");
  EXPECT_EQ(rx.try_recv().value(), "d");
  EXPECT_EQ(rx.recv().error(), base::RecvError::disconnected);
  EXPECT_EQ(rx.try_recv().error(), base::TryRecvError::disconnected);
  EXPECT_EQ(rx.recv_timeout(1s).error(), base::RecvTimeoutError::disconnected);
}

TEST(Channel, RecvTimeout) {
  auto [tx, rx] = base::channel<int>(4);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_timeout(30ms).error(), base::RecvTimeoutError::timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  std::jthread late([&tx] {
    std::this_thread::sleep_for(20ms);
    (void)tx.send(7);
  });
  EXPECT_EQ(rx.recv_timeout(10s).value(), 7);
  late.join();

  // The last sender going ends the wait at once.
  std::jthread dropper([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    auto gone = std::move(tx);
  });
  const auto waited = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_timeout(10s).error(), base::RecvTimeoutError::disconnected);
  EXPECT_LT(std::chrono::steady_clock::now() - waited, 5s);
}

TEST(Channel, ManyProducersOneConsumerGetsEveryValueOnceInEachProducersOrder) {
  constexpr int PRODUCERS = 8;
  constexpr int EACH = 5000;
  auto [tx, rx] = base::channel<std::pair<int, int>>(16);
  std::vector<std::jthread> producers;
  for (int p = 0; p < PRODUCERS; ++p) {
    producers.emplace_back([p, tx = tx]() mutable {
      for (int i = 0; i < EACH; ++i) ASSERT_TRUE(tx.send({p, i}));
    });
  }
  { auto gone = std::move(tx); }

  std::vector<int> next(PRODUCERS, 0);
  int received = 0;
  while (auto value = rx.recv()) {
    auto [p, i] = *value;
    ASSERT_EQ(i, next[p]) << "producer " << p;
    ++next[p];
    ++received;
  }
  EXPECT_EQ(received, PRODUCERS * EACH);
  for (int p = 0; p < PRODUCERS; ++p) EXPECT_EQ(next[p], EACH);
}

TEST(Channel, ClonedReceiversShareTheValuesAndTheLastOneClosesTheChannel) {
  constexpr int WORKERS = 4;
  constexpr int VALUES = 4000;
  auto [tx, rx] = base::channel<int>(8);
  std::vector<std::vector<int>> taken(WORKERS);
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < WORKERS; ++w) {
      workers.emplace_back([mine = rx.clone(), &got = taken[w]]() mutable {
        while (auto value = mine.recv()) got.push_back(*value);
      });
    }
    { auto only_workers = std::move(rx); }
    EXPECT_FALSE(tx.is_closed()) << "the clones still receive";
    for (int i = 0; i < VALUES; ++i) ASSERT_TRUE(tx.send(i));
    { auto gone = std::move(tx); }
  }  // the workers drain the channel, see it disconnected and end
  std::vector<int> all;
  for (const auto& got : taken) {
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    all.insert(all.end(), got.begin(), got.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), std::size_t(VALUES)) << "every value once";
  for (int i = 0; i < VALUES; ++i) ASSERT_EQ(all[std::size_t(i)], i);

  // Senders see the channel closed only once the last clone is gone.
  auto [tx2, rx2] = base::unbounded_channel<int>();
  auto second = rx2.clone();
  { auto gone = std::move(rx2); }
  ASSERT_TRUE(tx2.send(1));
  EXPECT_EQ(second.recv().value(), 1);
  { auto gone = std::move(second); }
  EXPECT_TRUE(tx2.is_closed());
}

TEST(Channel, BlockingSendWaitsForRoom) {
  auto [tx, rx] = base::channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::atomic<bool> done{false};
  std::jthread sender([&] {
    EXPECT_TRUE(tx.send(2));
    done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done) << "send went past a full channel";
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv_timeout(10s), 2);
  sender.join();
  EXPECT_TRUE(done);
}

TEST(Channel, BlockingSendEndsWhenTheReceiverGoes) {
  auto [tx, rx] = base::channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::optional<int> returned;
  std::jthread sender([&] {
    auto sent = tx.send(2);
    if (!sent) returned = sent.error().value;
  });
  std::this_thread::sleep_for(30ms);
  { auto gone = std::move(rx); }
  sender.join();
  EXPECT_EQ(returned, 2);
}

TEST(Channel, BlockingRecvEndsWhenTheLastSenderGoes) {
  auto [tx, rx] = base::unbounded_channel<int>();
  std::jthread dropper([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(30ms);
    auto gone = std::move(tx);
  });
  EXPECT_EQ(rx.recv().error(), base::RecvError::disconnected);
}

// A wait with a stop token takes values as recv does, and a stop requested from another thread
// (or before the wait) ends it at once, though the channel stays open and empty.
TEST(Channel, RecvWithAStopTokenEndsAtTheStop) {
  auto [tx, rx] = base::channel<int>(1);
  std::stop_source never;
  ASSERT_TRUE(tx.try_send(7));
  EXPECT_EQ(rx.recv(never.get_token()).value(), 7);

  std::stop_source stop;
  const auto started = std::chrono::steady_clock::now();
  std::jthread stopper([&] {
    std::this_thread::sleep_for(30ms);
    stop.request_stop();
  });
  EXPECT_EQ(rx.recv(stop.get_token()).error(), base::RecvStopError::stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_TRUE(tx.try_send(8));
  EXPECT_EQ(rx.recv(stop.get_token()).error(), base::RecvStopError::stopped) << "a requested stop wins";
  EXPECT_EQ(rx.try_recv().value(), 8);

  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.recv(never.get_token()).error(), base::RecvStopError::disconnected);
}

namespace {
// A message that carries a sender of its own channel, as a request with a reply path may.
struct Message {
  std::optional<base::Sender<Message>> back;
  std::shared_ptr<int> payload;
};
}  // namespace

TEST(Channel, DroppingTheReceiverReleasesValuesLeftInIt) {
  auto payload = std::make_shared<int>(1);
  auto [tx, rx] = base::unbounded_channel<Message>();
  ASSERT_TRUE(tx.send(Message{tx, payload}));
  { auto gone = std::move(tx); }
  EXPECT_EQ(payload.use_count(), 2);
  // The queued message's sender is destroyed with it; that must not wait on the channel's lock.
  { auto gone = std::move(rx); }
  EXPECT_EQ(payload.use_count(), 1);
}

TEST(Oneshot, DeliversOneValue) {
  auto [tx, rx] = base::oneshot<std::string>();
  EXPECT_EQ(rx.try_recv().error(), base::TryRecvError::empty);
  EXPECT_EQ(rx.recv_timeout(10ms).error(), base::RecvTimeoutError::timeout);
  std::jthread replier([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(std::move(tx).send("reply"));
  });
  EXPECT_EQ(rx.recv().value(), "reply");
  replier.join();
  EXPECT_EQ(rx.recv().error(), base::RecvError::disconnected);
}

TEST(Oneshot, SenderDroppedWithoutSendingDisconnects) {
  auto [tx, rx] = base::oneshot<int>();
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.recv().error(), base::RecvError::disconnected);
  EXPECT_EQ(rx.try_recv().error(), base::TryRecvError::disconnected);
  EXPECT_EQ(rx.recv_timeout(1s).error(), base::RecvTimeoutError::disconnected);
}

TEST(Oneshot, SendToADroppedReceiverGivesTheValueBack) {
  auto [tx, rx] = base::oneshot<std::unique_ptr<int>>();
  { auto gone = std::move(rx); }
  auto sent = std::move(tx).send(std::make_unique<int>(9));
  ASSERT_FALSE(sent);
  EXPECT_EQ(*sent.error().value, 9);
}

TEST(Doorbell, RingsForEveryChannelItHangsOnAndKeepsARingForTheNextWait) {
  auto bell = std::make_shared<base::Doorbell>();
  auto [numbers_tx, numbers_rx] = base::unbounded_channel<int>();
  auto [words_tx, words_rx] = base::channel<std::string>(1);
  const auto soon = [] { return std::chrono::steady_clock::now() + 1ms; };

  // A value that waits already when the bell is hung rings it at once.
  ASSERT_TRUE(numbers_tx.send(1));
  numbers_rx.hang(bell);
  words_rx.hang(bell);
  EXPECT_TRUE(bell->wait_until(soon()));
  EXPECT_FALSE(bell->wait_until(soon())) << "a ring is used up by the wait that saw it";

  // Sent while nobody waits: kept, and one wait takes both rings.
  ASSERT_TRUE(numbers_tx.send(2));
  ASSERT_TRUE(words_tx.try_send("two"));
  EXPECT_TRUE(bell->wait_until(soon()));
  EXPECT_FALSE(bell->wait_until(soon()));
  EXPECT_EQ(numbers_rx.try_recv().value(), 1);
  EXPECT_EQ(words_rx.try_recv().value(), "two");

  // The last sender going rings it too; a copy going does not.
  auto copy = words_tx;
  { auto gone = std::move(copy); }
  EXPECT_FALSE(bell->wait_until(soon()));
  { auto gone = std::move(words_tx); }
  EXPECT_TRUE(bell->wait_until(soon()));
  EXPECT_EQ(words_rx.try_recv().error(), base::TryRecvError::disconnected);
}

TEST(Doorbell, AWaitOnAFarDeadlineEndsAtTheFirstValueFromAnotherThread) {
  auto bell = std::make_shared<base::Doorbell>();
  auto [tx, rx] = base::unbounded_channel<int>();
  rx.hang(bell);
  const auto started = std::chrono::steady_clock::now();
  // The sender stays connected to the end: its going away would ring the bell again, and on a
  // busy machine that ring can land in the manual-clock wait below.
  std::jthread sender([&tx] {
    std::this_thread::sleep_for(30ms);
    (void)tx.send(5);
  });
  EXPECT_TRUE(bell->wait_until(started + 1h));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(rx.try_recv().value(), 5);

  // On a manual clock the deadline is the clock's: moving it ends the wait without a ring.
  base::ManualClock clock;
  std::jthread mover([&] {
    if (clock.wait_for_waiters(1)) clock.advance(2s);
  });
  EXPECT_FALSE(bell->wait_until(clock.now() + 1s, clock));
}
