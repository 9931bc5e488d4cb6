/*
 * Examines the command line around GoogleTest's own parsing: it finds requests for help, finds
 * flags in GoogleTest's style that it would not accept, and suggests a known flag for a mistyped
 * one. It also decides by itself whether a filter selects a test name. Short help spellings count
 * for help_requested only after spell_help_requests_out has rewritten them in argv. The two flag
 * tables serve both the check and the suggestion, so a flag missing from them is reported as
 * unknown and never suggested.
 */
#include "help_request.hpp"

#include "suite_options.hpp"
#include "text.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace primer {
namespace {

// What GoogleTest takes for one of its flags: a dash or slash prefix, then its own prefix.
bool has_gtest_prefix(std::string_view arg) {
  // The double dash must be tried before the single one, which also matches it and would leave
  // "-gtest_..." as the name.
  for (std::string_view lead : {"--", "-", "/"}) {
    if (!arg.starts_with(lead)) continue;
    const std::string_view name = arg.substr(lead.size());
    // GoogleTest's internal flags never ask for help.
    if (name.starts_with("gtest_internal_")) return false;
    return name.starts_with("gtest_") || name.starts_with("gtest-");
  }
  return false;
}

// GoogleTest's flags (1.12): those that are on or off may stand alone; the others need a value.
constexpr std::string_view kSwitches[] = {"also_run_disabled_tests",
                                          "break_on_failure",
                                          "brief",
                                          "catch_exceptions",
                                          "death_test_use_fork",
                                          "fail_fast",
                                          "help",
                                          "install_failure_signal_handler",
                                          "list_tests",
                                          "print_time",
                                          "print_utf8",
                                          "recreate_environments_when_repeating",
                                          "shuffle",
                                          "throw_on_failure"};
constexpr std::string_view kValued[] = {
    "color",  "death_test_style",  "filter",          "flagfile", "output", "random_seed",
    "repeat", "stack_trace_depth", "stream_result_to"};

// Whether `name` matches the glob `pattern` ('*': any run of characters, '?': one).
bool glob_matches(std::string_view pattern, std::string_view name) {
  // Greedy match with one point of return: star is the last '*' seen and resume the place in name
  // where its run ends. For "a*c" against "abcc", the '*' first takes nothing, then "b", then
  // "bc", and the final "c" matches.
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last '*' takes one more character and matching restarts behind it.
      // Earlier stars need no retry, since the last one can absorb whatever they would.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Whether one of the ':'-separated patterns of `patterns` matches `name`.
bool any_matches(std::string_view patterns, std::string_view name) {
  for (;;) {
    const size_t colon = patterns.find(':');
    if (glob_matches(patterns.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) return false;
    patterns.remove_prefix(colon + 1);
  }
}

}  // namespace

// The first '-' ends the positive patterns, and all after it are negative. "A*-AB:AC" selects "AD"
// but not "AB"; "-AB" has no positive part, so it selects everything except "AB".
bool filter_selects(std::string_view filter, std::string_view name) {
  const size_t dash = filter.find('-');
  std::string_view positive = filter.substr(0, dash);
  if (positive.empty()) positive = "*";
  if (!any_matches(positive, name)) return false;
  return dash == std::string_view::npos || !any_matches(filter.substr(dash + 1), name);
}

void spell_help_requests_out(int argc, char** argv) {
  // Static because argv keeps pointing at it after the return, and an array because argv holds
  // pointers to non-const char.
  static char help[] = "--help";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "-?" || arg == "/?") argv[i] = help;
  }
}

bool help_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "--gtest_help") return true;
  }
  return false;
}

std::optional<std::string_view> flag_gtest_would_not_take(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!has_gtest_prefix(arg)) continue;
    // Other leads and "gtest-" are returned as not taken; only the exact "--gtest_", 8 characters
    // long, goes on to the tables.
    if (!arg.starts_with("--gtest_")) return arg;
    const std::string_view body = arg.substr(8);
    const size_t eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    const bool is_switch =
        std::find(std::begin(kSwitches), std::end(kSwitches), name) != std::end(kSwitches);
    const bool is_valued =
        std::find(std::begin(kValued), std::end(kValued), name) != std::end(kValued);
    // A switch passes with or without a value, but a valued flag needs its '=': "--gtest_filter"
    // is returned, "--gtest_filter=A*" is not.
    if (!is_switch && !(is_valued && eq != std::string_view::npos)) return arg;
  }
  return std::nullopt;
}

std::string unknown_argument_hint(std::string_view arg) {
  // Each known flag by its name, and GoogleTest's also by its name without "gtest_".
  std::vector<std::string> flags = suite_flag_names();
  for (const std::string_view name : kSwitches) flags.push_back("--gtest_" + std::string(name));
  for (const std::string_view name : kValued) flags.push_back("--gtest_" + std::string(name));
  flags.push_back("--help");
  flags.push_back("--version");
  // These views point into the strings of flags, which must therefore be complete by now and stay
  // unchanged. flag_of runs parallel to names and leads from either spelling back to the full
  // flag.
  std::vector<std::string_view> names;
  std::vector<size_t> flag_of;
  for (size_t i = 0; i < flags.size(); ++i) {
    const std::string_view name = std::string_view(flags[i]).substr(2);
    names.push_back(name);
    flag_of.push_back(i);
    // The short form of gtest_help is left out because "--help" already supplies "help".
    if (name.starts_with("gtest_") && name != "gtest_help") {
      names.push_back(name.substr(6));
      flag_of.push_back(i);
    }
  }
  // The name as given, without its leading dashes or slash and its value.
  const size_t eq = arg.find('=');
  // Keeps its '=' so that it can be appended to the suggestion: if "--filtr=A*" is matched to
  // "filter", the hint reads "--gtest_filter=A*".
  const std::string_view value = eq == std::string_view::npos ? "" : arg.substr(eq);
  std::string_view name = arg.substr(0, eq);
  while (!name.empty() && (name.front() == '-' || name.front() == '/')) name.remove_prefix(1);
  const std::optional<std::string_view> meant = nearest_name(name, names);
  if (!meant) return "(see --help)";
  // Finds the entry by address, not by text, so nearest_name must return one of the very views it
  // was given; the loop has no other end.
  size_t index = 0;
  while (names[index].data() != meant->data()) ++index;
  return "(did you mean " + debug_form(flags[flag_of[index]] + std::string(value)) +
         "? see --help)";
}

}  // namespace primer
