// The cost of starting and draining children:
//  - run_hook_check draining 256 MiB on stdout plus 256 MiB on stderr from a writer child,
//    against a plain poll()/read() of the same child's pipes into one reused buffer;
//  - a first run of `zub hook-check` (fresh home, a typical 100-byte payload) against a
//    program that only reads its stdin, both started through run_hook_check.
#include "child_process.hpp"
#include "hook_check.hpp"
#include "scratch_dir.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kProbe = CHILD_PROBE_PATH;
const fs::path kZub = ZUB_PATH;
const fs::path kStdinFloor = STDIN_FLOOR_PATH;
constexpr const char* kFloodBytes = "268435456";  // 256 MiB on each stream

// The floor: spawn the writer with plain pipes and read both to their ends, keeping nothing.
size_t plain_drain(const std::vector<std::string>& environment) {
  int out[2], err[2], in[2];
  if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(in, O_CLOEXEC)) std::abort();
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::string program = kProbe.string(), arg = "hook-check";
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) std::abort();
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::close(in[1]);  // empty input
  static char buffer[1 << 16];
  size_t total = 0;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    ::poll(fds, 2, -1);
    for (pollfd& p : fds) {
      if (p.fd >= 0 && p.revents) {
        const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
        if (n > 0) {
          total += static_cast<size_t>(n);
        } else {
          ::close(p.fd);
          p.fd = -1;
          --open;
        }
      }
    }
  }
  int status;
  ::waitpid(pid, &status, 0);
  return total;
}

void BM_drain_plain_read_floor(benchmark::State& state) {
  std::vector<std::string> environment = primer::current_environment();
  primer::apply_env_ops(environment, {{"PROBE_MODE", "flood"}, {"PROBE_BYTES", kFloodBytes}});
  for (auto _ : state) benchmark::DoNotOptimize(plain_drain(environment));
}

void BM_drain_run_hook_check(benchmark::State& state) {
  ::setenv("PROBE_MODE", "flood", 1);
  ::setenv("PROBE_BYTES", kFloodBytes, 1);
  primer::ScratchDir tmp;
  for (auto _ : state) {
    primer::CapturedOutput out = primer::run_hook_check_with(kProbe, tmp.path(), "", {});
    benchmark::DoNotOptimize(out.stdout.data());
    if (out.stdout.size() != (256u << 20)) state.SkipWithError("short read");
  }
  ::unsetenv("PROBE_MODE");
  ::unsetenv("PROBE_BYTES");
}

const std::string kTypicalPayload =
    R"({"session_id":"sess-bench-000001","hook_event_name":"PreToolUse","tool_name":"Bash"})";

void first_runs(benchmark::State& state, const fs::path& program) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      primer::ScratchDir tmp;
      state.ResumeTiming();
      primer::CapturedOutput out =
          primer::run_hook_check_with(program, tmp.path(), kTypicalPayload, {});
      benchmark::DoNotOptimize(out.stdout.data());
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}

void BM_first_run_stdin_floor(benchmark::State& state) {
  first_runs(state, kStdinFloor);
}
void BM_first_run_zub(benchmark::State& state) {
  first_runs(state, kZub);
}

BENCHMARK(BM_drain_plain_read_floor)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_drain_run_hook_check)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_first_run_stdin_floor)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(10);
BENCHMARK(BM_first_run_zub)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(10);

}  // namespace
