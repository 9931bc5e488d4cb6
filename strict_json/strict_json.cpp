/*
 * Looks at the raw bytes first, then parses with exceptions off: a syntax error gives a discarded
 * value, returned as nullopt.
 */
#include "strict_json.hpp"

namespace strict_json {

std::optional<nlohmann::json> parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF")) {
    return std::nullopt;
  }
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace strict_json
