/*
 * Turns GoogleTest's per-byte escapes back into UTF-8 and works out which file a JSON report will
 * land in. The target path has to be computed before the report exists, because the folder case
 * probes for the first free name. The file mender runs after the report is written and passes its
 * whole content through the string mender. A separate helper rewrites a folder in the output flag
 * to one fixed file name.
 */
#include "json_report.hpp"

#include "text.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace primer {
namespace {

// Returns -1 for a character that is no hex digit, so a caller's lower bound on the value also
// rejects malformed escapes.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string mend_gtest_json(std::string_view gtest_json) {
  std::string bytes;
  bytes.reserve(gtest_json.size());
  bool in_string = false;
  for (size_t i = 0; i < gtest_json.size(); ++i) {
    const char c = gtest_json[i];
    if (!in_string) {
      in_string = c == '"';
      bytes.push_back(c);
      continue;
    }
    if (c == '"') {
      in_string = false;
    } else if (c == '\\' && i + 1 < gtest_json.size()) {
      const std::string_view escape = gtest_json.substr(i, 6);
      if (escape.size() == 6 && escape[1] == 'u' && escape[2] == '0' && escape[3] == '0' &&
          hex_digit(escape[4]) >= 8 && hex_digit(escape[5]) >= 0) {
        bytes.push_back(static_cast<char>(hex_digit(escape[4]) * 16 + hex_digit(escape[5])));
        // Five here and one from the loop step over the six characters of the escape.
        i += 5;
        continue;
      }
      // Any other escape stays whole, so that an escaped backslash never starts another.
      bytes.push_back(c);
      bytes.push_back(gtest_json[++i]);
      continue;
    }
    bytes.push_back(c);
  }
  return decode_utf8_lossy(bytes);
}

std::optional<std::filesystem::path> gtest_json_report_path(
    std::string_view output, const std::filesystem::path& executable,
    const std::filesystem::path& working_dir) {
  const size_t colon = output.find(':');
  if (output.substr(0, colon) != "json") return std::nullopt;
  // "json" alone: test_detail.json; "json:" with no path: a file in the working directory.
  std::string path =
      colon == std::string_view::npos ? "test_detail.json" : std::string(output.substr(colon + 1));
  if (path.empty()) path = "./";
  std::filesystem::path report = working_dir / path;  // an absolute path stays as it is
  // Only a trailing separator marks a folder; the disk is not asked. The "./" set above therefore
  // takes the folder branch.
  if (path.back() != '/' && path.back() != '\\') return report;
  // A folder: NAME.json, else NAME_1.json, NAME_2.json, ... whichever does not exist yet.
  const std::string name = executable.filename().string();
  std::error_code ec;
  for (int n = 0;; ++n) {
    const std::filesystem::path candidate =
        report / (name + (n == 0 ? "" : "_" + std::to_string(n)) + ".json");
    // On an error exists() returns false, so the search ends with this candidate instead of
    // throwing.
    if (!std::filesystem::exists(candidate, ec)) return candidate;
  }
}

void mend_gtest_json_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  const std::string report(std::istreambuf_iterator<char>(in), {});
  in.close();
  const std::string mended = mend_gtest_json(report);
  if (mended == report) return;
  // Written beside it and renamed over it: a report is never left half written.
  std::filesystem::path temporary = path;
  temporary += ".mending";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << mended;
    // Closing flushes the buffer, so a failed last write shows in the check that follows.
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) std::filesystem::remove(temporary, ec);
}

std::string report_in_folder_as_file(std::string_view output, std::string_view suite_name) {
  const size_t colon = output.find(':');
  if (colon == std::string_view::npos || !output.ends_with('/')) return std::string(output);
  const std::string_view format = output.substr(0, colon);
  return std::string(output) + std::string(suite_name) + "." + std::string(format);
}

}  // namespace primer
