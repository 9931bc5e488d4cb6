// Load on the machine, made by a test and ended with it: busy processes that compete with what
// the test runs for a CPU, as other jobs do on a shared CI machine. Each is in a session of its
// own, as other jobs are: where the kernel shares a CPU among sessions first (autogroups), a
// run that is in a session of its own too gets no more of it than any one of them.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace primer::testing_support {

// Tests that load the machine take turns (one lock for the build's tests, held while the load
// lasts), so that loads never pile up on one another.
class MachineLoad {
 public:
  // `count` processes that compute without end; with `cpu`, each is bound to that CPU. They
  // die with this process, however it ends.
  explicit MachineLoad(int count, std::optional<int> cpu = std::nullopt)
      : lock_(::open(MACHINE_LOAD_LOCK, O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (lock_ >= 0) ::flock(lock_, LOCK_EX);
    const pid_t parent = ::getpid();
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) std::_Exit(0);
        ::setsid();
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
    if (lock_ >= 0) ::close(lock_);  // and with it the lock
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
  int lock_;
  std::vector<pid_t> pids_;
};

}  // namespace primer::testing_support
