// The launcher's event queue, the same for every backend: events wait here
// in posting order and are handed to the loop's handler one at a time,
// after the callback that posted them has returned. A backend supplies its
// primitives only: waking its loop so that it calls dispatch, ending it, and
// one one-shot timer.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/platform.hpp"

namespace ossaria {

struct LoopPrimitives {
  // Any thread: have the UI thread call dispatch soon. Called only when the
  // queue goes from empty to holding an event, so one wake-up is waiting at
  // most at any time.
  std::function<void()> wake;
  // UI thread: end the backend's loop; the queue has its exit code.
  std::function<void(int exit_code)> quit;
  // UI thread: call `fired` once, on the UI thread from the backend's loop,
  // `delay` from now, replacing any timer started before.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> fired)> start_timer;
  // UI thread: the timer started last, if it has not fired, never fires.
  std::function<void()> stop_timer;
};

class EventQueue {
 public:
  explicit EventQueue(LoopPrimitives primitives);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Any thread. False once the loop has ended or is ending: the event is
  // dropped.
  bool post(LoopEvent event);

  // UI thread: the handler takes over; what waited for it is handled now.
  void start(std::unique_ptr<LoopHandler> handler);

  // UI thread: hands the waiting events to the handler in order until none
  // is left or one ends the loop. A handler that pumps messages itself
  // would call this again from inside; that call returns at once, and what
  // arrives meanwhile waits for the outer one.
  void dispatch();

  // UI thread, after the backend's loop has returned: drops what is left,
  // releases the handler with all it owns, stops the timer, and gives the
  // exit code (the handler's, else `otherwise`).
  int finish(int otherwise);

  // UI thread: the loop's timer (LoopTimer). Its TimerFired waits in the
  // queue like any event; one that a later start or a stop overtook there
  // is dropped.
  void start_timer(std::chrono::milliseconds delay);
  void stop_timer();

 private:
  std::optional<LoopEvent> take_next();
  bool stale(const LoopEvent& event) const;

  LoopPrimitives primitives_;
  std::mutex mutex_;  // guards events_ and ended_
  std::deque<LoopEvent> events_;
  bool ended_ = false;
  // UI thread only.
  std::unique_ptr<LoopHandler> handler_;
  bool dispatching_ = false;
  std::optional<int> exit_code_;
  // The latest start of the timer, 0 when none is running.
  std::uint64_t timer_started_ = 0;
  std::uint64_t timer_starts_ = 0;
};

// The proxy every backend hands out: posts into the queue while it lives.
class QueueProxy final : public EventProxy {
 public:
  explicit QueueProxy(std::weak_ptr<EventQueue> queue) : queue_(std::move(queue)) {}

  bool post(HostEvent event) override {
    const auto queue = queue_.lock();
    return queue && queue->post(std::move(event));
  }

 private:
  std::weak_ptr<EventQueue> queue_;
};

// The timer every backend hands out, on its queue.
class QueueTimer final : public LoopTimer {
 public:
  explicit QueueTimer(std::weak_ptr<EventQueue> queue) : queue_(std::move(queue)) {}

  void start(std::chrono::milliseconds delay) override {
    if (const auto queue = queue_.lock()) queue->start_timer(delay);
  }

  void stop() override {
    if (const auto queue = queue_.lock()) queue->stop_timer();
  }

 private:
  std::weak_ptr<EventQueue> queue_;
};

}  // namespace ossaria
