// `zub hook-check`: the PreToolUse hook that offers the primer once per plugin home.
//
// The host runs this before every tool call, possibly several at once, so every step is
// built to never break the host: bad input, a missing home or a full disk end in one line on
// standard error and exit status 0, and the primer is offered only by the run that managed to
// record the sentinel. The pieces are public so that test doubles can recombine them.
#pragma once

#include "hook_main.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zub {

// The sentinel's file name, directly in the plugin home.
inline constexpr std::string_view kSentinelName = "last-seen-version.json";

// Where and as which version a run works, read from the process environment.
struct HookSettings {
  std::filesystem::path home;  // QOR_HOME, else $HOME/.qor
  std::string version;         // QOR_OVERRIDE_PKG_VERSION, else the build's version
};

// Reads the settings from the environment. Returns nothing, with `problem` set, when neither
// QOR_HOME nor HOME names a directory.
std::optional<HookSettings> settings_from_environment(std::string& problem);

// Reads all of file descriptor `fd` to its end. Throws std::system_error on a read error.
std::string read_all(int fd);

// Parses a hook payload. Returns the payload object, or nothing with `problem` set when the
// bytes are not exactly one JSON object (empty, not JSON, invalid UTF-8, trailing data, a NUL
// byte anywhere, ...).
std::optional<nlohmann::json> parse_payload(std::string_view bytes, std::string& problem);

// True inside an echo-commune child (ZUB_ECHO_COMMUNE is "1"), where the hook stays silent.
bool is_echo_commune_child();

// True when the payload belongs to a subagent (it carries an `agent_id` member).
bool is_subagent(const nlohmann::json& payload);

// The sentinel's content for `version`: {"version":"<version>"} with no whitespace.
std::string sentinel_content(std::string_view version);

// One line of hook output: the PreToolUse envelope carrying `context`, newline included.
std::string envelope_line(std::string_view context);

enum class RecordOutcome { recorded, already_present, failed };

// Creates the home (with its parents) when missing and records the sentinel there with
// `content`, exclusively: it succeeds for exactly one of any number of concurrent runs, never
// replaces or follows anything already at the sentinel path (a file, a directory, a symlink,
// even a dangling one) and leaves no temporary file behind. Where the home's filesystem has
// no hard links, the sentinel is created in place instead (O_EXCL), still exactly once. On
// `failed`, `problem` says why, and nothing is left at the sentinel path.
RecordOutcome record_sentinel(const std::filesystem::path& home, std::string_view content,
                              std::string& problem);

// What one run of the hook prints.
struct HookAnswer {
  std::string out;  // nothing, or the one envelope line
  std::string err;  // nothing, or one line saying why nothing was offered
};

// The hook's whole decision for the payload `payload_bytes`, with its settings from the
// environment: records the sentinel when it offers, and returns what to print.
HookAnswer answer_hook(std::string_view payload_bytes);

}  // namespace zub
