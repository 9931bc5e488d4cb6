// Marks that the test programs (child_probe, zub_fault_double) leave about their own
// processes, so that a test can tell afterwards whether any of them still runs.
//
// Each process writes DIR/<pid> holding its start time; a pid with the same start time in
// /proc that is not a zombie is the same process, still running (pids may be reused).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace process_marks {

// Fields 3 (state) and 22 (start time) of /proc/<pid>/stat; both empty when there is no such
// process.
struct ProcStat {
  std::string state;
  std::string start_time;
};

inline ProcStat proc_stat(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), {});
  if (stat.empty()) return {};
  // The command name, field 2, ends with the last ')'; field 3 follows after a blank.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> values(20);
  for (std::string& value : values) fields >> value;
  return {values[0], values[19]};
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

}  // namespace process_marks
