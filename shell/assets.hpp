#pragma once
// The front-end files inside the executable: looked up by absolute path in a perfect-hash
// table, Brotli-decompressed on first use and kept, served with the fallback chain of the
// app origin.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.hpp"
#include "shell/perfect_hash.hpp"

namespace lumivane::shell {

struct AssetEntry {
  const char* path;           // "/index.html"
  const unsigned char* data;  // Brotli-compressed bytes
  std::uint32_t compressed_size;
  std::uint32_t size;  // decompressed
  const char* content_type;
};

struct AssetTable {
  std::uint64_t key;
  const perfect_hash::Displacement* displacements;
  std::uint32_t n_displacements;
  const AssetEntry* entries;  // in slot order
  std::uint32_t size;

  // Exact, case-sensitive match of the whole path.
  const AssetEntry* find(std::string_view path) const;
  std::uint32_t slot(std::string_view path) const;
};

// The table generated from the front-end build.
const AssetTable& embedded_asset_table();

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t expected_size);

class AssetServer {
 public:
  explicit AssetServer(const AssetTable& table) : table_(table) {}

  // The path as requested, then with ".html", then with "/index.html", then "/index.html".
  const AssetEntry* resolve(std::string_view path) const;

  // The decompressed file; decompressed once, then kept for the life of the server. The
  // answer stays valid as long as the server.
  Result<const std::string*> contents(const AssetEntry& entry);

  const AssetTable& table() const { return table_; }

 private:
  const AssetTable& table_;
  std::mutex mu_;
  std::unordered_map<const AssetEntry*, std::unique_ptr<const std::string>> cache_;
};

}  // namespace lumivane::shell
