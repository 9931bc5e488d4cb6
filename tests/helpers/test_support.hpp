// Small helpers shared by the project's tests.
#pragma once

#include "scenario_failure.hpp"
#include "suite_options.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace primer::testing_support {

// The message `step` aborted with, or "(no failure)".
inline std::string failure_of(const std::function<void()>& step) {
  try {
    step();
  } catch (const ScenarioFailure& failure) {
    return failure.message();
  }
  return "(no failure)";
}

// A variable of this process, or nothing when it is unset.
inline std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Sets or removes variables of this process for one test and puts them back afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first.c_str(), it->second);
  }
  void set(const char* name, const std::optional<std::string>& value) {
    saved_.emplace_back(name, get_env(name));
    put(name, value);
  }
  void unset(const char* name) { set(name, std::nullopt); }

 private:
  static void put(const char* name, const std::optional<std::string>& value) {
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Puts suite options in force for one test and the earlier ones back afterwards.
class ScopedSuiteOptions {
 public:
  explicit ScopedSuiteOptions(const SuiteOptions& options) : saved_(suite_options()) {
    set_suite_options(options);
  }
  ScopedSuiteOptions(const ScopedSuiteOptions&) = delete;
  ScopedSuiteOptions& operator=(const ScopedSuiteOptions&) = delete;
  ~ScopedSuiteOptions() { set_suite_options(saved_); }

 private:
  SuiteOptions saved_;
};

// Whether any byte of [data, data + size) is still mapped in this process.
inline bool mapped(const char* data, size_t size) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const auto start = reinterpret_cast<uintptr_t>(data) & ~static_cast<uintptr_t>(page - 1);
  unsigned char residency[1];
  for (uintptr_t at = start; at < reinterpret_cast<uintptr_t>(data) + size; at += page) {
    // mincore fails with ENOMEM exactly for a page that is not mapped.
    if (::mincore(reinterpret_cast<void*>(at), 1, residency) == 0 || errno != ENOMEM) return true;
  }
  return false;
}

inline void put_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace primer::testing_support
