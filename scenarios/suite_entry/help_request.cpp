#include "help_request.hpp"

#include <string_view>

namespace primer {
namespace {

// What GoogleTest takes for one of its flags: a dash or slash prefix, then its own prefix.
bool has_gtest_prefix(std::string_view arg) {
  for (std::string_view lead : {"--", "-", "/"}) {
    if (!arg.starts_with(lead)) continue;
    const std::string_view name = arg.substr(lead.size());
    // GoogleTest's internal flags never ask for help.
    if (name.starts_with("gtest_internal_")) return false;
    return name.starts_with("gtest_") || name.starts_with("gtest-");
  }
  return false;
}

}  // namespace

void spell_help_requests_out(int argc, char** argv) {
  static char help[] = "--help";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "-?" || arg == "/?") argv[i] = help;
  }
}

bool help_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || has_gtest_prefix(arg)) return true;
  }
  return false;
}

}  // namespace primer
