/*
 * Implements the program's cryptographic helpers over libsodium: SHA-256 and BLAKE2b hashing, hex
 * and Base64 text, random bytes, wiping and Ed25519 verification. The Base64, random and verify
 * functions call crypto_ready first. Because its result is held in a static, the library is
 * initialised by the first such call from any thread.
 */
#include "core/crypto.hpp"

#include <sodium.h>

namespace lumivane {
namespace {

// Views the same bytes as unsigned char for libsodium's API. Nothing is copied.
const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

int sodium_variant(Base64 v) {
  // Any variant other than Standard maps to the URL-safe alphabet without padding.
  return v == Base64::Standard ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

}  // namespace

bool crypto_ready() {
  // sodium_init is safe from several threads; the static keeps it to one call.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  static_assert(crypto_hash_sha256_BYTES == 32);
  std::array<std::uint8_t, 32> d{};
  crypto_hash_sha256(d.data(), bytes_of(data), data.size());
  return d;
}

std::array<std::uint8_t, 64> blake2b_512(std::string_view data) {
  static_assert(crypto_generichash_BYTES_MAX == 64);
  std::array<std::uint8_t, 64> d{};
  crypto_generichash(d.data(), d.size(), bytes_of(data), data.size(), nullptr, 0);
  return d;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  // sodium_bin2hex needs room for two characters per byte plus a NUL. Two bytes give a 5-character
  // buffer, and the pop_back below leaves the 4 hex digits. An empty span leaves an empty string.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.pop_back();
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64 variant) {
  crypto_ready();
  const int v = sodium_variant(variant);
  // The length libsodium reports includes the terminating NUL. The resize below cuts the string at
  // that NUL.
  const std::size_t cap = sodium_base64_encoded_len(bytes.size(), v);
  std::string out(cap, '\0');
  sodium_bin2base64(out.data(), cap, bytes.data(), bytes.size(), v);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64 variant) {
  if (!crypto_ready()) return std::nullopt;
  // This is an upper bound on the decoded size. For example, 8 characters give 8/4*3+3 = 9 bytes,
  // and the final length is set from len afterwards.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // The ignore set is null, so no character is skipped. Decoding fails if libsodium reports an
  // error or stops before the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_variant(variant)) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

void random_bytes(std::span<std::uint8_t> out) {
  crypto_ready();  // without a random source randombytes aborts loudly
  randombytes_buf(out.data(), out.size());
}

void wipe(std::span<std::uint8_t> bytes) { sodium_memzero(bytes.data(), bytes.size()); }

bool ed25519_verify(std::span<const std::uint8_t, 64> signature, std::string_view message,
                    std::span<const std::uint8_t, 32> public_key) {
  static_assert(crypto_sign_BYTES == 64 && crypto_sign_PUBLICKEYBYTES == 32);
  // Answers false when the library could not be made ready, as well as for a bad signature.
  return crypto_ready() &&
         crypto_sign_verify_detached(signature.data(), bytes_of(message), message.size(), public_key.data()) == 0;
}

}  // namespace lumivane
