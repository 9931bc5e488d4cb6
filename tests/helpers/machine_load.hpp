// Load on the machine, made by a test and ended with it: busy processes that compete with what
// the test runs for a CPU, as other jobs do on a shared CI machine. Each is in a session of its
// own, as other jobs are: where the kernel shares a CPU among sessions first (autogroups), a
// run that is in a session of its own too gets no more of it than any one of them.
#pragma once

#include "forked_children.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>

namespace primer::testing_support {

// Tests that load the machine take turns (one lock for the build's tests, held while the load
// lasts), so that loads never pile up on one another.
class MachineLoad {
 public:
  // `count` processes that compute without end; with `cpu`, each is bound to that CPU. They
  // die with this process, however it ends.
  explicit MachineLoad(int count, std::optional<int> cpu = std::nullopt)
      : lock_(MACHINE_LOAD_LOCK), busy_(count, [cpu] {
          ::setsid();
          if (cpu) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(*cpu, &one);
            ::sched_setaffinity(0, sizeof one, &one);
          }
          volatile unsigned long spins = 0;
          for (;;) spins = spins + 1;
        }) {}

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
  // Held from before the load starts until after it has ended.
  class Turn {
   public:
    explicit Turn(const char* path) : fd_(::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
      if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
      if (fd_ >= 0) ::close(fd_);  // and with it the lock
    }

   private:
    int fd_;
  };

  Turn lock_;
  ForkedChildren busy_;
};

}  // namespace primer::testing_support
