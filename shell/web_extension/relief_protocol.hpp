#pragma once
// The one message between the shell and its web process extension: the shell asks the page's
// process to give memory back; the answer carries its private memory before and after, in KiB.
#include <cstdint>

namespace lumivane::relief {

inline constexpr const char* kMessage = "lumivane:give-back-memory";

// What the extension does, as bits of the message's parameter (all when it has none).
inline constexpr std::uint32_t kCollect = 1;          // the page's whole script heap
inline constexpr std::uint32_t kPressure = 2;         // the engine's memory-pressure release
inline constexpr std::uint32_t kEngineAllocator = 4;  // the engine's allocator's free pages
inline constexpr std::uint32_t kTrim = 8;             // the C library's free heap pages
inline constexpr std::uint32_t kAllSteps = kCollect | kPressure | kEngineAllocator | kTrim;

}  // namespace lumivane::relief
