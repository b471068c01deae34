#pragma once
// Checks that a file was signed with minisign by the holder of a given key.
//
// A signature passes only when all of these hold:
// - the key id in the signature is the public key's id (a signature by another key is
//   refused before any cryptography, with a text that says so);
// - the Ed25519 signature verifies over the file's bytes ("Ed", the legacy form) or over
//   their BLAKE2b-512 digest ("ED", the pre-hashed form minisign makes by default);
// - the global signature verifies over the signature bytes followed by the trusted
//   comment, so an altered trusted comment is refused as well.
// Error texts name what failed, never the input bytes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace lumivane {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // The text of a ".pub" file (an optional "untrusted comment:" line, then the Base64 key
  // line), or the key line alone.
  static Result<MinisignPublicKey> parse(std::string_view pub_file_text);
  // The Base64 form of a whole ".pub" file, as the build settings and update manifests
  // carry it.
  static Result<MinisignPublicKey> from_base64_file(std::string_view base64_text);
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": signs the BLAKE2b-512 digest of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};

  // The text of a ".minisig" file: four lines (untrusted comment, signature, trusted
  // comment, global signature).
  static Result<MinisignSignature> parse(std::string_view minisig_file_text);
  static Result<MinisignSignature> from_base64_file(std::string_view base64_text);
};

// Upper-case hexadecimal without leading zeros, the way minisign prints key ids.
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

Result<void> minisign_verify(std::string_view data, const MinisignSignature& sig, const MinisignPublicKey& key);

}  // namespace lumivane
