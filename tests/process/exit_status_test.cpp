/*
 * Builds raw Linux wait statuses by hand and checks how they print and which of them count as
 * success.
 */
#include "exit_status.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace primer {
namespace {

TEST(DebugForm, ExitStatus) {
  EXPECT_EQ(debug_form(ExitStatus(3 << 8)), "exit status: 3");
  EXPECT_EQ(debug_form(ExitStatus(0)), "exit status: 0");
  EXPECT_EQ(debug_form(ExitStatus(SIGKILL)), "signal: 9 (SIGKILL)");
  // 0x80 is the core dump flag beside signal 11, 139 in all.
  EXPECT_EQ(debug_form(ExitStatus(SIGSEGV | 0x80)), "signal: 11 (SIGSEGV) (core dumped)");
  EXPECT_TRUE(ExitStatus(0).success());
  EXPECT_FALSE(ExitStatus(1 << 8).success());
  EXPECT_FALSE(ExitStatus(SIGKILL).success());
}

}  // namespace
}  // namespace primer
