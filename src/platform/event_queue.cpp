#include "platform/event_queue.hpp"

namespace ossaria {

EventQueue::EventQueue(LoopPrimitives primitives) : primitives_(std::move(primitives)) {}

bool EventQueue::post(LoopEvent event) {
  bool first = false;
  {
    const std::lock_guard lock(mutex_);
    if (ended_) return false;
    events_.push_back(std::move(event));
    first = events_.size() == 1;
  }
  // Outside the lock: a backend's wake may run the loop's code at once.
  if (first) primitives_.wake();
  return true;
}

void EventQueue::start(std::unique_ptr<LoopHandler> handler) {
  handler_ = std::move(handler);
  dispatch();
}

std::optional<LoopEvent> EventQueue::take_next() {
  const std::lock_guard lock(mutex_);
  for (;;) {
    if (ended_ || events_.empty()) return std::nullopt;
    LoopEvent event = std::move(events_.front());
    events_.pop_front();
    if (stale(event)) continue;
    if (std::holds_alternative<TimerFired>(event)) timer_started_ = 0;
    return event;
  }
}

// Posted when the backend's timer ran out, then overtaken in the queue by
// a stop or a later start.
bool EventQueue::stale(const LoopEvent& event) const {
  const auto* fired = std::get_if<TimerFired>(&event);
  return fired != nullptr && fired->started != timer_started_;
}

void EventQueue::start_timer(std::chrono::milliseconds delay) {
  {
    const std::lock_guard lock(mutex_);
    if (ended_) return;
  }
  timer_started_ = ++timer_starts_;
  primitives_.start_timer(delay, [this, started = timer_started_] { post(TimerFired{started}); });
}

void EventQueue::stop_timer() {
  if (timer_started_ == 0) return;
  timer_started_ = 0;
  primitives_.stop_timer();
}

void EventQueue::dispatch() {
  if (!handler_ || dispatching_) return;
  dispatching_ = true;
  // The handler runs without the lock, so it may post.
  while (auto event = take_next()) {
    if (const auto code = handler_->on_event(std::move(*event))) {
      std::deque<LoopEvent> dropped;
      {
        const std::lock_guard lock(mutex_);
        ended_ = true;
        dropped.swap(events_);
      }
      exit_code_ = code;
      primitives_.quit(*code);
      break;
    }
  }
  dispatching_ = false;
}

int EventQueue::finish(int otherwise) {
  std::deque<LoopEvent> dropped;
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(events_);
  }
  // Released without the lock: what it owns may still try to post.
  handler_.reset();
  stop_timer();
  return exit_code_.value_or(otherwise);
}

}  // namespace ossaria
