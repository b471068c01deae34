// Serving the pages from the executable: finding a path and decompressing its file.
#include <benchmark/benchmark.h>

#include <cstring>

#include "shell/assets.hpp"

namespace lumivane::shell {
namespace {

// Times the lookup alone: each iteration finds every embedded path once, so items processed is
// iterations times the number of table entries.
void BM_LookupEveryPath(benchmark::State& state) {
  const AssetTable& t = embedded_asset_table();
  std::vector<std::string> paths;
  // The paths are gathered before the timed loop, so only find runs inside it.
  for (std::uint32_t i = 0; i < t.size; ++i) paths.emplace_back(t.entries[i].path);
  for (auto _ : state) {
    for (const auto& p : paths) benchmark::DoNotOptimize(t.find(p));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(BM_LookupEveryPath);

// Times resolve on a client-side route that names no embedded file.
void BM_FallbackToMainPage(benchmark::State& state) {
  AssetServer server(embedded_asset_table());
  for (auto _ : state) benchmark::DoNotOptimize(server.resolve("/tools/some/client/route"));
}
BENCHMARK(BM_FallbackToMainPage);

// Returns the entry with the largest decompressed size; the comparison is strict, so on a tie the
// earlier entry stays.
const AssetEntry* largest() {
  const AssetTable& t = embedded_asset_table();
  const AssetEntry* best = nullptr;
  for (std::uint32_t i = 0; i < t.size; ++i) {
    if (!best || t.entries[i].size > best->size) best = &t.entries[i];
  }
  return best;
}

// The first request of a file: lookup and Brotli decompression.
void BM_LookupAndDecompressLargest(benchmark::State& state) {
  const AssetTable& t = embedded_asset_table();
  const AssetEntry* e = largest();
  std::string path = e->path;
  for (auto _ : state) {
    const AssetEntry* found = t.find(path);
    // Decompresses afresh on every iteration, with size passed as the expected output length, so
    // this is the cost of a first request.
    auto body = brotli_decompress(found->data, found->compressed_size, found->size);
    benchmark::DoNotOptimize(body);
  }
  // Counts decompressed bytes, so the reported rate is output throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * e->size));
  state.SetLabel(path + " " + std::to_string(e->size) + " bytes");
}
BENCHMARK(BM_LookupAndDecompressLargest)->Unit(benchmark::kMicrosecond);

// Every later request of the same file.
void BM_LookupCached(benchmark::State& state) {
  // The server is built once, outside the loop, so every iteration after the first finds the
  // decompressed file already held by the server.
  AssetServer server(embedded_asset_table());
  std::string path = largest()->path;
  for (auto _ : state) {
    auto body = server.contents(*server.resolve(path));
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_LookupCached);

}  // namespace
}  // namespace lumivane::shell
