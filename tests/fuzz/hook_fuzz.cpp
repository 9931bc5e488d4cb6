// The stand-in's hook-check path on arbitrary payload bytes, in a scratch home: it never
// crashes, writes nothing but a whole 19-byte sentinel, and prints nothing or exactly one
// envelope line. It offers exactly when it records the sentinel, and a second run over that
// sentinel is silent and leaves it as it was.
#include "fuzz_check.hpp"
#include "hook.hpp"

#include <strict_json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

using primer_fuzz::check;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSentinel = R"({"version":"9.9.9"})";

// The scratch home, made once for the whole run and pointed at by QOR_HOME; removed when the
// run ends.
class ScratchHome {
 public:
  ScratchHome() {
    std::string pattern = (fs::temp_directory_path() / "hook_fuzz.XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "cannot make the scratch home");
    path_ = pattern;
    ::setenv("QOR_HOME", pattern.c_str(), 1);
    ::setenv("QOR_OVERRIDE_PKG_VERSION", "9.9.9", 1);
    ::unsetenv("ZUB_ECHO_COMMUNE");
  }
  ~ScratchHome() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const fs::path& home() {
  static const ScratchHome scratch;
  return scratch.path();
}

// The home's entries: nothing, or the sentinel's content.
std::optional<std::string> home_contents() {
  std::optional<std::string> sentinel;
  for (const auto& entry : fs::directory_iterator(home())) {
    check(entry.path().filename() == zub::kSentinelName && entry.is_regular_file(),
          "something other than the sentinel in the home");
    std::ifstream in(entry.path(), std::ios::binary);
    sentinel = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return sentinel;
}

void check_answer(const zub::HookAnswer& answer) {
  check(answer.err.empty() ||
            (answer.err.starts_with("zub hook-check: ") && answer.err.ends_with('\n') &&
             answer.err.find('\n') == answer.err.size() - 1),
        "stderr is not empty nor one line");
  if (answer.out.empty()) return;
  check(answer.out.ends_with('\n') && answer.out.find('\n') == answer.out.size() - 1,
        "stdout is not exactly one line");
  const auto envelope =
      strict_json::parse(std::string_view(answer.out).substr(0, answer.out.size() - 1));
  check(envelope.has_value() && envelope->is_object(), "stdout is not a JSON object");
  const nlohmann::json::json_pointer event("/hookSpecificOutput/hookEventName");
  const nlohmann::json::json_pointer context("/hookSpecificOutput/additionalContext");
  check(envelope->contains(event) && envelope->at(event) == "PreToolUse",
        "not a PreToolUse envelope");
  check(envelope->contains(context) && envelope->at(context).is_string(), "no string context");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  fs::remove_all(home());
  fs::create_directory(home());

  const zub::HookAnswer first = zub::answer_hook(payload);
  check_answer(first);
  const std::optional<std::string> recorded = home_contents();
  check(!recorded || *recorded == kSentinel, "the sentinel is not the whole 19 bytes");
  check(first.out.empty() == !recorded.has_value(), "offered without recording, or the reverse");

  if (recorded) {
    const zub::HookAnswer second = zub::answer_hook(payload);
    check(second.out.empty() && second.err.empty(), "a second run was not silent");
    check(home_contents() == recorded, "a second run changed the sentinel");
  }
  return 0;
}
