// The stand-in `zub`, run as a child process the way the host runs it.
#include "child_process.hpp"
#include "environment.hpp"
#include "scratch_dir.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace primer {
namespace {

namespace fs = std::filesystem;

// Starts the built `zub` as a separate process and checks its exit status, its two output streams
// and the files it leaves behind. A typical test makes a scratch home, passes the environment and
// payload through run_zub or run_via, then reads the answer with primer_of and the directory with
// listing. The sentinel outlives a run and silences later ones, so runs expected to offer
// independently need separate homes. The parameterised tests take their inputs from tables, and
// the wrapper at kLaunch creates conditions the environment alone cannot, such as denied system
// calls or a broken standard output.
const fs::path kZub = STANDIN_ZUB_PATH;
const fs::path kLaunch = LAUNCH_PATH;
// Spelled out here instead of taken from kSentinelName, so a changed file name in the program
// makes these tests fail.
constexpr const char* kSentinel = "last-seen-version.json";

// Runs `launcher` (the stand-in itself, or a wrapper followed by the stand-in) with `args`,
// within a deadline: a stand-in that never ends fails the test, not the whole run.
ChildOutput run_via(const std::vector<std::string>& launcher, const std::vector<std::string>& args,
                    const std::vector<EnvOp>& env_ops, std::string_view input,
                    std::optional<InputPacing> pacing = std::nullopt) {
  // The default action of SIGPIPE would end the whole test process if a child closed its input
  // before taking all of it; ignored, the write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> environment = current_environment();
  apply_env_ops(environment, env_ops);
  std::vector<std::string> argv = launcher;
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.timeout = std::chrono::seconds(30);
  options.pacing = pacing;
  options.wait_until_reading = pacing.has_value();
  ChildOutput out = run_to_completion(argv[0], argv, environment, input, options);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(out.end, RunEnd::finished) << "still running after 30 s: " << argv[0];
  return out;
}

ChildOutput run_zub(const std::vector<std::string>& args, const std::vector<EnvOp>& env_ops,
                    std::string_view input) {
  return run_via({kZub.string()}, args, env_ops, input);
}

using testing_support::put_file;
using testing_support::slurp;

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  // directory_iterator skips only `.` and `..`, so a leftover `.last-seen-version.json.XXXXXX`
  // appears in the set and breaks any exact comparison with it.
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Asserts that `out` is exactly one PreToolUse envelope line and returns its context.
std::string primer_of(const ChildOutput& out) {
  // This check is the one that catches empty output: with size 0, the `size() - 1` below wraps
  // round to npos, which equals the failed find, so the next check would pass.
  EXPECT_TRUE(out.out.view().ends_with("\n"));
  EXPECT_EQ(out.out.view().find('\n'), out.out.view().size() - 1)
      << "more than one line: " << out.out.view();
  // The `false` turns exceptions off: bad JSON comes back as a discarded value, which is reported
  // with the raw output and ends in an empty context.
  const nlohmann::json envelope = nlohmann::json::parse(out.out.view(), nullptr, false);
  EXPECT_FALSE(envelope.is_discarded()) << out.out.view();
  if (envelope.is_discarded()) return "";
  EXPECT_EQ(envelope["hookSpecificOutput"]["hookEventName"], "PreToolUse");
  return envelope["hookSpecificOutput"]["additionalContext"].get<std::string>();
}

// Of runs that raced for one home: all succeeded quietly, exactly one offered, and the home
// holds the one whole sentinel.
void expect_exactly_one_offer(const std::vector<ChildOutput>& outs, const fs::path& home) {
  int offers = 0;
  for (const ChildOutput& out : outs) {
    EXPECT_EQ(out.status.code(), 0);
    EXPECT_EQ(out.err.view(), "");
    // The bool counts as 0 or 1. Searching the raw line works without parsing because the envelope
    // leaves angle brackets unescaped.
    offers += out.out.view().find("<qor-primer>") != std::string::npos;
  }
  EXPECT_EQ(offers, 1);
  EXPECT_EQ(listing(home), (std::set<std::string>{kSentinel}));
  // {"version":"9.9.9"} is 11 bytes up to the colon, 7 for the quoted version and 1 for the brace,
  // 19 in all; a partial or doubled write gives another size. Callers must therefore run with
  // version 9.9.9.
  EXPECT_EQ(fs::file_size(home / kSentinel), 19u);
}

// One row of the hook-check table. With `offers` and `complains` both false the run must be
// entirely silent, as for a subagent or a sentinel already there. A null `seed` leaves the home
// empty.
struct HookCase {
  const char* description;
  std::string payload;
  std::vector<EnvOp> env;                          // on top of home and version
  std::function<void(const fs::path& home)> seed;  // puts things in the home first
  bool offers;
  bool complains;  // one line on stderr
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const HookCase& c, std::ostream* os) {
  *os << c.description;
}

class HookCheckTest : public testing::TestWithParam<HookCase> {};

TEST_P(HookCheckTest, OffersExactlyWhenItRecordsTheSentinel) {
  const HookCase& c = GetParam();
  ScratchDir tmp;
  const fs::path home = tmp.path();
  if (c.seed) c.seed(home);
  // Taken after seeding, so the seeded files count as the state that a run without an offer must
  // preserve.
  const std::set<std::string> before = listing(home);
  // is_regular_file follows symlinks, so for a link to a file this reads the target's content, and
  // the comparison at the end also shows that nothing was written through the link. A directory or
  // a dangling link gives "".
  const std::string sentinel_before =
      fs::is_regular_file(home / kSentinel) ? slurp(home / kSentinel) : "";

  // An inherited ZUB_ECHO_COMMUNE of "1" would silence every run, so it is removed first. The
  // row's own operations come after these and win: `echo_child` removes the variable, then sets it
  // to "1".
  std::vector<EnvOp> env = {{"QOR_HOME", home.string()},
                            {"QOR_OVERRIDE_PKG_VERSION", "9.9.9"},
                            {"ZUB_ECHO_COMMUNE", std::nullopt}};
  env.insert(env.end(), c.env.begin(), c.env.end());
  const ChildOutput out = run_zub({"hook-check"}, env, c.payload);

  // Holds for complaining rows too: hook_check_main returns 0 whatever happened, and problems show
  // only on standard error.
  EXPECT_EQ(out.status.code(), 0);
  if (c.complains) {
    EXPECT_TRUE(out.err.view().starts_with("zub hook-check: ")) << out.err.view();
    EXPECT_EQ(std::count(out.err.view().begin(), out.err.view().end(), '\n'), 1) << out.err.view();
  } else {
    EXPECT_EQ(out.err.view(), "");
  }
  if (c.offers) {
    EXPECT_NE(primer_of(out).find("<version>9.9.9</version>"), std::string::npos);
    // An exact set is possible because the rows that offer have no seed, so the sentinel must be
    // the only entry, with the temporary file gone.
    EXPECT_EQ(listing(home), (std::set<std::string>{kSentinel}));
    EXPECT_EQ(slurp(home / kSentinel), R"({"version":"9.9.9"})");
  } else {
    EXPECT_EQ(out.out.view(), "");
    // Nothing added, nothing replaced, no temporary file left.
    EXPECT_EQ(listing(home), before);
    if (fs::is_regular_file(home / kSentinel)) {
      EXPECT_EQ(slurp(home / kSentinel), sentinel_before);
    }
  }
}

// Must stay above kCases: both are built at run time in order of definition, and the table copies
// this string.
const std::string kPayload = R"({"session_id":"sess-1","tool_name":"Bash"})";

// Repeats the brackets around `inner`: nested('[', "", ']', 3) gives [[[]]].
std::string nested(char open, const std::string& inner, char close, int depth) {
  return std::string(depth, open) + inner + std::string(depth, close);
}

// Wraps the number 1 in `depth` objects: a depth of 2 gives {"a":{"a":1}}.
std::string nested_objects(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += R"({"a":)";
  s += "1";
  s += std::string(depth, '}');
  return s;
}

// Three groups: who is asking, what already stands at the sentinel path, and the shape of the
// payload. An `agent_id` of null still marks a subagent, since only the member's presence counts,
// and likewise an empty or garbage sentinel still counts as recorded. NUL bytes are added as
// std::string(1, '\0') because a plain literal would be cut short there. Deep nesting is accepted
// inside an object, while the 200000 nested arrays must be refused with one line rather than a
// crash.
const HookCase kCases[] = {
    {"first_run", kPayload, {}, nullptr, true, false},
    {"subagent", R"({"session_id":"s","agent_id":"sub-1"})", {}, nullptr, false, false},
    {"subagent_null_id", R"({"session_id":"s","agent_id":null})", {}, nullptr, false, false},
    {"echo_child", kPayload, {{"ZUB_ECHO_COMMUNE", "1"}}, nullptr, false, false},
    {"echo_flag_other_value_still_offers",
     kPayload,
     {{"ZUB_ECHO_COMMUNE", "0"}},
     nullptr,
     true,
     false},
    {"other_variables_change_nothing",
     kPayload,
     {{"QOR_TRAMPOLINE_GUARD", "1"},
      {"ZUB_SESSION_ID", "x"},
      {"ZUB_HANDOFF_CHILD", "1"},
      {"ZUB_SKIP_RESUME", "1"}},
     nullptr,
     true,
     false},
    {"sentinel_same_version",
     kPayload,
     {},
     [](const fs::path& h) { put_file(h / kSentinel, R"({"version":"9.9.9"})"); },
     false,
     false},
    {"sentinel_other_content",
     kPayload,
     {},
     [](const fs::path& h) { put_file(h / kSentinel, "garbage\n"); },
     false,
     false},
    {"sentinel_empty",
     kPayload,
     {},
     [](const fs::path& h) { put_file(h / kSentinel, ""); },
     false,
     false},
    {"sentinel_directory",
     kPayload,
     {},
     [](const fs::path& h) { fs::create_directory(h / kSentinel); },
     false,
     false},
    {"sentinel_symlink",
     kPayload,
     {},
     [](const fs::path& h) {
       put_file(h / "target", "t");
       // The home now holds two entries, `target` and the link, and both must still be there
       // afterwards. The program looks with lstat, which sees the link itself.
       fs::create_symlink(h / "target", h / kSentinel);
     },
     false,
     false},
    {"sentinel_dangling_symlink",
     kPayload,
     {},
     [](const fs::path& h) { fs::create_symlink(h / "nowhere", h / kSentinel); },
     false,
     false},
    {"payload_empty", "", {}, nullptr, false, true},
    {"payload_not_json", "session_id=1", {}, nullptr, false, true},
    {"payload_invalid_utf8", "{\"session_id\":\"\xFF\"}", {}, nullptr, false, true},
    {"payload_trailing_data", kPayload + " {}", {}, nullptr, false, true},
    {"payload_nul_and_junk_after_object",
     kPayload + std::string(1, '\0') + "junk",
     {},
     nullptr,
     false,
     true},
    {"payload_trailing_nul", kPayload + std::string(1, '\0'), {}, nullptr, false, true},
    {"payload_byte_order_mark", "\xEF\xBB\xBF" + kPayload, {}, nullptr, false, true},
    {"payload_array", "[1,2]", {}, nullptr, false, true},
    {"payload_string", "\"s\"", {}, nullptr, false, true},
    {"payload_deep_arrays", nested('[', "", ']', 200000), {}, nullptr, false, true},
    {"payload_deep_objects_inside_object",
     R"({"tool_input":)" + nested_objects(100000) + "}",
     {},
     nullptr,
     true,
     false},
    {"payload_16_mib_tool_input",
     R"({"session_id":"s","tool_input":{"content":")" + std::string(16 << 20, 'x') + "\"}}",
     {},
     nullptr,
     true,
     false},
};

// The description becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HookCheckTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.description); });

// A host that writes while it serialises: the payload arrives one byte at a time, and each
// read of one byte is only a piece of it.
TEST(HookCheck, InputInOneBytePiecesIsReadWhole) {
  ScratchDir home;
  // The payload is 31 bytes. read_all appends until read returns 0; a program that parsed after
  // its first read would see just `{` and complain. Giving a pacing also makes run_via wait until
  // the child is reading.
  const ChildOutput out = run_via(
      {kZub.string()}, {"hook-check"},
      {{"QOR_HOME", home.path().string()}, {"QOR_OVERRIDE_PKG_VERSION", "9.9.9"}},
      R"({"session_id":"sess-in-pieces"})", InputPacing{1, 1, std::chrono::microseconds(500)});
  EXPECT_EQ(out.status.code(), 0);
  EXPECT_NE(primer_of(out).find("<qor-primer>"), std::string::npos);
  EXPECT_EQ(slurp(home.path() / kSentinel), R"({"version":"9.9.9"})");
}

// An offer that cannot be delivered (no standard output, or a host that stopped reading)
// says why on standard error; the run still ends with status 0.
TEST(HookCheck, AnOfferThatCannotBeWrittenSaysSo) {
  for (const auto& [stdout_kind, error] :
       {std::pair{"--stdout=closed", "Bad file descriptor"}, {"--stdout=broken", "Broken pipe"}}) {
    // A new home for each round: the first run records its sentinel before its write fails, so a
    // second run in the same home would stay silent and have nothing to write.
    ScratchDir home;
    const ChildOutput out =
        run_via({kLaunch.string(), stdout_kind, "--", kZub.string()}, {"hook-check"},
                {{"QOR_HOME", home.path().string()}, {"QOR_OVERRIDE_PKG_VERSION", "9.9.9"}},
                R"({"session_id":"sess-nowhere"})");
    EXPECT_EQ(out.status.code(), 0) << stdout_kind;
    EXPECT_EQ(out.err.view(),
              "zub hook-check: cannot write the primer: " + std::string(error) + "\n")
        << stdout_kind;
  }
}

TEST(HookCheck, MissingHomeIsCreated) {
  ScratchDir tmp;
  // Neither `a` nor `b` exists yet, so the program has to create the parent as well as the home.
  const fs::path home = tmp.path() / "a" / "b";
  const ChildOutput out = run_zub({"hook-check"}, {{"QOR_HOME", home.string()}}, kPayload);
  EXPECT_EQ(out.status.code(), 0);
  EXPECT_NE(primer_of(out).find("<qor-primer>"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(home / kSentinel));
}

TEST(HookCheck, ImpossibleHomeOffersNothingAndSaysWhy) {
  ScratchDir tmp;
  // A regular file used as a parent directory: the look for the sentinel under `file/sub` fails,
  // the run goes on to create the home, and that fails because `file` is not a directory.
  put_file(tmp.path() / "file", "");
  const ChildOutput out =
      run_zub({"hook-check"}, {{"QOR_HOME", (tmp.path() / "file" / "sub").string()}}, kPayload);
  EXPECT_EQ(out.status.code(), 0);
  EXPECT_EQ(out.out.view(), "");
  EXPECT_TRUE(out.err.view().starts_with("zub hook-check: cannot create home")) << out.err.view();
  EXPECT_EQ(listing(tmp.path()), (std::set<std::string>{"file"}));
}

TEST(HookCheck, HomeAndVersionFallBack) {
  ScratchDir tmp;
  // An empty QOR_HOME counts as unset, so the home becomes `.qor` under HOME. The version override
  // is removed altogether, which leaves the version built into the program.
  const ChildOutput out = run_zub(
      {"hook-check"},
      {{"QOR_HOME", ""}, {"HOME", tmp.path().string()}, {"QOR_OVERRIDE_PKG_VERSION", std::nullopt}},
      kPayload);
  EXPECT_NE(primer_of(out).find("<version>" PROJECT_VERSION_TEXT "</version>"), std::string::npos);
  EXPECT_EQ(slurp(tmp.path() / ".qor" / kSentinel), R"({"version":")" PROJECT_VERSION_TEXT "\"}");
}

TEST(HookCheck, ThePrimerCarriesTheVerbatimBlurbAndNoForbiddenText) {
  ScratchDir tmp;
  // primer_of returns the decoded context, so the quotes around "Yes" and "Skip" can be searched
  // for as they are; in the raw line each one has a backslash before it.
  const std::string primer = primer_of(run_zub(
      {"hook-check"}, {{"QOR_HOME", tmp.path().string()}, {"QOR_OVERRIDE_PKG_VERSION", "9.9.9"}},
      kPayload));
  for (const char* required : {"<qor-primer>", "</qor-primer>", "--- QOR Getting Started ---",
                               "The QOR plugin is installed! Do you want a brief primer?",
                               "\"Yes\"", "\"Skip\"", "<version>9.9.9</version>", "/live", "/clear",
                               "/commune", "/list-agents", "/send", "/signoff"}) {
    EXPECT_NE(primer.find(required), std::string::npos) << required;
  }
  for (const char* forbidden : {"<zub_message", "priority=\"", "[ZUB SYSTEM"}) {
    EXPECT_EQ(primer.find(forbidden), std::string::npos) << forbidden;
  }
}

TEST(HookCheck, EnvelopeLeavesAngleBracketsAndNonAsciiUnescaped) {
  ScratchDir tmp;
  const ChildOutput out =
      run_zub({"hook-check"},
              {{"QOR_HOME", tmp.path().string()}, {"QOR_OVERRIDE_PKG_VERSION", "9.9.9-\xC3\xA9"}},
              kPayload);
  EXPECT_TRUE(out.out.view().starts_with(
      R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","additionalContext":"<qor-primer>)"))
      << out.out.view();
  EXPECT_NE(out.out.view().find("<version>9.9.9-\xC3\xA9</version>"), std::string::npos);
}

TEST(HookCheck, ThirtyTwoConcurrentRunsOfferExactlyOnce) {
  ScratchDir tmp;
  // Sized before any thread starts and never resized, so each thread can write its own element
  // without a lock; the elements are read only after the joins.
  std::vector<ChildOutput> outs(32);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < outs.size(); ++i) {
    // `i` is captured by value because the loop changes it while earlier threads may still be
    // using it.
    threads.emplace_back([&, i] {
      outs[i] = run_zub({"hook-check"},
                        {{"QOR_HOME", tmp.path().string()}, {"QOR_OVERRIDE_PKG_VERSION", "9.9.9"}},
                        kPayload);
    });
  }
  for (std::thread& t : threads) t.join();
  expect_exactly_one_offer(outs, tmp.path());
}

// Where the home's filesystem has no hard links, the sentinel is created in place: still
// recorded exactly once, whole, with nothing else left behind.
class NoHardLinksTest : public testing::TestWithParam<const char*> {
 protected:
  std::vector<std::string> without_hard_links(const fs::path& program) {
    // Makes link() fail with the errno named by the test parameter. Both names are listed because
    // the C library may reach the kernel through either call, depending on the architecture. The
    // wrapper's path must stay first, since one test inserts another option right after it.
    return {kLaunch.string(), std::string("--deny=link,linkat:") + GetParam(), "--",
            program.string()};
  }

  ChildOutput run(const fs::path& home) {
    return run_via(without_hard_links(kZub), {"hook-check"},
                   {{"QOR_HOME", home.string()}, {"QOR_OVERRIDE_PKG_VERSION", "9.9.9"}}, kPayload);
  }

  // Like run(), but the payload goes only once every run of `arrived` waits for its input:
  // the runs race for the sentinel together.
  ChildOutput run_released_together(const fs::path& home, StartTogether& arrived) {
    // Calls run_to_completion directly, because run_via has no way to pass `together` and waits
    // for the reader only when given a pacing.
    StartTogether::Place place(arrived);
    std::vector<std::string> environment = current_environment();
    apply_env_ops(environment,
                  {{"QOR_HOME", home.string()}, {"QOR_OVERRIDE_PKG_VERSION", "9.9.9"}});
    std::vector<std::string> argv = without_hard_links(kZub);
    argv.push_back("hook-check");
    RunOptions options;
    options.timeout = std::chrono::seconds(30);
    options.wait_until_reading = true;
    options.together = &place;
    return run_to_completion(argv[0], argv, environment, kPayload, options);
  }
};

// Guards the other tests of this class: if the denial had no effect, link() would succeed and they
// would pass without ever reaching create_exclusively.
TEST_P(NoHardLinksTest, TheWrapperReallyTakesHardLinksAway) {
  ScratchDir tmp;
  put_file(tmp.path() / "a", "");
  const ChildOutput out =
      run_via(without_hard_links("/bin/ln"),
              {(tmp.path() / "a").string(), (tmp.path() / "b").string()}, {}, "");
  EXPECT_FALSE(out.status.success());
  EXPECT_FALSE(fs::exists(tmp.path() / "b"));
}

TEST_P(NoHardLinksTest, OffersOnceAndRecordsTheSentinelWhole) {
  ScratchDir tmp;
  const ChildOutput first = run(tmp.path());
  EXPECT_EQ(first.status.code(), 0);
  EXPECT_EQ(first.err.view(), "");
  EXPECT_NE(primer_of(first).find("<version>9.9.9</version>"), std::string::npos);
  EXPECT_EQ(listing(tmp.path()), (std::set<std::string>{kSentinel}));
  EXPECT_EQ(slurp(tmp.path() / kSentinel), R"({"version":"9.9.9"})");

  // The second run finds the sentinel with lstat and stops there, before creating a temporary file
  // or trying a link.
  const ChildOutput second = run(tmp.path());
  EXPECT_EQ(second.status.code(), 0);
  EXPECT_EQ(second.out.view(), "");
  EXPECT_EQ(second.err.view(), "");
  EXPECT_EQ(slurp(tmp.path() / kSentinel), R"({"version":"9.9.9"})");
}

// The runs are released together, so that runs lose the exclusive create itself (EEXIST),
// not only the look for the sentinel before it: every loser still ends 0, silent.
TEST_P(NoHardLinksTest, ConcurrentRunsOfferExactlyOnce) {
  ScratchDir tmp;
  std::vector<ChildOutput> outs(16);
  // The count must match the number of threads started below, because no payload is sent until all
  // of them have arrived.
  StartTogether arrived(outs.size());
  std::vector<std::thread> threads;
  for (ChildOutput& out : outs) {
    // `out` is itself a reference to an element of `outs`, so capturing it by reference stays
    // valid after the loop moves on.
    threads.emplace_back([&] { out = run_released_together(tmp.path(), arrived); });
  }
  for (std::thread& t : threads) t.join();
  expect_exactly_one_offer(outs, tmp.path());
}

// A write that fails (here: past RLIMIT_FSIZE, as on a full disk) records nothing, offers
// nothing and says why; a later run may offer. With or without hard links the temporary
// file is written first and fails first: a failed write of the exclusive create itself, after
// a temporary file of the same size was written, cannot be provoked this way.
TEST_P(NoHardLinksTest, AFailedWriteOffersNothingAndLeavesNothing) {
  ScratchDir tmp;
  std::vector<std::string> launcher = without_hard_links(kZub);
  // Goes between the wrapper's path and its `--`, so the wrapper takes it as an option. The
  // content is 19 bytes: with a limit of 10, write_all can place 10 bytes, and its next write, for
  // the remaining 9, fails with EFBIG.
  launcher.insert(launcher.begin() + 1, "--fsize=10");
  const ChildOutput out =
      run_via(launcher, {"hook-check"},
              {{"QOR_HOME", tmp.path().string()}, {"QOR_OVERRIDE_PKG_VERSION", "9.9.9"}}, kPayload);
  EXPECT_EQ(out.status.code(), 0);
  EXPECT_EQ(out.out.view(), "");
  // Only the start is compared, because mkostemp replaces the X's with characters that differ from
  // run to run.
  EXPECT_TRUE(out.err.view().starts_with("zub hook-check: cannot write " +
                                         (tmp.path() / ".last-seen-version.json.").string()))
      << out.err.view();
  EXPECT_TRUE(out.err.view().ends_with(": File too large; primer not offered\n")) << out.err.view();
  EXPECT_EQ(listing(tmp.path()), std::set<std::string>{});
}

// The three values hard_links_unsupported accepts. Any other errno from link(), apart from EEXIST,
// makes the hook report a failure instead of creating the sentinel in place.
INSTANTIATE_TEST_SUITE_P(Errnos, NoHardLinksTest, testing::Values("EPERM", "EOPNOTSUPP", "ENOSYS"));

// The usage flags are compared for equality, so false means the text must be absent from that
// stream, not merely that it goes unchecked.
struct CliCase {
  const char* description;
  std::vector<std::string> args;
  int code;
  bool usage_on_stdout;
  bool usage_on_stderr;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CliCase& c, std::ostream* os) {
  *os << c.description;
}

class CliTest : public testing::TestWithParam<CliCase> {};

TEST_P(CliTest, ExitCodeAndWhereUsageGoes) {
  const CliCase& c = GetParam();
  const ChildOutput out = run_zub(c.args, {}, "");
  EXPECT_EQ(out.status.code(), c.code);
  EXPECT_EQ(out.out.view().starts_with("usage: zub hook-check"), c.usage_on_stdout)
      << out.out.view();
  // Searched for anywhere, unlike on standard output, so an error message may come before the
  // usage text.
  EXPECT_EQ(out.err.view().find("usage: zub hook-check") != std::string::npos, c.usage_on_stderr)
      << out.err.view();
}

// Wrong arguments end with 2, whereas hook-check itself ends with 0 even when it fails.
const CliCase kCliCases[] = {
    {"help", {"--help"}, 0, true, false},
    {"no_argument", {}, 2, false, true},
    {"unknown_word", {"hook"}, 2, false, true},
    {"extra_argument", {"hook-check", "extra"}, 2, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliTest, testing::ValuesIn(kCliCases),
                         [](const auto& info) { return std::string(info.param.description); });

TEST(Cli, VersionPrintsTheBuildVersion) {
  const ChildOutput out = run_zub({"--version"}, {}, "");
  EXPECT_EQ(out.status.code(), 0);
  EXPECT_EQ(out.out.view(),
            "zub " PROJECT_VERSION_TEXT " (the stand-in bundled with primer_first_run)\n");
}

}  // namespace
}  // namespace primer
