// Strict JSON: one text parsed as exactly one JSON value, by the JSON grammar and nothing
// looser.
//
// nlohmann-json is laxer than the grammar in two places: its lexer takes a NUL byte for the
// end of the input (so "{}\0junk" parses as {}), and it skips a UTF-8 byte-order mark at the
// start. A NUL can stand nowhere in a JSON text (not as whitespace, not unescaped in a string)
// and a byte-order mark is no JSON whitespace, so both are rejected here before parsing.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace strict_json {

// The value of `text`, which must be exactly one JSON value with nothing but JSON whitespace
// (space, tab, CR, LF) around it; nothing when it is not.
std::optional<nlohmann::json> parse(std::string_view text);

}  // namespace strict_json
