// The event queue every backend runs on: order, the close behind earlier
// events, events after the end, a handler that pumps messages, and posts
// from other threads.
#include "platform/event_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ossaria {
namespace {

std::string describe(const LoopEvent& event) {
  if (std::holds_alternative<CloseRequested>(event)) return "close";
  if (std::holds_alternative<TimerFired>(event)) return "timer";
  const auto& host = std::get<HostEvent>(event);
  if (std::holds_alternative<ChangeServer>(host)) return "change";
  return std::get<Connect>(host).text;
}

// Records what it is handed; ends the loop on a close, like the launcher's.
class RecordingHandler final : public LoopHandler {
 public:
  RecordingHandler(std::vector<std::string>& seen, std::function<void(const LoopEvent&)> during = {},
                   bool* released = nullptr)
      : seen_(seen), during_(std::move(during)), released_(released) {}
  ~RecordingHandler() override {
    if (released_ != nullptr) *released_ = true;
  }

  std::optional<int> on_event(LoopEvent event) override {
    EXPECT_FALSE(inside_) << "the handler was entered again";
    inside_ = true;
    seen_.push_back(describe(event));
    if (during_) during_(event);
    inside_ = false;
    if (std::holds_alternative<CloseRequested>(event)) return 7;
    return std::nullopt;
  }

 private:
  std::vector<std::string>& seen_;
  std::function<void(const LoopEvent&)> during_;
  bool* released_;
  bool inside_ = false;
};

class EventQueueTest : public testing::Test {
 protected:
  LoopEvent connect(std::string text) { return HostEvent{Connect{std::move(text)}}; }
  // Made in place: GCC 12 under the sanitizers warns of a string in the
  // converted temporary that the variant never holds.
  static LoopEvent change_server() { return LoopEvent{std::in_place_type<HostEvent>, std::in_place_type<ChangeServer>}; }

  // The backend's timer running out: what the queue asked it to call.
  void run_out() {
    ASSERT_TRUE(fired) << "no timer runs";
    std::exchange(fired, nullptr)();
  }

  std::atomic<int> wakes{0};
  std::vector<int> quits;
  std::vector<std::string> seen;
  std::vector<std::chrono::milliseconds> timer_starts;
  int timer_stops = 0;
  std::function<void()> fired;
  EventQueue queue{LoopPrimitives{
      .wake = [this] { ++wakes; },
      .quit = [this](int code) { quits.push_back(code); },
      .start_timer =
          [this](std::chrono::milliseconds delay, std::function<void()> callback) {
            timer_starts.push_back(delay);
            fired = std::move(callback);
          },
      .stop_timer =
          [this] {
            ++timer_stops;
            fired = nullptr;
          },
  }};
};

TEST_F(EventQueueTest, TheTimerRunningOutIsAnEventThroughTheQueue) {
  queue.start(std::make_unique<RecordingHandler>(seen));
  queue.start_timer(std::chrono::milliseconds(3000));
  EXPECT_EQ(timer_starts, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(3000)});
  queue.post(connect("a"));
  run_out();
  EXPECT_TRUE(seen.empty()) << "handed over before the loop came round";
  queue.dispatch();
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "timer"}));
  queue.stop_timer();
  EXPECT_EQ(timer_stops, 0) << "a timer that ran out has nothing to stop";
}

// The backend's timer ran out and its event waits in the queue; a stop or a
// new start handled before it makes it stale.
struct OvertakenCase {
  std::string name;
  std::function<void(EventQueue&)> meanwhile;
  std::vector<std::string> seen;
};

void PrintTo(const OvertakenCase& overtaken, std::ostream* out) { *out << overtaken.name; }

class OvertakenTimer : public EventQueueTest, public testing::WithParamInterface<OvertakenCase> {};

TEST_P(OvertakenTimer, IsDroppedInTheQueue) {
  queue.start_timer(std::chrono::milliseconds(10));
  queue.post(connect("first"));
  run_out();
  queue.start(std::make_unique<RecordingHandler>(seen, [this](const LoopEvent& event) {
    if (describe(event) == "first") GetParam().meanwhile(queue);
  }));
  if (fired) run_out();
  queue.dispatch();
  EXPECT_EQ(seen, GetParam().seen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OvertakenTimer,
    testing::Values(OvertakenCase{"Stopped", [](EventQueue& q) { q.stop_timer(); }, {"first"}},
                    OvertakenCase{"StartedAgain",
                                  [](EventQueue& q) { q.start_timer(std::chrono::milliseconds(20)); },
                                  {"first", "timer"}},
                    OvertakenCase{"StartedAgainAndStopped",
                                  [](EventQueue& q) {
                                    q.start_timer(std::chrono::milliseconds(20));
                                    q.stop_timer();
                                  },
                                  {"first"}},
                    OvertakenCase{"NothingMeanwhile", [](EventQueue&) {}, {"first", "timer"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(EventQueueTest, TheEndStopsTheTimerAndNoneStartsAfterIt) {
  queue.start(std::make_unique<RecordingHandler>(seen));
  queue.start_timer(std::chrono::milliseconds(10));
  queue.finish(0);
  EXPECT_EQ(timer_stops, 1);
  EXPECT_FALSE(fired);
  queue.start_timer(std::chrono::milliseconds(10));
  EXPECT_EQ(timer_starts.size(), 1u);
}

TEST_F(EventQueueTest, EventsPostedBeforeTheHandlerWaitForItInOrder) {
  EXPECT_TRUE(queue.post(connect("a")));
  EXPECT_TRUE(queue.post(change_server()));
  EXPECT_TRUE(queue.post(connect("b")));
  queue.dispatch();  // a wake-up before the loop runs finds no handler
  EXPECT_TRUE(seen.empty());
  queue.start(std::make_unique<RecordingHandler>(seen));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "change", "b"}));
}

TEST_F(EventQueueTest, WakesOnlyWhenTheQueueStopsBeingEmpty) {
  queue.start(std::make_unique<RecordingHandler>(seen));
  for (const char* text : {"a", "b", "c"}) queue.post(connect(text));
  EXPECT_EQ(wakes, 1);
  queue.dispatch();
  queue.post(connect("d"));
  EXPECT_EQ(wakes, 2);
  queue.dispatch();
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(EventQueueTest, CloseEndsAfterTheEventsBeforeItAndDropsTheRest) {
  bool released = false;
  queue.start(std::make_unique<RecordingHandler>(seen, nullptr, &released));
  queue.post(connect("before"));
  queue.post(CloseRequested{});
  queue.post(connect("after"));
  queue.dispatch();
  EXPECT_EQ(seen, (std::vector<std::string>{"before", "close"}));
  EXPECT_EQ(quits, std::vector<int>{7});

  EXPECT_FALSE(queue.post(connect("late"))) << "no events once the loop is ending";
  queue.dispatch();
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_FALSE(released) << "the handler lives until the backend's loop returns";
  EXPECT_EQ(queue.finish(1), 7);
  EXPECT_TRUE(released);
  EXPECT_EQ(quits.size(), 1u);
}

TEST_F(EventQueueTest, FinishWithoutACloseGivesTheBackendsCode) {
  queue.start(std::make_unique<RecordingHandler>(seen));
  queue.post(connect("left over"));
  EXPECT_EQ(queue.finish(3), 3);
  EXPECT_TRUE(seen.empty()) << "what is left at the end is dropped, not handled";
  EXPECT_FALSE(queue.post(connect("after")));
}

// A handler that pumps messages (a modal dialog, say) reaches dispatch from
// inside itself; what it posts meanwhile is handled after it returns.
TEST_F(EventQueueTest, AHandlerThatPumpsIsNotEnteredAgain) {
  queue.start(std::make_unique<RecordingHandler>(seen, [this](const LoopEvent& event) {
    if (describe(event) != "outer") return;
    queue.post(connect("posted inside"));
    queue.dispatch();
    EXPECT_EQ(seen, std::vector<std::string>{"outer"});
  }));
  queue.post(connect("outer"));
  queue.post(connect("next"));
  queue.dispatch();
  EXPECT_EQ(seen, (std::vector<std::string>{"outer", "next", "posted inside"}));
}

TEST_F(EventQueueTest, AHandlerReleasedAtTheEndMayStillPost) {
  class PostsWhenGone final : public LoopHandler {
   public:
    explicit PostsWhenGone(EventQueue& queue) : queue_(queue) {}
    ~PostsWhenGone() override { EXPECT_FALSE(queue_.post(EventQueueTest::change_server())); }
    std::optional<int> on_event(LoopEvent) override { return std::nullopt; }

   private:
    EventQueue& queue_;
  };
  queue.start(std::make_unique<PostsWhenGone>(queue));
  EXPECT_EQ(queue.finish(0), 0);
}

TEST_F(EventQueueTest, PostsFromOtherThreadsArriveWholeAndInEachThreadsOrder) {
  constexpr int THREADS = 4;
  constexpr int EACH = 5000;
  queue.start(std::make_unique<RecordingHandler>(seen));
  std::vector<std::thread> posters;
  for (int t = 0; t < THREADS; ++t) {
    posters.emplace_back([this, t] {
      for (int i = 0; i < EACH; ++i) queue.post(connect(std::to_string(t) + ":" + std::to_string(i)));
    });
  }
  for (auto& poster : posters) poster.join();
  queue.dispatch();

  ASSERT_EQ(seen.size(), static_cast<std::size_t>(THREADS * EACH));
  std::vector<int> next(THREADS, 0);
  for (const auto& text : seen) {
    const int thread = std::stoi(text.substr(0, text.find(':')));
    EXPECT_EQ(std::stoi(text.substr(text.find(':') + 1)), next[thread]++) << text;
  }
}

TEST(QueueProxy, PostsWhileTheQueueLives) {
  std::vector<std::string> seen;
  auto queue = std::make_shared<EventQueue>(
      LoopPrimitives{.wake = [] {}, .quit = [](int) {}, .start_timer = {}, .stop_timer = {}});
  QueueProxy proxy(queue);
  EXPECT_TRUE(proxy.post(Connect{"a"}));
  queue->start(std::make_unique<RecordingHandler>(seen));
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
  queue->finish(0);
  EXPECT_FALSE(proxy.post(Connect{"b"}));
  queue.reset();
  EXPECT_FALSE(proxy.post(Connect{"c"}));
}

}  // namespace
}  // namespace ossaria
