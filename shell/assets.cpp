/*
 * Finds embedded front-end files by perfect hash, with folder and index fallbacks, and
 * Brotli-decompresses each file once into a cache shared by all callers under one mutex.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <cstring>

namespace lumivane::shell {

std::uint32_t AssetTable::slot(std::string_view path) const {
  return perfect_hash::slot_of(path, key, displacements, n_displacements, size);
}

const AssetEntry* AssetTable::find(std::string_view path) const {
  if (size == 0) return nullptr;
  // Every string hashes to some slot, so the stored path must also match exactly.
  const AssetEntry& e = entries[slot(path)];
  if (path.size() != std::strlen(e.path) || std::memcmp(path.data(), e.path, path.size()) != 0) return nullptr;
  return &e;
}

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t expected_size) {
  std::string out(expected_size, '\0');
  std::size_t out_size = expected_size;
  auto r = BrotliDecoderDecompress(size, data, &out_size, reinterpret_cast<uint8_t*>(out.data()));
  // A size other than the expected one counts as damage too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != expected_size) {
    return Err("embedded file is damaged");
  }
  return out;
}

const AssetEntry* AssetServer::resolve(std::string_view path) const {
  if (const auto* e = table_.find(path)) return e;
  std::string p(path);
  if (const auto* e = table_.find(p + ".html")) return e;
  // "/" and "/docs/" name their folder's index page.
  std::string folder = p;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  // "/docs/" tries "/docs/index.html", and "/" tries "/index.html".
  if (const auto* e = table_.find(folder + "/index.html")) return e;
  // Unmatched paths get the root page, or null when the table has none.
  return table_.find("/index.html");
}

Result<const std::string*> AssetServer::contents(const AssetEntry& entry) {
  // Pointers handed out stay valid through rehashing because each string is held separately on the
  // heap.
  std::lock_guard lock(mu_);
  auto it = cache_.find(&entry);
  if (it != cache_.end()) return it->second.get();
  auto r = brotli_decompress(entry.data, entry.compressed_size, entry.size);
  if (!r) return Err(r.error());
  auto owned = std::make_unique<const std::string>(std::move(r).value());
  const std::string* ptr = owned.get();
  cache_.emplace(&entry, std::move(owned));
  return ptr;
}

}  // namespace lumivane::shell
