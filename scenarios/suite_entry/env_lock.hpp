// ENV_LOCK: the one process-wide lock that keeps the suite's scenarios from overlapping.
//
// It guards no data of its own: what it protects is the process environment, which each
// scenario changes for its duration and every child it starts inherits. Besides locked and
// unlocked it carries a poisoned mark, set when a holder leaves by an exception and never
// cleared; acquiring a poisoned lock reports the mark and otherwise works as usual.
#pragma once

#include <atomic>
#include <mutex>

namespace primer {

class PoisonableMutex {
 public:
  // Holds the lock until released. Releasing it while an exception that began after the
  // acquisition unwinds sets the poisoned mark first.
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard();
    // Whether the lock carried the poisoned mark when this guard acquired it.
    bool was_poisoned() const { return was_poisoned_; }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex& mutex);

    PoisonableMutex* mutex_;
    int exceptions_at_entry_;
    bool was_poisoned_;
  };

  // Waits, with no time limit, until the lock is free and takes it.
  Guard lock();
  // Whether a holder has ever left by an exception.
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

extern PoisonableMutex ENV_LOCK;

}  // namespace primer
