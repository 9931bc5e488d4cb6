// extract_additional_context over 64 MiB of log lines followed by the envelope.
#include "envelope.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Each benchmark builds its whole text before the timed loop, so only the scan is measured. The
// envelope comes last, after every filler line, and the bytes processed turn the time into a
// throughput.
void BM_extract_after_64mib_of_logs(benchmark::State& state) {
  std::string text;
  const std::string lines[] = {
      "2026-12-15T05:00:00Z info hook-check: reading payload\n",
      "  warming caches {\"entries\": 12}\n",
      "[\"not\", \"an\", \"object\"]\n",
      "\n",
  };
  // Whole lines are added, so the text may pass 64 MiB by part of a line. None of the four is a
  // JSON object, though two contain JSON.
  for (size_t i = 0; text.size() < (64u << 20); ++i) text += lines[i % 4];
  text +=
      R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","additionalContext":"<qor-primer>hi</qor-primer>"}})";
  text += "\n";
  for (auto _ : state) {
    auto context = primer::extract_additional_context(text);
    if (!context) state.SkipWithError("envelope not found");
    benchmark::DoNotOptimize(context);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The worst case for the reader: every line is a JSON object that has to be parsed.
void BM_extract_after_json_lines(benchmark::State& state) {
  std::string text;
  // A line is 40 bytes with its newline, so 209,716 objects precede the envelope.
  while (text.size() < (8u << 20))
    text += R"({"event":"log","n":12345,"msg":"hello"})"
            "\n";
  // No newline follows, so the envelope's line ends with the text itself.
  text += R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","additionalContext":"x"}})";
  for (auto _ : state) benchmark::DoNotOptimize(primer::extract_additional_context(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_extract_after_64mib_of_logs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_extract_after_json_lines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
