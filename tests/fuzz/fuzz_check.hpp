// What the fuzz targets share: a failed oracle check ends the run the way a crash does, so
// libFuzzer keeps the input that caused it and the run fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace primer_fuzz {

// Aborts with `what` on standard error unless `ok`.
inline void check(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "oracle mismatch: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace primer_fuzz
