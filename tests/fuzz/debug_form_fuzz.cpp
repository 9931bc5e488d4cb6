// The diagnostic forms of texts and optional texts: always one line, every control character
// escaped, and read back they give the input exactly.
#include "fuzz_check.hpp"
#include "text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using primer_fuzz::check;

namespace {

void append_utf8(std::string& out, unsigned long code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    check(false, "\\u{...} escape above U+07FF");
  }
}

// Reads a text's diagnostic form back: the text, or nothing when `form` is not one.
std::optional<std::string> read_text(std::string_view form) {
  // The length test matters: a lone quote would pass as both the opening and the closing one.
  if (form.size() < 2 || form.front() != '"' || form.back() != '"') return std::nullopt;
  form = form.substr(1, form.size() - 2);
  std::string text;
  for (size_t i = 0; i < form.size(); ++i) {
    const char c = form[i];
    if (c == '"') return std::nullopt;  // a bare quote inside
    if (c != '\\') {
      text += c;
      continue;
    }
    // Steps onto the letter after the backslash; a backslash that ends the text escapes nothing,
    // so the form is refused.
    if (++i == form.size()) return std::nullopt;
    switch (form[i]) {
      case '"':
        text += '"';
        break;
      case '\\':
        text += '\\';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 't':
        text += '\t';
        break;
      case '0':
        text += '\0';
        break;
      case 'u':
      case 'x': {
        const bool byte = form[i] == 'x';
        const size_t close = form.find('}', i);
        // With the brace at i + 1, `close` is at least i + 2, so the length computed below cannot
        // wrap around.
        if (i + 1 >= form.size() || form[i + 1] != '{' || close == std::string_view::npos) {
          return std::nullopt;
        }
        const std::string_view hex = form.substr(i + 2, close - i - 2);
        // Six digits keep the value within 0xFFFFFF, so the sum below cannot overflow.
        if (hex.empty() || hex.size() > 6) return std::nullopt;
        unsigned long value = 0;
        for (const char digit : hex) {
          // Only lowercase digits are found here; an uppercase one makes the form unreadable.
          const size_t at = std::string_view("0123456789abcdef").find(digit);
          if (at == std::string_view::npos) return std::nullopt;
          value = value * 16 + at;
        }
        if (byte) {
          if (value > 0xFF) return std::nullopt;
          text += static_cast<char>(value);
        } else {
          append_utf8(text, value);
        }
        // Leaves `i` on the closing brace; the loop's increment then moves past it.
        i = close;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return text;
}

// One line, and no control character left raw: no C0, no DEL, no C1 (C2 80..C2 9F).
void check_escaped(std::string_view form) {
  for (size_t i = 0; i < form.size(); ++i) {
    const auto b = static_cast<unsigned char>(form[i]);
    check(b >= 0x20 && b != 0x7F, "a raw C0 control or DEL in the diagnostic form");
    // C1 is matched as a byte pair because 80..9F alone may also continue another character, as in
    // C3 80.
    check(!(b == 0xC2 && i + 1 < form.size() && static_cast<unsigned char>(form[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(form[i + 1]) <= 0x9F),
          "a raw C1 control in the diagnostic form");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string form = primer::debug_form(text);
  check_escaped(form);
  // A form that `read_text` refuses gives nullopt, which never equals a text, so it fails here
  // too.
  check(read_text(form) == text, "the diagnostic form does not read back as the text");

  const std::string some = primer::debug_form(std::optional<std::string>(text));
  check(some == "Some(" + form + ")", "Some(...) is not the text's form in parentheses");
  check(primer::debug_form(std::optional<std::string>()) == "None", "absent is not None");
  return 0;
}
