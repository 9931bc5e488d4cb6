// The cost of starting and draining children:
//  - run_hook_check draining 256 MiB on stdout plus 256 MiB on stderr from a writer child,
//    against a plain poll()/read() of the same child's pipes into one reused buffer (paired);
//  - end to end: 256 MiB of log lines on stdout, then the envelope; run_hook_check, the
//    stdout text and the envelope scan, against the plain read of the same child (paired);
//  - a first run of `zub hook-check` (fresh home, a typical 100-byte payload) against a
//    program that only reads its stdin, both started through run_hook_check (paired);
//  - what telling a run's own time from its wall time costs: one read of a process's waits
//    for a CPU (/proc/PID/schedstat), which every run makes for its child, and a look at a
//    run's processes, which a run makes every 5 ms while it runs.
#include "child_process.hpp"
#include "envelope.hpp"
#include "environment.hpp"
#include "hook_check.hpp"
#include "paired.hpp"
#include "proc_info.hpp"
#include "run_waits.hpp"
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
constexpr const char* kBulkBytes = "268435456";   // 256 MiB of log lines before the envelope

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

// While it exists, child_probe runs in `mode` writing `bytes`: for run_hook_check (which
// passes this process's variables on) and for the plain read (`environment`).
struct ProbeMode {
  std::vector<std::string> environment = primer::current_environment();

  ProbeMode(const char* mode, const char* bytes) {
    primer::apply_env_ops(environment, {{"PROBE_MODE", mode}, {"PROBE_BYTES", bytes}});
    ::setenv("PROBE_MODE", mode, 1);
    ::setenv("PROBE_BYTES", bytes, 1);
  }
  ~ProbeMode() {
    ::unsetenv("PROBE_MODE");
    ::unsetenv("PROBE_BYTES");
  }
  ProbeMode(const ProbeMode&) = delete;
  ProbeMode& operator=(const ProbeMode&) = delete;
};

// 256 MiB on stdout plus 256 MiB on stderr: the plain read of the child's pipes against
// run_hook_check capturing both.
void BM_drain(benchmark::State& state) {
  const ProbeMode probe("flood", kFloodBytes);
  primer::ScratchDir tmp;
  primer_bench::paired(
      state, [&] { benchmark::DoNotOptimize(plain_drain(probe.environment)); },
      [&] {
        const primer::CapturedOutput out = primer::run_hook_check_with(kProbe, tmp.path(), "", {});
        if (out.stdout.size() != (256u << 20)) state.SkipWithError("short read");
      });
}

// 256 MiB of log lines on stdout, then the envelope: the plain read of the child's pipes
// against run_hook_check, the stdout text and the envelope scan.
void BM_bulk_end_to_end(benchmark::State& state) {
  const ProbeMode probe("log_then_envelope", kBulkBytes);
  primer::ScratchDir tmp;
  primer_bench::paired(
      state, [&] { benchmark::DoNotOptimize(plain_drain(probe.environment)); },
      [&] {
        const primer::CapturedOutput out = primer::run_hook_check_with(kProbe, tmp.path(), "", {});
        const auto text = out.stdout_text();
        if (primer::extract_additional_context(text) != "ctx") state.SkipWithError("no envelope");
      });
}

const std::string kTypicalPayload =
    R"({"session_id":"sess-bench-000001","hook_event_name":"PreToolUse","tool_name":"Bash"})";

// A first run of zub (a fresh home each time) against the program that only reads its stdin.
void BM_first_run(benchmark::State& state) {
  const auto first_run = [](const fs::path& program) {
    primer::ScratchDir tmp;
    benchmark::DoNotOptimize(primer::run_hook_check_with(program, tmp.path(), kTypicalPayload, {}));
  };
  primer_bench::paired(
      state, [&] { first_run(kStdinFloor); }, [&] { first_run(kZub); });
}

// One read of a process's time on a CPU and waiting for one.
void BM_schedstat_read(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(primer::read_schedstat(::getpid()));
}

// One look at the processes of a run of one process (this one, below its parent).
void BM_run_waits_look(benchmark::State& state) {
  primer::RunWaits waits(::getppid());
  for (auto _ : state) waits.look();
}

BENCHMARK(BM_schedstat_read)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_run_waits_look)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_drain)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_bulk_end_to_end)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_first_run)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(10);

}  // namespace
