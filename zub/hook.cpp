#include "hook.hpp"

#include "primer.hpp"

#include <strict_json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#ifndef ZUB_VERSION
#define ZUB_VERSION "0.0.0"
#endif

namespace zub {
namespace {

std::string_view env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view{} : std::string_view{value};
}

std::string os_error(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

// Removes a file it created when it goes out of scope, whatever happened in between, unless
// told to keep it.
class TempFile {
 public:
  explicit TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // The file stays when this goes out of scope.
  void keep() { path_.clear(); }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the descriptor; returns false (errno set) when the close reports an error.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  std::string path_;
  int fd_;
};

// The one line on standard error that says why the hook offered nothing.
std::string problem_line(std::string_view problem) {
  return "zub hook-check: " + std::string(problem) + "\n";
}

// link() failures that mean the filesystem has no hard links at all.
bool hard_links_unsupported(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOSYS;
}

// Records the sentinel by creating it in place: O_EXCL makes this run the only one that
// creates it, and never goes through anything already there (O_NOFOLLOW for good measure).
// Other runs may see it before its content is whole; they stay silent, as they must. A
// sentinel that cannot be written in full is removed again, so a later run may offer.
RecordOutcome create_exclusively(const std::filesystem::path& sentinel, std::string_view content,
                                 std::string& problem) {
  const int fd =
      ::open(sentinel.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return RecordOutcome::already_present;
    problem = os_error("cannot record " + sentinel.string(), errno);
    return RecordOutcome::failed;
  }
  TempFile created(sentinel.string(), fd);
  if (!write_all(created.fd(), content) || !created.close()) {
    problem = os_error("cannot write " + sentinel.string(), errno);
    return RecordOutcome::failed;
  }
  created.keep();
  return RecordOutcome::recorded;
}

// `text` as one JSON string, what is not UTF-8 in it replaced (U+FFFD) rather than failed on.
std::string json_string(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<HookSettings> settings_from_environment(std::string& problem) {
  HookSettings settings;
  if (std::string_view home = env_or_empty("QOR_HOME"); !home.empty()) {
    settings.home = std::filesystem::path(std::string(home));
  } else if (std::string_view user_home = env_or_empty("HOME"); !user_home.empty()) {
    settings.home = std::filesystem::path(std::string(user_home)) / ".qor";
  } else {
    problem = "neither QOR_HOME nor HOME is set";
    return std::nullopt;
  }
  std::string_view version = env_or_empty("QOR_OVERRIDE_PKG_VERSION");
  settings.version = version.empty() ? std::string(ZUB_VERSION) : std::string(version);
  return settings;
}

std::string read_all(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return bytes;
    } else if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "read standard input");
    }
  }
}

std::optional<nlohmann::json> parse_payload(std::string_view bytes, std::string& problem) {
  if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    problem = "payload is empty";
    return std::nullopt;
  }
  std::optional<nlohmann::json> payload = strict_json::parse(bytes);
  if (!payload) {
    problem = "payload is not valid JSON";
    return std::nullopt;
  }
  if (!payload->is_object()) {
    problem = std::string("payload is a JSON ") + payload->type_name() + ", not an object";
    return std::nullopt;
  }
  return payload;
}

bool is_echo_commune_child() {
  return env_or_empty("ZUB_ECHO_COMMUNE") == "1";
}

bool is_subagent(const nlohmann::json& payload) {
  return payload.contains("agent_id");
}

std::string sentinel_content(std::string_view version) {
  // The version comes from the environment and may be any bytes: replace what is not UTF-8
  // rather than fail.
  return R"({"version":)" + json_string(version) + "}";
}

std::string envelope_line(std::string_view context) {
  // The members in this order, with no whitespace; only the context needs escaping.
  return R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","additionalContext":)" +
         json_string(context) + "}}\n";
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

RecordOutcome record_sentinel(const std::filesystem::path& home, std::string_view content,
                              std::string& problem) {
  const std::filesystem::path sentinel = home / kSentinelName;
  struct stat st;
  // lstat: a symlink at the sentinel path counts as present, whether or not it leads anywhere.
  if (::lstat(sentinel.c_str(), &st) == 0) return RecordOutcome::already_present;

  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  if (ec) {
    problem = "cannot create home " + home.string() + ": " + ec.message();
    return RecordOutcome::failed;
  }

  std::string pattern = (home / ".last-seen-version.json.XXXXXX").string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    problem = os_error("cannot create a temporary file in " + home.string(), errno);
    return RecordOutcome::failed;
  }
  TempFile temp(pattern, fd);
  if (::fchmod(temp.fd(), 0644) != 0 || !write_all(temp.fd(), content) || !temp.close()) {
    problem = os_error("cannot write " + temp.path(), errno);
    return RecordOutcome::failed;
  }
  // link() never replaces an existing name: of several concurrent runs exactly one wins, and
  // the sentinel appears whole or not at all.
  if (::link(temp.path().c_str(), sentinel.c_str()) != 0) {
    if (errno == EEXIST) return RecordOutcome::already_present;
    if (hard_links_unsupported(errno)) return create_exclusively(sentinel, content, problem);
    problem = os_error("cannot record " + sentinel.string(), errno);
    return RecordOutcome::failed;
  }
  return RecordOutcome::recorded;
}

HookAnswer answer_hook(std::string_view payload_bytes) {
  HookAnswer answer;
  auto report = [&answer](std::string_view problem) { answer.err += problem_line(problem); };
  std::string problem;
  std::optional<nlohmann::json> payload = parse_payload(payload_bytes, problem);
  if (!payload) {
    report(problem);
    return answer;
  }
  if (is_echo_commune_child() || is_subagent(*payload)) return answer;
  std::optional<HookSettings> settings = settings_from_environment(problem);
  if (!settings) {
    report(problem);
    return answer;
  }
  switch (record_sentinel(settings->home, sentinel_content(settings->version), problem)) {
    case RecordOutcome::already_present:
      return answer;
    case RecordOutcome::failed:
      // Better no primer than a primer on every tool call.
      report(problem + "; primer not offered");
      return answer;
    case RecordOutcome::recorded:
      break;
  }
  answer.out = envelope_line(primer_text(settings->version));
  return answer;
}

int hook_check_main() {
  HookAnswer answer;
  try {
    answer = answer_hook(read_all(STDIN_FILENO));
  } catch (const std::system_error& e) {
    answer.err = problem_line(e.what());
  }
  if (!write_all(STDOUT_FILENO, answer.out)) {
    answer.err += problem_line(os_error("cannot write the primer", errno));
  }
  write_all(STDERR_FILENO, answer.err);
  return 0;
}

}  // namespace zub
