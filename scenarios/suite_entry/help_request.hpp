// Whether the command line asks GoogleTest for its help, read from the arguments alone (no
// GoogleTest internals), so that the suite can add its own flags after GoogleTest's help.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace primer {

// Replaces each of GoogleTest's short spellings of a help request ("-h", "-?", "/?") in
// argv[1..argc) with "--help", which every GoogleTest version answers with its help. Call it
// before testing::InitGoogleTest.
void spell_help_requests_out(int argc, char** argv);

// True when, after testing::InitGoogleTest has taken its own flags out of argv, an argument
// made GoogleTest print its help instead of running: "--help" or "--gtest_help".
bool help_requested(int argc, char** argv);

// The first argument of argv[1..argc) that GoogleTest takes for one of its flags ("gtest_" or
// "gtest-" after "--", "-" or "/") but would not parse: a name it does not have, a spelling
// other than "--gtest_NAME", or a flag that needs a value without "=VALUE". GoogleTest would
// print its help for it and run nothing, as if that were asked for; nothing when there is none.
// Its internal flags and "--gtest_help" pass. Call it before testing::InitGoogleTest.
std::optional<std::string_view> flag_gtest_would_not_take(int argc, char** argv);

// What ends the message about an argument nobody takes: "(did you mean \"FLAG=VALUE\"? see
// --help)" when it is a near miss of one of the suite's or GoogleTest's flags (its value, if
// any, kept), else "(see --help)".
std::string unknown_argument_hint(std::string_view arg);

// Whether GoogleTest's filter `filter` ("POSITIVE[:POSITIVE...][-NEGATIVE[:NEGATIVE...]]",
// each pattern with '*' for any run of characters and '?' for one; no positive pattern: "*")
// selects the test named `name` ("Suite.Test"), whatever shard runs it.
bool filter_selects(std::string_view filter, std::string_view name);

}  // namespace primer
