// Parse + serialise throughput over the inputs of the URL Standard's test
// data: every absolute case, then split by whether the host needs IDNA, and
// the valid ones alone (the inputs node_url.mjs gives Node's URL).
#include <benchmark/benchmark.h>

#include <iostream>
#include <string>
#include <vector>

#include "lib/url/url.h"
#include "url/wpt_data.h"

namespace {

// Each input in all is also in exactly one of ascii and unicode; valid is a separate selection
// that overlaps both.
struct Inputs {
  std::vector<std::string> all, ascii, unicode, valid;
};

// Loaded on the first call, which happens before any timed loop. If the data cannot be loaded the
// lists stay empty and run() skips the benchmark.
const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs r;
    auto data = ornave::url::testdata::load(ORNAVE_WPT_URL_DIR, "urltestdata.json");
    if (!data) return r;
    for (const auto& c : *data) {
      if (!ornave::url::testdata::is_absolute_case(c)) continue;
      std::string s = c["input"];
      r.all.push_back(s);
      bool ascii = true;
      for (unsigned char ch : s) ascii = ascii && ch < 0x80 && ch != '%';
      (ascii ? r.ascii : r.unicode).push_back(s);
      if (!c.contains("failure") && ornave::url::parse(s)) r.valid.push_back(s);
    }
    return r;
  }();
  return in;
}

// Inputs that fail to parse still cost time and count as items, but only successful ones are
// serialised. Ten iterations over 600 inputs report 6000 items.
void run(benchmark::State& state, const std::vector<std::string>& urls) {
  if (urls.empty()) {
    state.SkipWithError("no test data (shared/testdata/wpt-url beside the checkout)");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& u : urls) {
      auto parsed = ornave::url::parse(u);
      if (parsed) {
        std::string href = parsed->href();
        bytes += href.size();
        benchmark::DoNotOptimize(href);
      }
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * urls.size()));
  state.counters["inputs"] = static_cast<double>(urls.size());
  benchmark::DoNotOptimize(bytes);
}

void BM_AllAbsoluteCases(benchmark::State& s) { run(s, inputs().all); }
void BM_AsciiInputs(benchmark::State& s) { run(s, inputs().ascii); }
void BM_NonAsciiOrPercentInputs(benchmark::State& s) { run(s, inputs().unicode); }
void BM_ValidAbsoluteCases(benchmark::State& s) { run(s, inputs().valid); }
// Uses its own single link, so it runs even without the test data.
void BM_TypicalLink(benchmark::State& s) {
  static const std::vector<std::string> one = {"https://docs.github.com/en/apps/oauth-apps?tab=settings#scopes"};
  run(s, one);
}

BENCHMARK(BM_AllAbsoluteCases);
BENCHMARK(BM_AsciiInputs);
BENCHMARK(BM_NonAsciiOrPercentInputs);
BENCHMARK(BM_ValidAbsoluteCases);
BENCHMARK(BM_TypicalLink);

}  // namespace

BENCHMARK_MAIN();
