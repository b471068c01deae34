// The embedded file table: every built file is found at its own slot and comes back byte
// for byte; the app origin's fallback chain.
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "shell/asset_types.hpp"
#include "shell/perfect_hash.hpp"

namespace lumivane::shell {
namespace {

namespace fs = std::filesystem;
// The frontend build output under the build folder; every test that walks it needs that build to
// have run first.
const fs::path kDist = fs::path(LUMIVANE_BINARY_DIR) / "frontend" / "dist";

// Reads the whole file in binary mode so the comparison is byte for byte; a file that fails to
// open yields an empty string, so the check fails instead of throwing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Assets, EveryBuiltFileIsFoundAtItsOwnSlotWithItsBytes) {
  const AssetTable& table = embedded_asset_table();
  AssetServer server(table);
  std::set<std::uint32_t> slots;
  std::size_t files = 0;
  for (const auto& f : fs::recursive_directory_iterator(kDist)) {
    if (!f.is_regular_file()) continue;
    ++files;
    // Table keys are "/" plus the path relative to the build folder, with forward slashes on every
    // platform, e.g. "/assets/app.js".
    std::string path = "/" + fs::relative(f.path(), kDist).generic_string();
    const AssetEntry* e = table.find(path);
    ASSERT_NE(e, nullptr) << path;
    // insert returns false for a slot already taken, so two built files sharing one slot fail
    // here.
    EXPECT_TRUE(slots.insert(table.slot(path)).second) << path;
    auto body = server.contents(*e);
    ASSERT_TRUE(body.ok()) << path;
    EXPECT_EQ(**body, read_file(f.path())) << path;
    EXPECT_STREQ(e->content_type, content_type_for(path).c_str());
    // Kept after the first use: the same bytes are served again without decompressing.
    EXPECT_EQ(*server.contents(*e), *body);
  }
  // Every built file was found at a distinct slot, so equal counts leave no table entry that the
  // build did not produce.
  EXPECT_EQ(files, table.size);
  EXPECT_GE(files, 4u);
  ASSERT_NE(table.find("/index.html"), nullptr);
  ASSERT_NE(table.find("/settings.html"), nullptr);
}

// The web view reads WOFF2: a WOFF or TrueType copy of a font that is there as WOFF2 would
// only make the program bigger. What the style sheets name must still be there.
TEST(Assets, FontsComeOnlyInTheFormatTheWebViewReadsAndEveryStyleSheetReferenceResolves) {
  const AssetTable& table = embedded_asset_table();
  AssetServer server(table);
  // "/assets/KaTeX_AMS-Regular-BQhdFMY1.woff2" -> "/assets/KaTeX_AMS-Regular": the bundler puts
  // the content hash after the last dash.
  auto font_of = [](std::string_view path) { return std::string(path.substr(0, path.rfind('-'))); };
  std::set<std::string> woff2;
  std::vector<std::string> other_formats;
  std::size_t references = 0;
  for (std::uint32_t i = 0; i < table.size; ++i) {
    std::string_view path = table.entries[i].path;
    if (path.ends_with(".woff2")) woff2.insert(font_of(path));
    if (path.ends_with(".woff") || path.ends_with(".ttf")) other_formats.emplace_back(path);
    if (!path.ends_with(".css")) continue;
    auto css = server.contents(table.entries[i]);
    ASSERT_TRUE(css.ok()) << path;
    const std::string& text = **css;
    // Each search resumes four characters past the last "url(", so every reference in the sheet is
    // visited once.
    for (auto at = text.find("url("); at != std::string::npos; at = text.find("url(", at + 4)) {
      auto end = text.find(')', at);
      // The text between "url(" and the next ')'; one surrounding quote pair is dropped, so
      // url("/assets/a.woff2") gives "/assets/a.woff2".
      std::string target = text.substr(at + 4, end - at - 4);
      if (!target.empty() && (target.front() == '"' || target.front() == '\''))
        target = target.substr(1, target.size() - 2);
      if (!target.starts_with("/")) continue;  // data: and the like
      ++references;
      EXPECT_NE(table.find(target), nullptr) << path << " names " << target;
    }
  }
  EXPECT_GE(woff2.size(), 10u) << "the maths fonts are part of the pages";
  // Asks for at least as many absolute references as distinct WOFF2 fonts, not that each font is
  // named.
  EXPECT_GE(references, woff2.size());
  // A .woff or .ttf file fails when the same name, minus its hash suffix, also exists as .woff2.
  for (const auto& path : other_formats) EXPECT_EQ(woff2.count(font_of(path)), 0u) << path << " has a WOFF2 copy";
}

TEST(Assets, LookupIsExactAndTheOriginFallsBackToTheMainPage) {
  const AssetTable& table = embedded_asset_table();
  AssetServer server(table);
  // Lookup is exact: different case, no leading slash, a trailing slash, another extension and the
  // empty path all miss.
  for (const char* miss : {"/Index.html", "index.html", "/index.html/", "/index.htm", ""}) {
    EXPECT_EQ(table.find(miss), nullptr) << miss;
  }
  struct Case {
    const char* requested;
    const char* served;
  };
  // resolve adds ".html" to "/settings", maps "/" to the main page, and sends any miss, including
  // the wrong-case "/Index.html", to "/index.html".
  for (const auto& c :
       {Case{"/", "/index.html"}, Case{"/index.html", "/index.html"}, Case{"/settings", "/settings.html"},
        Case{"/settings.html", "/settings.html"}, Case{"/Index.html", "/index.html"},
        Case{"/no/such/file.js", "/index.html"}, Case{"/lumivane-logo.svg", "/lumivane-logo.svg"}}) {
    const AssetEntry* e = server.resolve(c.requested);
    ASSERT_NE(e, nullptr) << c.requested;
    EXPECT_STREQ(e->path, c.served) << c.requested;
  }
}

TEST(Assets, ContentTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The extension check ignores case ("/a/b.JS"), and a dot in a folder name is not taken as the
  // file's extension.
  for (const auto& c :
       {Case{"/index.html", "text/html"}, Case{"/a/b.JS", "text/javascript"}, Case{"/x.css", "text/css"},
        Case{"/l.svg", "image/svg+xml"}, Case{"/f.woff2", "font/woff2"}, Case{"/p.png", "image/png"},
        Case{"/noext", "application/octet-stream"}, Case{"/dir.d/noext", "application/octet-stream"}}) {
    EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
  }
}

TEST(Assets, PerfectHashPlacesEveryKeyOfALargeSetOnItsOwnSlot) {
  // The fixed seed builds the same 3000 distinct keys on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::string> texts;
  std::set<std::string> seen;
  while (texts.size() < 3000) {
    std::string s = "/assets/chunk-";
    for (int i = 0; i < 8; ++i) s += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123456789_-"[rng() % 48];
    s += ".js";
    if (seen.insert(s).second) texts.push_back(s);
  }
  std::vector<std::string_view> keys(texts.begin(), texts.end());
  auto map = perfect_hash::build(keys);
  ASSERT_TRUE(map.has_value());
  std::vector<bool> used(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Computed from the built map alone; each slot must be in range, unused so far, and map back
    // through map->slots to the key's own index.
    auto slot =
        perfect_hash::slot_of(keys[i], map->key, map->disps.data(), static_cast<std::uint32_t>(map->disps.size()),
                              static_cast<std::uint32_t>(keys.size()));
    ASSERT_LT(slot, keys.size());
    EXPECT_FALSE(used[slot]) << keys[i];
    used[slot] = true;
    EXPECT_EQ(map->slots[slot], i);
  }
}

// Bytes that are no valid compressed stream must come back as an error result rather than crash.
TEST(Assets, DamagedDataIsAnErrorNotACrash) {
  const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37, 0x42};
  EXPECT_FALSE(brotli_decompress(junk, sizeof junk, 100).ok());
}

}  // namespace
}  // namespace lumivane::shell
