// The envelope reader on arbitrary stdout text. Besides never crashing, it must keep these:
//  - the same lines joined with CRLF instead of LF give the same answer;
//  - lines that hold no envelope, put before the text, do not change the answer;
//  - a well-formed envelope line after text that holds none is found, with its context
//    exactly (followed by nothing, LF or CRLF);
//  - a line holding a control character that JSON allows nowhere (U+0000..U+0008, U+000B,
//    U+000C, U+000E..U+001F) is never taken.
#include "envelope.hpp"
#include "fuzz_check.hpp"
#include "text.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

using primer::extract_additional_context;
using primer_fuzz::check;

namespace {

// The lines of `text` as the reader splits them: at LF, a CR right before it dropped, a last
// unterminated line kept as it is.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(lf + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    lines.emplace_back(line);
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
  std::string text;
  for (const std::string& line : lines) (text += line) += separator;
  return text;
}

// `text` made into lines that cannot hold an envelope, each ending in LF: without a
// backslash no JSON string in it has an escape, so without the literal "hookEventName" no
// line has that member.
std::string without_envelopes(std::string text) {
  std::erase(text, '\\');
  for (size_t at; (at = text.find("hookEventName")) != std::string::npos;) text.erase(at, 1);
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  return text;
}

constexpr char kNowhereInJson[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0B,
                                   0x0C, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                                   0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string text = input.ConsumeRandomLengthString(4096);
  const std::string prefix = without_envelopes(input.ConsumeRandomLengthString(1024));
  const std::string context = primer::decode_utf8_lossy(input.ConsumeRandomLengthString(512));
  const char control = input.PickValueInArray(kNowhereInJson);
  const size_t at = input.ConsumeIntegral<size_t>();

  const std::optional<std::string> answer = extract_additional_context(text);

  const std::vector<std::string> lines = lines_of(text);
  check(extract_additional_context(joined(lines, "\n")) == answer, "LF-joined lines differ");
  check(extract_additional_context(joined(lines, "\r\n")) == answer, "CRLF-joined lines differ");

  check(extract_additional_context(prefix + text) == answer, "lines before the text changed it");

  nlohmann::json envelope;
  envelope["hookSpecificOutput"]["hookEventName"] = "PreToolUse";
  envelope["hookSpecificOutput"]["additionalContext"] = context;
  const std::string line = envelope.dump();
  const std::string plain = without_envelopes(text);
  for (const char* end : {"", "\n", "\r\n"}) {
    check(extract_additional_context(plain + line + end) == context,
          "an envelope line after text without one was not found whole");
  }

  std::string broken = line;
  broken.insert(at % (broken.size() + 1), 1, control);
  check(!extract_additional_context(plain + broken + "\n").has_value(),
        "a line with a control character JSON allows nowhere was taken");
  return 0;
}
