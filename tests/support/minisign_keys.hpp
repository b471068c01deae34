#pragma once
// Throw-away minisign key pairs made by the real `minisign` tool, and signatures made with
// them, for tests of signature checks. The secret key lives only in the test's folder.
#include <filesystem>
#include <string>
#include <string_view>

namespace lumivane::testing {

std::string base64_encode(std::string_view bytes);
std::string base64_decode_or_throw(std::string_view text);

class MinisignKeyPair {
 public:
  // Makes an unencrypted pair in `dir` (created when missing); throws when the tool fails.
  explicit MinisignKeyPair(std::filesystem::path dir);

  // The ".pub" file's text, and its Base64 form as the build settings carry it.
  const std::string& public_key_file() const { return pub_text_; }
  std::string public_key_base64() const { return base64_encode(pub_text_); }

  // Signs `file`; answers the ".minisig" file's text. `legacy` makes the "Ed" form that
  // signs the bytes themselves instead of their BLAKE2b-512 digest.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment = "test release",
                   bool legacy = false) const;
  std::string sign_base64(const std::filesystem::path& file, const std::string& trusted_comment = "test release",
                          bool legacy = false) const {
    return base64_encode(sign(file, trusted_comment, legacy));
  }

 private:
  std::filesystem::path dir_;
  std::string pub_text_;
};

}  // namespace lumivane::testing
