// Whether the command line asks GoogleTest for its help, read from the arguments alone (no
// GoogleTest internals), so that the suite can add its own flags after GoogleTest's help.
#pragma once

namespace primer {

// Replaces each of GoogleTest's short spellings of a help request ("-h", "-?", "/?") in
// argv[1..argc) with "--help", which every GoogleTest version answers with its help. Call it
// before testing::InitGoogleTest.
void spell_help_requests_out(int argc, char** argv);

// True when, after testing::InitGoogleTest has taken its own flags out of argv, an argument
// made GoogleTest print its help instead of running: "--help", or a GoogleTest flag it does
// not know ("--gtest_help" among them), spelled with "--", "-" or "/" and "gtest_" or "gtest-".
bool help_requested(int argc, char** argv);

}  // namespace primer
