/*
 * Reads minisign public key and signature files, given as text or as the whole file in Standard
 * Base64, and checks a signature against data. Each parse splits the text into lines and decodes
 * the Base64 line into fixed fields: a two-byte algorithm tag, an 8-byte key id, then the key or
 * signature. minisign_verify compares key ids first, then checks the Ed25519 signature over the
 * data or its BLAKE2b-512 digest, and last the global signature that binds the trusted comment.
 */
#include "core/minisign.hpp"

#include <cstring>
#include <vector>

#include "core/crypto.hpp"
#include "core/text.hpp"

namespace lumivane {
namespace {

// The file's lines; a "\r" ending any of them goes (files edited on Windows), also on a last
// line without "\n".
std::vector<std::string_view> file_lines(std::string_view text) {
  auto lines = split_lines(text);
  // Only a last line with no "\n" after it is trimmed here, e.g. the text "abc\r" gives the line
  // "abc".
  if (!text.ends_with('\n') && !lines.empty() && lines.back().ends_with('\r')) lines.back().remove_suffix(1);
  return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Standard Base64, padding required, no white space.
Result<std::string> standard_base64(std::string_view text) {
  if (!crypto_ready()) return Err("cryptography library unavailable");
  auto out = base64_decode(text, Base64::Standard);
  if (!out) return Err("invalid base64");
  return std::move(*out);
}

}  // namespace

std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  // minisign prints the id as a little-endian 64-bit number in hexadecimal, no padding.
  std::uint64_t n = 0;
  // Walking the bytes from last to first makes key_id[0] the least significant byte, e.g. {0x2A,
  // 0, 0, 0, 0, 0, 0, 0} gives n = 42.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) n = (n << 8) | *it;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  // A do-while so an id of zero still prints "0". Continuing the example above, 42 prints "2A".
  do {
    s.insert(s.begin(), kHex[n & 15]);
    n >>= 4;
  } while (n != 0);
  return s;
}

Result<MinisignPublicKey> MinisignPublicKey::parse(std::string_view pub_file_text) {
  auto lines = file_lines(pub_file_text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string_view key_line;
  // Either a comment line followed by the key line, or the bare key line alone.
  if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) {
    key_line = lines[1];
  } else if (lines.size() == 1 && !lines[0].starts_with(kUntrusted)) {
    key_line = lines[0];
  } else {
    return Err("invalid public key: expected a minisign public key file");
  }
  auto raw = standard_base64(key_line);
  // 42 bytes: a 2-byte algorithm tag, an 8-byte key id and a 32-byte Ed25519 key. A failed decode
  // and a wrong size give the same error.
  if (!raw || raw->size() != 2 + 8 + 32) return Err("invalid public key: malformed key line");
  if (raw->compare(0, 2, "Ed") != 0) return Err("invalid public key: unsupported key algorithm");
  MinisignPublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Result<MinisignPublicKey> MinisignPublicKey::from_base64_file(std::string_view base64_text) {
  auto text = standard_base64(base64_text);
  if (!text) return Err("invalid public key: not the Base64 form of a minisign public key file");
  return parse(*text);
}

Result<MinisignSignature> MinisignSignature::parse(std::string_view minisig_file_text) {
  auto lines = file_lines(minisig_file_text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Line order is fixed: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return Err("invalid signature: expected a minisign signature file");
  }
  auto raw = standard_base64(lines[1]);
  if (!raw || raw->size() != 2 + 8 + 64) return Err("invalid signature: malformed signature line");
  MinisignSignature s;
  // "ED" marks a signature over the data's BLAKE2b-512 digest, "Ed" one over the data itself;
  // verify picks its path from this flag.
  if (raw->compare(0, 2, "ED") == 0) {
    s.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") == 0) {
    s.prehashed = false;
  } else {
    return Err("invalid signature: unsupported signature algorithm");
  }
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.signature.data(), raw->data() + 10, 64);
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = standard_base64(lines[3]);
  if (!global || global->size() != 64) return Err("invalid signature: malformed global signature");
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

Result<MinisignSignature> MinisignSignature::from_base64_file(std::string_view base64_text) {
  auto text = standard_base64(base64_text);
  if (!text) return Err("invalid signature: not the Base64 form of a minisign signature file");
  return parse(*text);
}

Result<void> minisign_verify(std::string_view data, const MinisignSignature& sig, const MinisignPublicKey& key) {
  if (!crypto_ready()) return Err("cryptography library unavailable");
  // The key ids are compared before any signature check, so a signature made with another key is
  // reported with both ids.
  if (sig.key_id != key.key_id) {
    return Err("the signature was made with another key (key id " + minisign_key_id_text(sig.key_id) + ", expected " +
               minisign_key_id_text(key.key_id) + ")");
  }
  bool verified;
  if (sig.prehashed) {
    const auto digest = blake2b_512(data);
    verified = ed25519_verify(sig.signature,
                              std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), key.key);
  } else {
    verified = ed25519_verify(sig.signature, data, key.key);
  }
  if (!verified) return Err("signature verification failed: the file does not match its signature");

  // The global signature covers the 64 signature bytes followed by the trusted comment text. This
  // step runs only after the data signature has passed.
  std::string global_message(sig.signature.begin(), sig.signature.end());
  global_message += sig.trusted_comment;
  if (!ed25519_verify(sig.global_signature, global_message, key.key)) {
    return Err("signature verification failed: the trusted comment does not match its signature");
  }
  return {};
}

}  // namespace lumivane
