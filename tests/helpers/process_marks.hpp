// Marks that the test programs (child_probe, zub_fault_double) leave about their own
// processes, so that a test can tell afterwards whether any of them still runs.
//
// Each process writes DIR/<pid> holding its start time; a pid with the same start time in
// /proc that is not a zombie is the same process, still running (pids may be reused).
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace process_marks {

// Fields 3 (state), 4 (parent) and 22 (start time) of /proc/<pid>/stat; empty texts and
// parent -1 when there is no such process.
struct ProcStat {
  std::string state;
  pid_t parent = -1;
  std::string start_time;
};

// The text of /proc/<pid>/stat; empty when there is no such process, or when it ended while
// the file was read (the read then fails with ESRCH, which the stream buffer throws).
inline std::string stat_text(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/stat");
  try {
    return std::string((std::istreambuf_iterator<char>(file)), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

inline ProcStat proc_stat(const std::string& pid) {
  const std::string stat = stat_text(pid);
  if (stat.empty()) return {};
  // The command name, field 2, ends with the last ')'; field 3 follows after a blank.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> values(20);
  for (std::string& value : values) fields >> value;
  return {values[0], static_cast<pid_t>(std::stol(values[1])), values[19]};
}

// Leaves DIR/<pid> holding this process's start time.
inline void note_this_process(const std::filesystem::path& dir) {
  const std::string pid = std::to_string(::getpid());
  std::ofstream(dir / pid) << proc_stat(pid).start_time;
}

// The noted processes: pid -> start time.
inline std::map<pid_t, std::string> noted(const std::filesystem::path& dir) {
  std::map<pid_t, std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path());
    found[std::stoi(entry.path().filename())] =
        std::string((std::istreambuf_iterator<char>(file)), {});
  }
  return found;
}

// The noted processes that still run.
inline std::vector<pid_t> still_running(const std::filesystem::path& dir) {
  std::vector<pid_t> alive;
  for (const auto& [pid, start_time] : noted(dir)) {
    const ProcStat now = proc_stat(std::to_string(pid));
    if (now.state != "" && now.state != "Z" && now.start_time == start_time) alive.push_back(pid);
  }
  return alive;
}

[[noreturn]] inline void hang_forever() {
  for (;;) ::pause();
}

// The parent of process `pid`, from /proc; -1 when there is no such process.
inline pid_t parent_of(pid_t pid) {
  return proc_stat(std::to_string(pid)).parent;
}

// Starts a process that leaves this process's group the way `kind` says, with its standard
// streams on /dev/null (it holds none of the run's output), leaves its mark in `marks` and
// runs until it is killed. Returns once it is marked. Kinds:
//   setsid           a new session
//   double_fork      a grandchild in a process group of its own; its parent exits at once
//   setsid_ignoring  a new session, SIGHUP and SIGTERM ignored
//   main_thread_exited  a new session whose main thread ends while another runs on
//   writer           a new session that writes the file `write_dir`/escapee every 5 ms (the
//                    first time before this returns)
// Returns false for an unknown kind.
inline bool start_escapee(const std::string& kind, const std::filesystem::path& marks,
                          const std::filesystem::path& write_dir) {
  if (kind != "setsid" && kind != "double_fork" && kind != "setsid_ignoring" && kind != "writer" &&
      kind != "main_thread_exited") {
    return false;
  }
  int ready[2];
  if (::pipe(ready) != 0) return false;
  const pid_t first = ::fork();
  if (first == 0) {
    ::close(ready[0]);
    if (kind == "double_fork") {
      if (::fork() != 0) ::_exit(0);
      ::setpgid(0, 0);
    } else {
      ::setsid();
    }
    if (kind == "setsid_ignoring") {
      ::signal(SIGHUP, SIG_IGN);
      ::signal(SIGTERM, SIG_IGN);
    }
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    note_this_process(marks);
    // A writer has written once before it says it is ready.
    for (int round = 0; kind == "writer" || round == 0; ++round) {
      if (kind == "writer") std::ofstream(write_dir / "escapee") << round;
      if (round == 0) {
        [[maybe_unused]] const ssize_t sent = ::write(ready[1], "!", 1);
        ::close(ready[1]);
      }
      if (kind == "writer") ::usleep(5000);
    }
    if (kind == "main_thread_exited") {
      // Its main thread ends, so that /proc shows it as a zombie, while another runs on.
      std::thread(hang_forever).detach();
      ::pthread_exit(nullptr);
    }
    hang_forever();
  }
  ::close(ready[1]);
  char byte;
  const bool started = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  // The parent of a double fork exits at once; any other kind is the escapee itself.
  if (kind == "double_fork") ::waitpid(first, nullptr, 0);
  return started;
}

}  // namespace process_marks
