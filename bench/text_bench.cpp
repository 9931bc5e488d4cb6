// Lossy UTF-8 decoding of captured output: plain ASCII, valid mixed multi-byte text, and
// text with scattered ill-formed bytes.
#include "text.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string repeat_to(const std::string& unit, size_t size) {
  std::string s;
  s.reserve(size + unit.size());
  while (s.size() < size) s += unit;
  return s;
}

constexpr size_t kSize = 16 << 20;

void run(benchmark::State& state, const std::string& input) {
  for (auto _ : state) {
    std::string text = primer::decode_utf8_lossy(input);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_decode_ascii(benchmark::State& state) {
  run(state, repeat_to("log: tool call accepted, nothing to report here\n", kSize));
}

void BM_decode_mixed_multibyte(benchmark::State& state) {
  // Latin, Greek, CJK and emoji mixed with ASCII: every sequence length appears.
  run(state, repeat_to("caf\xC3\xA9 \xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xBF \xE4\xB8\x96\xE7\x95"
                       "\x8C \xF0\x9F\x98\x80 ok\n",
                       kSize));
}

void BM_decode_with_invalid_bytes(benchmark::State& state) {
  run(state, repeat_to("log line with a stray \xFF byte and a cut \xE2\x82 sequence\n", kSize));
}

BENCHMARK(BM_decode_ascii);
BENCHMARK(BM_decode_mixed_multibyte);
BENCHMARK(BM_decode_with_invalid_bytes);

}  // namespace

BENCHMARK_MAIN();
