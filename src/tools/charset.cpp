/*
 * Turns a fetched library file into the bytes to store: bodies that are not text pass through, and
 * text bodies are decoded to UTF-8. library_file_bytes reads the Content-Type with
 * parse_media_type and lets a leading byte-order mark choose UTF-8 or UTF-16. Otherwise it maps
 * the charset parameter, through find_label and kLabels, to one Encoding case. UTF-16 and
 * windows-1252 are decoded here with append_utf8. Other labelled encodings go through an ICU
 * converter whose output is fed back through decode_utf16, and anything unlabelled or unknown is
 * read by utf8_lossy.
 */
#include "tools/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <memory>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace lumivane {
namespace {

// Strips only the whitespace bytes HTTP allows around header values, from both ends, so " utf-8\r"
// becomes "utf-8"; an all-space input yields an empty view.
std::string_view trim_http_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Picks 1 to 4 bytes by range; U+00E9 lies between 0x80 and 0x800, so it becomes
// 0xC0|(0xE9>>6)=0xC3 then 0x80|(0xE9&0x3F)=0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Output is reserved at the input size as a first guess; a two-byte unit can need three UTF-8
// bytes, so it may still grow.
std::string decode_utf16(std::string_view b, bool big_endian) {
  std::string out;
  out.reserve(b.size());
  auto unit = [&](std::size_t i) -> char16_t {
    auto hi = static_cast<unsigned char>(b[big_endian ? i : i + 1]);
    auto lo = static_cast<unsigned char>(b[big_endian ? i + 1 : i]);
    return static_cast<char16_t>((hi << 8) | lo);
  };
  std::size_t i = 0;
  // Stepping by two while i+1 is in range gives each pass a whole unit; an odd trailing byte is
  // left for after the loop.
  for (; i + 1 < b.size(); i += 2) {
    char16_t u = unit(i);
    // A high surrogate followed by a low one makes one code point: D83D then DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, and i skips both units.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 < b.size()) {
        char16_t next = unit(i + 2);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (next - 0xDC00));
          i += 2;
          continue;
        }
      }
      // An unpaired high surrogate becomes U+FFFD by itself; the unit after it is not consumed and
      // is decoded on the next pass.
      append_utf8(out, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  if (i < b.size()) append_utf8(out, 0xFFFD);  // a lone last byte
  return out;
}

// Bytes 0x80..0x9F of windows-1252; the five unassigned ones map to the C1 controls.
constexpr char16_t kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes 0x80..0x9F go through the table; every other byte is the code point of the same value, so
// 0xE9 becomes U+00E9. That is why the ASCII and ISO-8859-1 labels can share this decoder.
std::string decode_windows_1252(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  for (char c : b) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 && byte <= 0x9F) {
      append_utf8(out, kWindows1252High[byte - 0x80]);
    } else {
      append_utf8(out, byte);
    }
  }
  return out;
}

// Two passes: the first, with no buffer, only measures how many UTF-16 units the input makes, and
// the second fills a buffer of exactly that size. If the converter cannot be opened or the
// conversion fails, the raw bytes go to utf8_lossy instead.
std::string decode_with_icu(std::string_view b, const char* icu_name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open(icu_name, &status), ucnv_close);
  if (U_FAILURE(status) || !cnv) return utf8_lossy(b);
  status = U_ZERO_ERROR;
  int32_t need = ucnv_toUChars(cnv.get(), nullptr, 0, b.data(), static_cast<int32_t>(b.size()), &status);
  // A zero-capacity measuring call reports U_BUFFER_OVERFLOW_ERROR whenever there is output, so
  // that status is expected here.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return utf8_lossy(b);
  std::u16string wide(static_cast<std::size_t>(need), u'\0');
  status = U_ZERO_ERROR;
  // Clears state left by the measuring pass, such as the shift state of ISO-2022-JP, so it cannot
  // carry into the real pass.
  ucnv_reset(cnv.get());
  ucnv_toUChars(cnv.get(), wide.data(), need, b.data(), static_cast<int32_t>(b.size()), &status);
  // The buffer has no room for a terminator, so the not-terminated warning is an expected outcome.
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return utf8_lossy(b);
  // The units are laid out as little-endian bytes and decoded by decode_utf16, so lone surrogates
  // become U+FFFD just as in UTF-16 bodies.
  std::string utf16le;
  utf16le.reserve(wide.size() * 2);
  for (char16_t u : wide) {
    utf16le.push_back(static_cast<char>(u & 0xFF));
    utf16le.push_back(static_cast<char>(u >> 8));
  }
  return decode_utf16(utf16le, false);
}

enum class Encoding { Utf8, Utf16Le, Utf16Be, Windows1252, Icu };

struct Label {
  const char* label;
  Encoding encoding;
  const char* icu_name;
};

// Labels of the Encoding Standard for the encodings a script file plausibly comes in.
constexpr Label kLabels[] = {
    {"utf-8", Encoding::Utf8, nullptr},
    {"utf8", Encoding::Utf8, nullptr},
    {"unicode-1-1-utf-8", Encoding::Utf8, nullptr},
    {"unicode11utf8", Encoding::Utf8, nullptr},
    {"unicode20utf8", Encoding::Utf8, nullptr},
    {"x-unicode20utf8", Encoding::Utf8, nullptr},
    {"utf-16", Encoding::Utf16Le, nullptr},
    {"utf-16le", Encoding::Utf16Le, nullptr},
    {"unicode", Encoding::Utf16Le, nullptr},
    {"ucs-2", Encoding::Utf16Le, nullptr},
    {"csunicode", Encoding::Utf16Le, nullptr},
    {"iso-10646-ucs-2", Encoding::Utf16Le, nullptr},
    {"unicodefeff", Encoding::Utf16Le, nullptr},
    {"utf-16be", Encoding::Utf16Be, nullptr},
    {"unicodefffe", Encoding::Utf16Be, nullptr},
    {"windows-1252", Encoding::Windows1252, nullptr},
    {"cp1252", Encoding::Windows1252, nullptr},
    {"x-cp1252", Encoding::Windows1252, nullptr},
    {"iso-8859-1", Encoding::Windows1252, nullptr},
    {"iso8859-1", Encoding::Windows1252, nullptr},
    {"iso88591", Encoding::Windows1252, nullptr},
    {"iso_8859-1", Encoding::Windows1252, nullptr},
    {"iso_8859-1:1987", Encoding::Windows1252, nullptr},
    {"latin1", Encoding::Windows1252, nullptr},
    {"l1", Encoding::Windows1252, nullptr},
    {"ascii", Encoding::Windows1252, nullptr},
    {"us-ascii", Encoding::Windows1252, nullptr},
    {"ansi_x3.4-1968", Encoding::Windows1252, nullptr},
    {"cp819", Encoding::Windows1252, nullptr},
    {"ibm819", Encoding::Windows1252, nullptr},
    {"csisolatin1", Encoding::Windows1252, nullptr},
    {"iso-ir-100", Encoding::Windows1252, nullptr},
    {"iso-8859-2", Encoding::Icu, "ISO-8859-2"},
    {"latin2", Encoding::Icu, "ISO-8859-2"},
    {"iso-8859-3", Encoding::Icu, "ISO-8859-3"},
    {"iso-8859-4", Encoding::Icu, "ISO-8859-4"},
    {"iso-8859-5", Encoding::Icu, "ISO-8859-5"},
    {"iso-8859-6", Encoding::Icu, "ISO-8859-6"},
    {"iso-8859-7", Encoding::Icu, "ISO-8859-7"},
    {"iso-8859-8", Encoding::Icu, "ISO-8859-8"},
    {"iso-8859-8-i", Encoding::Icu, "ISO-8859-8"},
    {"iso-8859-10", Encoding::Icu, "ISO-8859-10"},
    {"iso-8859-13", Encoding::Icu, "ISO-8859-13"},
    {"iso-8859-14", Encoding::Icu, "ISO-8859-14"},
    {"iso-8859-15", Encoding::Icu, "ISO-8859-15"},
    {"latin9", Encoding::Icu, "ISO-8859-15"},
    {"iso-8859-16", Encoding::Icu, "ISO-8859-16"},
    {"windows-1250", Encoding::Icu, "windows-1250"},
    {"windows-1251", Encoding::Icu, "windows-1251"},
    {"windows-1253", Encoding::Icu, "windows-1253"},
    {"windows-1254", Encoding::Icu, "windows-1254"},
    {"windows-1255", Encoding::Icu, "windows-1255"},
    {"windows-1256", Encoding::Icu, "windows-1256"},
    {"windows-1257", Encoding::Icu, "windows-1257"},
    {"windows-1258", Encoding::Icu, "windows-1258"},
    {"windows-874", Encoding::Icu, "windows-874"},
    {"koi8-r", Encoding::Icu, "KOI8-R"},
    {"koi8-u", Encoding::Icu, "KOI8-U"},
    {"ibm866", Encoding::Icu, "IBM866"},
    {"macintosh", Encoding::Icu, "macintosh"},
    {"shift_jis", Encoding::Icu, "windows-31j"},
    {"sjis", Encoding::Icu, "windows-31j"},
    {"windows-31j", Encoding::Icu, "windows-31j"},
    {"euc-jp", Encoding::Icu, "EUC-JP"},
    {"iso-2022-jp", Encoding::Icu, "ISO-2022-JP"},
    {"gbk", Encoding::Icu, "GB18030"},
    {"gb2312", Encoding::Icu, "GB18030"},
    {"gb18030", Encoding::Icu, "GB18030"},
    {"big5", Encoding::Icu, "Big5-HKSCS"},
    {"euc-kr", Encoding::Icu, "windows-949"},
};

// Compares case-insensitively after trimming, by linear scan; an unknown name gives null, which
// the caller treats as UTF-8.
const Label* find_label(std::string_view label) {
  std::string l = ascii_lower(trim_http_space(label));
  for (const auto& entry : kLabels) {
    if (l == entry.label) return &entry;
  }
  return nullptr;
}

struct MediaType {
  std::string essence;  // "text/plain", empty when absent
  std::string charset;
};

// Text before the first semicolon is the lowercased essence, and later parameters are scanned for
// the first one named charset. For Text/Plain; format=flowed; charset="ISO-8859-2" this gives
// text/plain and ISO-8859-2, with one pair of quotes removed and the case kept.
MediaType parse_media_type(std::string_view content_type) {
  MediaType m;
  std::size_t semi = content_type.find(';');
  m.essence = ascii_lower(trim_http_space(content_type.substr(0, semi)));
  while (semi != std::string_view::npos) {
    content_type.remove_prefix(semi + 1);
    semi = content_type.find(';');
    std::string_view param = trim_http_space(content_type.substr(0, semi));
    std::size_t eq = param.find('=');
    // Parameters without = or with another name are skipped; the break below makes the first
    // charset parameter win.
    if (eq == std::string_view::npos) continue;
    if (ascii_lower(trim_http_space(param.substr(0, eq))) != "charset") continue;
    std::string_view value = trim_http_space(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    m.charset = std::string(value);
    break;
  }
  return m;
}

}  // namespace

std::string library_file_bytes(std::string_view body, std::string_view content_type) {
  MediaType media = parse_media_type(content_type);
  // rfind at position 0 is a prefix test. image/png is returned unchanged, while text/x-python and
  // an empty essence (no Content-Type) are decoded.
  if (!media.essence.empty() && media.essence.rfind("text/", 0) != 0) return std::string(body);
  // A byte-order mark decides over any label and is dropped.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return utf8_lossy(body.substr(3));
  if (body.substr(0, 2) == "\xFE\xFF") return decode_utf16(body.substr(2), true);
  if (body.substr(0, 2) == "\xFF\xFE") return decode_utf16(body.substr(2), false);
  const Label* label = media.charset.empty() ? nullptr : find_label(media.charset);
  // A missing charset, or one kLabels does not list, is read as UTF-8.
  if (!label) return utf8_lossy(body);
  switch (label->encoding) {
    case Encoding::Utf8:
      return utf8_lossy(body);
    case Encoding::Utf16Le:
      return decode_utf16(body, false);
    case Encoding::Utf16Be:
      return decode_utf16(body, true);
    case Encoding::Windows1252:
      return decode_windows_1252(body);
    case Encoding::Icu:
      return decode_with_icu(body, label->icu_name);
  }
  return utf8_lossy(body);
}

}  // namespace lumivane
