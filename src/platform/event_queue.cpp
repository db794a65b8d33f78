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
  if (ended_ || events_.empty()) return std::nullopt;
  LoopEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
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
  return exit_code_.value_or(otherwise);
}

}  // namespace ossaria
