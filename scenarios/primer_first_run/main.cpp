// primer_first_run: the suite's entry. Hands the registry of scenarios to GoogleTest, which
// reads the command line, selects, runs and reports them, and sets the exit status.
#include "scenario.hpp"
#include "scenario_failure.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <exception>
#include <string>

namespace {

// Runs one scenario body; an abort becomes this test's failure, reported with the scenario's
// message verbatim.
class ScenarioTest : public testing::Test {
 public:
  explicit ScenarioTest(void (*body)()) : body_(body) {}

  void TestBody() override {
    try {
      body_();
    } catch (const primer::ScenarioFailure& failure) {
      GTEST_FAIL() << failure.what();
    } catch (const std::exception& error) {
      GTEST_FAIL() << "unexpected error: " << error.what();
    }
  }

 private:
  void (*body_)();
};

}  // namespace

int main(int argc, char** argv) {
  // A child that stops reading its input must not kill the suite: the write reports EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  for (const primer::ScenarioDef& scenario : primer::registered_scenarios()) {
    testing::RegisterTest("primer_first_run", std::string(scenario.name).c_str(), nullptr, nullptr,
                          scenario.file, scenario.line, [body = scenario.body]() -> testing::Test* {
                            return new ScenarioTest(body);
                          });
  }
  return RUN_ALL_TESTS();
}
