#include "run_members.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

namespace primer {

RunMembers::RunMembers(pid_t root, std::string proc_root, Admit admit, pid_t started_after)
    : root_(root),
      proc_root_(std::move(proc_root)),
      admit_(std::move(admit)),
      latest_(started_after) {}

bool RunMembers::joins(pid_t pid, const ProcState& state) const {
  if (state.parent == root_) return !admit_ || admit_(pid, state);
  return members_.contains(state.parent);
}

const ProcessTable& RunMembers::look(bool full) {
  const std::string dir = proc_root_ + "/";
  const pid_t latest = latest_pid(proc_root_);
  if (full || latest_ < 0 || latest < latest_) {
    // Asked, no start known, or the ids wrapped around: every process; what started since the
    // scan began is found below, among the ids after it.
    const ProcessScan scan = scan_processes(proc_root_);
    for (const auto& [pid, state] : scan.processes) {
      if (state.parent == root_ && joins(pid, state)) {
        members_.insert_or_assign(pid, state);
        members_.merge(processes_below(scan.processes, pid));
      }
    }
    latest_ = scan.latest_before;
  }
  // Takes in the process `pid` if it joins the run; false when /proc does not show it.
  const auto take_in = [&](pid_t pid) {
    const std::string here = dir + std::to_string(pid);
    const auto state = parse_proc_stat(read_whole_file(here + "/stat"));
    if (!state) return false;
    if (members_.contains(pid) || !joins(pid, *state)) return true;
    // A thread's id leads to its process's figures too, with its process's parent: only a
    // process counts.
    const std::string status = read_whole_file(here + "/status");
    const size_t tgid = status.find("\nTgid:");
    if (tgid != std::string::npos && std::strtol(status.c_str() + tgid + 6, nullptr, 10) == pid) {
      members_.emplace(pid, *state);
    }
    return true;
  };
  // An id's /proc entry comes a moment after the id (later still on a busy machine): the
  // latest ids that showed none are looked at again for a while. Then, in order of process id,
  // so that a parent is taken in before its children (until the ids wrap around at the
  // kernel's pid_max: then the scan above takes them in).
  const auto now = std::chrono::steady_clock::now();
  const auto still_awaited = [&](pid_t pid, std::chrono::steady_clock::time_point since) {
    return latest - pid < kLatestIdsAwaited && now - since < kAwaitedFor;
  };
  std::vector<NotShownYet> awaited;
  for (const NotShownYet& id : not_shown_yet_) {
    if (still_awaited(id.pid, id.since) && !take_in(id.pid)) awaited.push_back(id);
  }
  for (pid_t pid = latest_ + 1; pid <= latest; ++pid) {
    if (!take_in(pid) && still_awaited(pid, now)) awaited.push_back({pid, now});
  }
  not_shown_yet_ = std::move(awaited);
  latest_ = std::max(latest_, latest);
  // Every member as it is now: one that is gone, or whose id now names a process outside the
  // run (a scan is older than what it shows), is no member.
  for (auto it = members_.begin(); it != members_.end();) {
    const auto state = parse_proc_stat(read_whole_file(dir + std::to_string(it->first) + "/stat"));
    if (state && joins(it->first, *state)) {
      it->second = *state;
      ++it;
    } else {
      it = members_.erase(it);
    }
  }
  return members_;
}

Ended end_members(RunMembers& members, const StopSequence& stop) {
  using Clock = std::chrono::steady_clock;
  Ended ended;
  std::map<pid_t, std::string> running;
  const auto seen_running = [&](pid_t pid) { return running.contains(pid); };
  const Clock::time_point give_up = Clock::now() + stop.bound;
  for (bool last = false;; last = last || Clock::now() >= give_up) {
    // Every process, each round: one that the ids handed out since the last look did not show
    // yet (its /proc entry comes a moment after its id) must not be missed here.
    const ProcessTable& found = members.look(true);
    if (found.empty()) return ended;  // nothing (left) to end
    ended.any = true;
    // What runs is noted before anything is killed: it was still running when the run ended.
    for (const auto& [pid, state] : found) {
      if (!has_ended(pid, state, members.proc_root()) && !stop.is_child(pid)) {
        running.try_emplace(pid, comm_of(pid));
      }
    }
    if (stop.before_kill) stop.before_kill();
    for (const auto& [pid, state] : found) {
      if (state.parent == members.root() || last) ::kill(pid, SIGKILL);
    }
    stop.wait();
    std::vector<pid_t> reaped;
    const bool more = stop.reap(seen_running, reaped);
    for (const pid_t pid : reaped) {
      if (const auto seen = running.find(pid); seen != running.end()) {
        ended.strays.push_back(StrayProcess{pid, std::move(seen->second)});
        running.erase(seen);
      }
    }
    if (!more) return ended;
    if (last) break;
  }
  // A zombie below a stuck process is its parent's to reap: the stuck one is the news.
  for (const auto& [pid, state] : members.look(true)) {
    if (has_ended(pid, state, members.proc_root())) continue;
    const auto seen = running.find(pid);
    ended.left_behind.push_back(
        StrayProcess{pid, seen != running.end() ? seen->second : comm_of(pid), state.state});
  }
  return ended;
}

}  // namespace primer
