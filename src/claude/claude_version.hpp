#pragma once
// Asking a Claude Code candidate for its version: "--version" in a child bounded by a
// time-out (a hung program must not freeze a caller), and reading the answer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane {

// What a "--version" probe keeps of each of the candidate's output streams.
inline constexpr std::size_t kVersionOutputLimit = 64 * 1024;

// True when the program exits 0 on "--version" within the time-out and says "claude".
bool verify_claude_binary(const std::string& path, std::chrono::milliseconds timeout);
// The version the program prints for "--version", or none.
std::optional<std::string> get_claude_version(const std::string& path, std::chrono::milliseconds timeout);
// The first x.y.z (with optional pre-release and build parts) in a "--version" output.
std::optional<std::string> extract_claude_version(std::string_view output);

// The numbers of a version text, piece by piece between the dots; a piece without a leading
// ASCII number (or one above 2^32-1) yields nothing.
std::vector<std::uint32_t> parse_version_parts(std::string_view version);
}  // namespace lumivane
