// Load on the machine, made by a test and ended with it: busy processes that compete with what
// the test runs for a CPU, as other jobs do on a shared CI machine.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace primer::testing_support {

class MachineLoad {
 public:
  // `count` processes that compute without end; with `cpu`, each is bound to that CPU.
  explicit MachineLoad(int count, std::optional<int> cpu = std::nullopt) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        if (cpu) {
          cpu_set_t one;
          CPU_ZERO(&one);
          CPU_SET(*cpu, &one);
          ::sched_setaffinity(0, sizeof one, &one);
        }
        volatile unsigned long spins = 0;
        for (;;) spins = spins + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  MachineLoad(const MachineLoad&) = delete;
  MachineLoad& operator=(const MachineLoad&) = delete;
  ~MachineLoad() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }

  // One more busy process than the machine has CPUs for this process.
  static int more_than_the_cpus() {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    const int cpus = ::sched_getaffinity(0, sizeof mine, &mine) == 0 ? CPU_COUNT(&mine) : 1;
    return cpus + 1;
  }

  // The first CPU this process may run on.
  static int first_cpu() {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) return 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &mine)) return cpu;
    }
    return 0;
  }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace primer::testing_support
