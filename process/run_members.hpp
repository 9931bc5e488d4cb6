// The processes of a run, and how they end: one enumeration, one kill routine.
//
// RunMembers knows every process below a root (a run's reaper, or this program for what a lost
// reaper left): the run's own time, its input gate and its end all look at the run through it.
// Each look takes in the processes started since the last one, found among the process ids
// handed out since then (/proc/loadavg names the latest) and those of the latest ids whose
// /proc entry had not appeared yet, not by a scan of /proc (which costs about 10 us a process
// of the machine), and reads again the state of every process it knows.
//
// end_members is the one way a run's processes are ended: kill, wait a little, reap, look
// again, until nothing is left or the bound has passed; at the bound everything left is killed
// once more, and what still runs is given up on and named.
#pragma once

#include "proc_info.hpp"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace primer {

// A process besides the child that was still running when its run ended, and was killed.
struct StrayProcess {
  pid_t pid;
  std::string comm;         // its name, from /proc/PID/comm
  char unreaped_state = 0;  // 0: reaped; else its state in /proc when the cleanup gave up on
                            // it (D: uninterruptible sleep), and it was left behind
};

class RunMembers {
 public:
  // Which of the root's direct children belong to the run (with everything below them).
  using Admit = std::function<bool(pid_t, const ProcState&)>;

  // The processes below `root` (with `admit`, below those of its children it admits).
  // `proc_root` is where procfs is mounted. `started_after`: the latest process id (latest_pid)
  // before the first of them was started, when known; then no look scans every process unless
  // asked to or the ids wrap around. Else the first look does.
  explicit RunMembers(pid_t root, std::string proc_root = "/proc", Admit admit = {},
                      pid_t started_after = -1);

  // Looks again: takes in the processes started since the last look (with `full`, and at a
  // first look with no `started_after`: every process) whose parent is the root or a member, reads
  // the state of every member again, and forgets those that are gone. Returns the members, ended
  // ones (zombies) included until they are reaped.
  const ProcessTable& look(bool full = false);
  const ProcessTable& members() const { return members_; }

  pid_t root() const { return root_; }
  const std::string& proc_root() const { return proc_root_; }

 private:
  bool joins(pid_t pid, const ProcState& state) const;

  // An id handed out whose /proc entry a look did not find yet is looked at again by later
  // looks while it is among the latest kLatestIdsAwaited ids, for kAwaitedFor at most.
  static constexpr pid_t kLatestIdsAwaited = 64;
  static constexpr std::chrono::milliseconds kAwaitedFor{50};
  struct NotShownYet {
    pid_t pid;
    std::chrono::steady_clock::time_point since;
  };

  pid_t root_;
  std::string proc_root_;
  Admit admit_;
  pid_t latest_;  // the latest process id when the members were last looked for
  std::vector<NotShownYet> not_shown_yet_;
  ProcessTable members_;
};

// How a run's processes are ended: by the process they are below (the root of `members`).
struct StopSequence {
  std::chrono::nanoseconds bound;       // the longest the whole end may take
  std::function<bool(pid_t)> is_child;  // the run's own child: never a stray
  std::function<void()> before_kill;    // each round, before the members are killed
  std::function<void()> wait;           // after the kill: until a member may have ended
  // Reaps what has ended, adding each to `reaped` in the order reaped (`seen_running` tells
  // those that were still running when the end began); false once nothing is left at all.
  std::function<bool(const std::function<bool(pid_t)>& seen_running, std::vector<pid_t>& reaped)>
      reap;
};

// What end_members found: the processes that were still running (the child aside), in the
// order they were reaped by the root; then those it gave up on (the child among them), their
// state set.
struct Ended {
  std::vector<StrayProcess> strays;
  std::vector<StrayProcess> left_behind;
  bool any = false;  // whether there was any member at all, running or ended
};

// Kills (SIGKILL) every member of the run and reaps it, until none is left or the bound has
// passed. Only a direct child of the root is killed before the bound (only its id is sure to be
// what it was until it is reaped); deeper ones come to the root as their parents die. At the
// bound everything left is killed, reaped once more, and what still runs is left behind.
Ended end_members(RunMembers& members, const StopSequence& stop);

}  // namespace primer
