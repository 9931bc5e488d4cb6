// Lossy UTF-8 decoding and strict validation, against ICU: u_strFromUTF8WithSub puts one
// U+FFFD for each maximal subpart of an ill-formed sequence (the Unicode standard's
// practice), u_strFromUTF8 refuses ill-formed input.
#include "fuzz_check.hpp"
#include "text.hpp"

#include <unicode/ustring.h>

#include <cstdint>
#include <string>
#include <string_view>

using primer_fuzz::check;

namespace {

// `bytes` through ICU: decoded with U+FFFD substitution, encoded back to UTF-8.
std::string icu_lossy(std::string_view bytes) {
  // Each input byte gives at most one UTF-16 unit, each unit at most three UTF-8 bytes.
  std::u16string utf16(bytes.size() + 1, u'\0');
  int32_t units = 0, substitutions = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &units, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, &substitutions, &error);
  check(U_SUCCESS(error), "u_strFromUTF8WithSub failed");
  std::string utf8(static_cast<size_t>(units) * 3 + 1, '\0');
  int32_t length = 0;
  u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &length, utf16.data(), units, &error);
  check(U_SUCCESS(error), "u_strToUTF8 failed");
  utf8.resize(static_cast<size_t>(length));
  return utf8;
}

bool icu_valid(std::string_view bytes) {
  std::u16string utf16(bytes.size() + 1, u'\0');
  int32_t units = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &units, bytes.data(),
                static_cast<int32_t>(bytes.size()), &error);
  return U_SUCCESS(error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string expected = icu_lossy(bytes);
  check(primer::decode_utf8_lossy(bytes) == expected, "decode_utf8_lossy differs from ICU");
  check(primer::DecodedText(bytes).view() == expected, "DecodedText differs from ICU");
  check(primer::is_valid_utf8(bytes) == icu_valid(bytes), "is_valid_utf8 differs from ICU");
  return 0;
}
