// Signature checks against keys and signatures made by the real `minisign` tool.
#include "core/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "minisign_keys.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {

using testing::base64_decode_or_throw;
using testing::base64_encode;
using testing::MinisignKeyPair;
using testing::TempDir;

// Checks that minisign keys and signatures produced by MinisignKeyPair parse and verify, and that
// the right error comes back when they don't. Before each test the fixture writes a fixed binary
// payload to package.bin. Each test parses a key and a signature, either from their text form or
// from their Base64 wrappers, and then calls minisign_verify on the payload. Tamper cases change
// the data, the signature text or the decoded signature bytes, and each expects an error that
// names the failing part. Malformed-input cases check that parse errors never echo the key's
// Base64 text. with_line and line_of read and edit the line-based text these tests pass around.
void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Line `index` of a ".minisig" text replaced.
std::string with_line(const std::string& text, int index, const std::string& line) {
  // Splits on '\n' only, and text after the last newline is never pushed, so it is dropped from
  // the result.
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // at() throws std::out_of_range when index is past the last complete line, which fails the test.
  lines.at(index) = line;
  std::string out;
  // Every line, the replaced one included, is written back followed by a newline.
  for (auto& l : lines) out += l + "\n";
  return out;
}

std::string line_of(const std::string& text, int index) {
  std::size_t start = 0;
  // Each pass moves start just past the next newline. For "a\nbc\n" with index 1, start becomes 2
  // and the substring taken is "bc".
  for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

class Minisign : public ::testing::Test {
 protected:
  TempDir dir;
  MinisignKeyPair ours{dir / "ours"};
  MinisignKeyPair theirs{dir / "theirs"};
  // The adjacent literals end the \x7f escape before "E", which is a hex digit and would otherwise
  // be read into it. The explicit length 22 counts the 21 written bytes plus the literal's closing
  // NUL; the const char* constructor would stop at the embedded \0.
  std::string payload = std::string(
                            "\x7f"
                            "ELF payload bytes\0\1\2",
                            22) +
                        std::string(4096, 'x');
  std::filesystem::path file = dir / "package.bin";
  // The payload must be on disk before any test signs file.
  void SetUp() override { write_file(file, payload); }

  // The key is parsed first and the signature second, so a case that breaks both reports the key's
  // error. Only inputs that parse reach minisign_verify.
  Result<void> verify(const std::string& data, const std::string& minisig, const std::string& pub) {
    auto key = MinisignPublicKey::parse(pub);
    if (!key) return Err(key.error());
    auto sig = MinisignSignature::parse(minisig);
    if (!sig) return Err(sig.error());
    return minisign_verify(data, *sig, *key);
  }
};

TEST_F(Minisign, AcceptsBothFormsTheToolMakesThroughTheBase64Wrappers) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "pre-hashed ED");
    // legacy picks the older signature form, so prehashed must come out as its opposite.
    auto sig = MinisignSignature::from_base64_file(ours.sign_base64(file, "release 1.2.3", legacy));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "release 1.2.3");
    auto key = MinisignPublicKey::from_base64_file(ours.public_key_base64());
    ASSERT_TRUE(key) << key.error();
    auto ok = minisign_verify(payload, *sig, *key);
    EXPECT_TRUE(ok) << ok.error();
  }
}

TEST_F(Minisign, KeyIdReadsAsTheToolPrintsIt) {
  auto key = MinisignPublicKey::parse(ours.public_key_file());
  ASSERT_TRUE(key) << key.error();
  // "untrusted comment: minisign public key 65AFE8417605FE06"
  auto first = line_of(ours.public_key_file(), 0);
  // The key file's first line ends with the id after its last space, and that must equal
  // minisign_key_id_text of the parsed id.
  EXPECT_EQ(first.substr(first.rfind(' ') + 1), minisign_key_id_text(key->key_id));
}

TEST_F(Minisign, RefusesEveryTamperedPart) {
  struct Case {
    const char* name;
    std::function<void(std::string& data, std::string& minisig, std::string& pub)> tamper;
    const char* error;
  };
  const std::string prehashed = ours.sign(file);
  const std::string legacy = ours.sign(file, "test release", true);
  const std::string by_them = theirs.sign(file);
  // Each tamper gets a fresh copy of the payload, an empty signature it must fill in, and our
  // public key text. error is a substring the verify error must contain.
  const Case cases[] = {
      {"flipped byte, pre-hashed", [&](auto& d, auto& s, auto&) { d[100] ^= 1, s = prehashed; },
       "the file does not match its signature"},
      {"flipped byte, legacy", [&](auto& d, auto& s, auto&) { d[100] ^= 1, s = legacy; },
       "the file does not match its signature"},
      {"one byte more", [&](auto& d, auto& s, auto&) { d += '\n', s = prehashed; },
       "the file does not match its signature"},
      {"signed by another key", [&](auto&, auto& s, auto&) { s = by_them; }, "made with another key"},
      {"another key's signature carrying our key id",
       [&](auto&, auto& s, auto& pub) {
         // A decoded signature line starts with a 2-byte algorithm and an 8-byte key id. Copying
         // our id over theirs lets the key-id check pass, so the failure must come from the
         // signature bytes.
         auto raw = base64_decode_or_throw(line_of(by_them, 1));
         auto our_key = base64_decode_or_throw(line_of(pub, 1));
         raw.replace(2, 8, our_key.substr(2, 8));
         s = with_line(by_them, 1, base64_encode(raw));
       },
       "the file does not match its signature"},
      {"altered trusted comment",
       [&](auto&, auto& s, auto&) { s = with_line(prehashed, 2, "trusted comment: test release 9.9.9"); },
       "the trusted comment does not match its signature"},
      {"pre-hashed mark changed to legacy",
       [&](auto&, auto& s, auto&) {
         auto raw = base64_decode_or_throw(line_of(prehashed, 1));
         // Setting byte 1 of the algorithm tag to 'd' marks the legacy form, so the raw file is
         // checked against a signature made over its hash.
         raw[1] = 'd';
         s = with_line(prehashed, 1, base64_encode(raw));
       },
       "the file does not match its signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = payload, minisig, pub = ours.public_key_file();
    c.tamper(data, minisig, pub);
    auto r = verify(data, minisig, pub);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

TEST_F(Minisign, MalformedKeysAndSignaturesAreRefusedWithoutQuotingThem) {
  const std::string sig = ours.sign(file);
  const std::string pub = ours.public_key_file();
  auto raw_key = base64_decode_or_throw(line_of(pub, 1));
  auto other_alg_key = raw_key;
  // Setting the second algorithm byte to 'X' keeps the key well formed but gives it an algorithm
  // that neither form uses.
  other_alg_key[1] = 'X';
  struct Case {
    const char* name;
    std::function<Result<void>()> parse;
    const char* error;
  };
  // The closures capture text by value, so each case is parsed later, inside the loop.
  auto parse_key = [](std::string text) {
    return [text] {
      auto k = MinisignPublicKey::parse(text);
      return k ? Result<void>() : Result<void>(Err(k.error()));
    };
  };
  auto parse_sig = [](std::string text) {
    return [text] {
      auto s = MinisignSignature::parse(text);
      return s ? Result<void>() : Result<void>(Err(s.error()));
    };
  };
  const Case cases[] = {
      {"empty key", parse_key(""), "invalid public key"},
      {"key line truncated", parse_key(line_of(pub, 0) + "\n" + line_of(pub, 1).substr(0, 40) + "\n"),
       "invalid public key"},
      {"key of another algorithm", parse_key("untrusted comment: x\n" + base64_encode(other_alg_key) + "\n"),
       "unsupported key algorithm"},
      {"key wrapper not Base64",
       [] {
         auto k = MinisignPublicKey::from_base64_file("not base64!");
         return k ? Result<void>() : Result<void>(Err(k.error()));
       },
       "invalid public key"},
      {"signature without its trusted comment", parse_sig(line_of(sig, 0) + "\n" + line_of(sig, 1) + "\n"),
       "invalid signature"},
      {"global signature cut short", parse_sig(with_line(sig, 3, line_of(sig, 3).substr(0, 20))),
       "malformed global signature"},
      {"a public key given as signature", parse_sig(pub), "invalid signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.parse();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    // No case's error may contain the first 12 Base64 characters of our key.
    EXPECT_EQ(r.error().find(line_of(pub, 1).substr(0, 12)), std::string::npos) << "error quotes the key";
  }
}

}  // namespace
}  // namespace lumivane
