#include "minisign_keys.hpp"

#include <sodium.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/process.hpp"

namespace lumivane::testing {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void run_minisign(const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.program = "minisign";
  spec.args = args;
  auto out = run_process(spec);
  // An error from run_process means the program never started. An unsuccessful run instead throws
  // with the tool's stderr followed by its stdout, so the test failure shows minisign's own
  // message.
  if (!out) throw std::runtime_error("minisign did not start: " + out.error());
  if (!out->success()) throw std::runtime_error("minisign failed: " + out->stderr_bytes + out->stdout_bytes);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_ENCODED_LEN counts the NUL that sodium_bin2base64 writes at the end; for 3 input
  // bytes it gives 5, and the string keeps the 4 Base64 characters.
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string base64_decode_or_throw(std::string_view text) {
  // Decoded Base64 is never longer than its text, so text.size() bytes are enough; the buffer is
  // cut to the written length afterwards.
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("invalid base64");
  }
  out.resize(len);
  return out;
}

MinisignKeyPair::MinisignKeyPair(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);
  run_minisign({"-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
  pub_text_ = read_file(dir_ / "key.pub");
}

std::string MinisignKeyPair::sign(const std::filesystem::path& file, const std::string& trusted_comment,
                                  bool legacy) const {
  auto sig = file.string() + ".minisig";
  std::vector<std::string> args = {"-S", "-s",           (dir_ / "key.sec").string(), "-m", file.string(), "-x", sig,
                                   "-t", trusted_comment};
  if (legacy) args.push_back("-l");
  run_minisign(args);
  return read_file(sig);
}

}  // namespace lumivane::testing
