#include "claude/claude_version.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <filesystem>

#include "core/logger.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace lumivane {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBinTarget = "lumivane_lib::claude_binary";

std::string exit_code_text(const ProcessOutput& out) {
  return out.signal != 0 ? std::string("None") : fmt::format("Some({})", out.exit_code);
}

// A path without a "/" names a file in the working folder, never a PATH search.
std::string exec_path(const std::string& path) { return path.find('/') == std::string::npos ? "./" + path : path; }

Result<ProcessOutput> run_version_child(const std::string& path, std::chrono::milliseconds timeout) {
  ProcessSpec spec;
  spec.program = exec_path(path);
  spec.args = {"--version"};
  // A script installation ("#!/usr/bin/env node", as nvm's) needs the node that lies beside
  // it, and a desktop session's PATH rarely has nvm's folders: look in Claude Code's own
  // folder first, as its runs do.
  const auto dir = fs::path(path).parent_path();
  if (dir.is_absolute()) {
    const char* inherited = std::getenv("PATH");
    spec.env["PATH"] = inherited && *inherited ? dir.string() + ":" + inherited : dir.string();
  }
  spec.timeout = timeout;
  // A version is one short line: a candidate that floods its output is kept to a glance.
  spec.output_limit = kVersionOutputLimit;
  return run_process(spec);
}

}  // namespace

std::optional<std::string> extract_claude_version(std::string_view output) {
  // ICU's \d is any Unicode decimal digit, as the version texts of other scripts need.
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(output.data(), output.size()));
  icu::RegexMatcher matcher(u"(\\d+\\.\\d+\\.\\d+(?:-[a-zA-Z0-9.-]+)?(?:\\+[a-zA-Z0-9.-]+)?)", input, 0, status);
  if (U_FAILURE(status)) return std::nullopt;
  if (!matcher.find(status) || U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString group = matcher.group(1, status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  group.toUTF8String(out);
  return out;
}

std::optional<std::string> get_claude_version(const std::string& path, std::chrono::milliseconds timeout) {
  log_debug(kBinTarget, "Getting version for Claude binary: {}", path);
  auto r = run_version_child(path, timeout);
  if (!r) {
    log_debug(kBinTarget, "Failed to execute {} for version check: {}", path, r.error());
    return std::nullopt;
  }
  if (r->timed_out) {
    log_debug(kBinTarget, "Version check of {} timed out", path);
    return std::nullopt;
  }
  if (!r->success()) {
    log_debug(kBinTarget, "Failed to get version for {} - exit code: {}", path, exit_code_text(*r));
    return std::nullopt;
  }
  auto output = utf8_lossy(r->stdout_bytes);
  log_debug(kBinTarget, "Raw version output: {}", debug_quoted(output));
  auto version = extract_claude_version(output);
  if (version) {
    log_debug(kBinTarget, "Extracted version: {}", debug_quoted(*version));
  } else {
    log_debug(kBinTarget, "No version found in output");
  }
  log_debug(kBinTarget, "Successfully got version for {}: {}", path, optional_quoted(version));
  return version;
}

bool verify_claude_binary(const std::string& path, std::chrono::milliseconds timeout) {
  log_debug(kBinTarget, "Verifying Claude binary: {}", path);
  auto r = run_version_child(path, timeout);
  if (!r) {
    log_warn(kBinTarget, "Failed to execute binary at {}: {}", path, r.error());
    return false;
  }
  if (r->timed_out) {
    log_warn(kBinTarget, "Binary at {} did not answer --version within {} ms", path, timeout.count());
    return false;
  }
  if (!r->success()) {
    log_warn(kBinTarget, "Binary at {} failed to execute: exit code {}", path, exit_code_text(*r));
    return false;
  }
  if (to_lower_unicode(utf8_lossy(r->stdout_bytes)).find("claude") == std::string::npos) {
    log_warn(kBinTarget, "Binary at {} did not return 'claude' in version output", path);
    return false;
  }
  return true;
}

std::vector<std::uint32_t> parse_version_parts(std::string_view version) {
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = version.find('.', start);
    auto piece = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The leading run of numeric characters (any script); only an ASCII run counts.
    int32_t i = 0;
    const int32_t len = static_cast<int32_t>(piece.size());
    bool ascii = true;
    while (i < len) {
      int32_t next = i;
      UChar32 c;
      U8_NEXT(reinterpret_cast<const uint8_t*>(piece.data()), next, len, c);
      if (c < 0 || (U_GET_GC_MASK(c) & U_GC_N_MASK) == 0) break;
      if (c < '0' || c > '9') ascii = false;
      i = next;
    }
    if (i > 0 && ascii) {
      std::uint64_t value = 0;
      bool overflow = false;
      for (int32_t k = 0; k < i; ++k) {
        value = value * 10 + static_cast<std::uint64_t>(piece[k] - '0');
        if (value > 0xFFFFFFFFull) {
          overflow = true;
          break;
        }
      }
      if (!overflow) parts.push_back(static_cast<std::uint32_t>(value));
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace lumivane
