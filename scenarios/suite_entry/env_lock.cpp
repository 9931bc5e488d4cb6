/*
 * A mutex that remembers a holder's exceptional exit: its guard counts uncaught exceptions before
 * locking and again when destroyed, and sets the mark before unlocking, so the next holder sees
 * it.
 */
#include "env_lock.hpp"

#include <exception>
#include <utility>

namespace primer {

PoisonableMutex ENV_LOCK;

PoisonableMutex::Guard::Guard(PoisonableMutex& mutex)
    : mutex_(&mutex), exceptions_at_entry_(std::uncaught_exceptions()) {
  mutex_->mutex_.lock();
  was_poisoned_ = mutex_->poisoned_.load();
}

PoisonableMutex::Guard::Guard(Guard&& other) noexcept
    : mutex_(std::exchange(other.mutex_, nullptr)),
      exceptions_at_entry_(other.exceptions_at_entry_),
      was_poisoned_(other.was_poisoned_) {}

PoisonableMutex::Guard::~Guard() {
  // A moved-from guard no longer owns the lock.
  if (mutex_ == nullptr) return;
  if (std::uncaught_exceptions() > exceptions_at_entry_) mutex_->poisoned_.store(true);
  mutex_->mutex_.unlock();
}

PoisonableMutex::Guard PoisonableMutex::lock() {
  return Guard(*this);
}

}  // namespace primer
