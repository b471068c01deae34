#include "tools/charset.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumivane {
namespace {

TEST(LibraryBodies, DecodedByMarkAndCharsetOrKeptAsBytes) {
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  struct Case {
    const char* label;
    std::string body;
    std::string content_type;
    std::string written;
  };
  const Case cases[] = {
      {"UTF-16LE with mark",
       std::string("\xFF\xFE"
                   "a\0\xE9\0",
                   6),
       "text/plain", "a\xC3\xA9"},
      {"UTF-16BE with mark beats the label", std::string("\xFE\xFF\0a\0\xE9", 6), "text/plain; charset=windows-1252",
       "a\xC3\xA9"},
      {"UTF-16 label, no mark, lone surrogate", std::string("a\0\x00\xD8", 4), "text/plain; charset=\"UTF-16\"",
       "a\xEF\xBF\xBD"},
      {"UTF-8 mark dropped", "\xEF\xBB\xBFx = 1", "text/x-python", "x = 1"},
      {"windows-1252", "caf\xE9 \x80 \x81", "text/plain;charset=windows-1252", "caf\xC3\xA9 \xE2\x82\xAC \xC2\x81"},
      {"latin1 label is windows-1252", "\x93q\x94", "text/plain; charset=ISO-8859-1", "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"koi8-r through ICU", "\xC1", "text/plain; charset=koi8-r", "\xD0\xB0"},
      {"unknown label is UTF-8", "ok \xFF", "text/plain; charset=x-nonsense", "ok \xEF\xBF\xBD"},
      {"no content type is text", "bad \xC3", "", "bad \xEF\xBF\xBD"},
      {"binary kept byte for byte", all_bytes, "application/octet-stream", all_bytes},
      {"binary with a mark kept", "\xFF\xFE\x00\x01", "image/png", "\xFF\xFE\x00\x01"},
  };
  for (const auto& c : cases) EXPECT_EQ(library_file_bytes(c.body, c.content_type), c.written) << c.label;
}

}  // namespace
}  // namespace lumivane
