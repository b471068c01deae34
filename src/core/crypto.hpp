#pragma once
// The few pieces of cryptography the program uses, over libsodium (made ready once, on first
// use, from any thread).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumivane {

// False only when the system has no random source.
bool crypto_ready();

std::array<std::uint8_t, 32> sha256(std::string_view data);
// BLAKE2b with a 64-byte digest, no key.
std::array<std::uint8_t, 64> blake2b_512(std::string_view data);
std::string hex_lower(std::span<const std::uint8_t> bytes);

enum class Base64 {
  Standard,          // "+/", padded
  UrlSafeNoPadding,  // "-_", no "="
};
std::string base64_encode(std::span<const std::uint8_t> bytes, Base64 variant);
// Strict: the whole text in the variant's alphabet, no white space, zero trailing bits.
std::optional<std::string> base64_decode(std::string_view text, Base64 variant);

// Fills `out` from the system's random source.
void random_bytes(std::span<std::uint8_t> out);
// Zeroes secret bytes in a way the compiler does not drop as a dead store.
void wipe(std::span<std::uint8_t> bytes);

// An Ed25519 detached signature over `message`.
bool ed25519_verify(std::span<const std::uint8_t, 64> signature, std::string_view message,
                    std::span<const std::uint8_t, 32> public_key);

}  // namespace lumivane
