// Processes a test forks for the length of a check: each dies with the test's process, however
// that ends, and all are killed and reaped when the test is done with them.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace primer::testing_support {

class ForkedChildren {
 public:
  // Forks `count` children, each running `body` (which never returns); stops at the first fork
  // that fails (size() tells how many there are).
  template <class Body>
  ForkedChildren(int count, Body body) {
    pids_.reserve(static_cast<size_t>(count));
    const pid_t parent = ::getpid();
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) std::_Exit(0);
        body();
        std::_Exit(0);
      }
      if (pid < 0) break;
      pids_.push_back(pid);
    }
  }
  ForkedChildren(const ForkedChildren&) = delete;
  ForkedChildren& operator=(const ForkedChildren&) = delete;
  ~ForkedChildren() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }

  size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace primer::testing_support
