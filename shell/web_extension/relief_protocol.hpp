#pragma once
// The one message between the shell and its web process extension: the shell asks the page's
// process to give memory back; the answer carries its private memory before and after, in
// KiB, as "(tt)".

namespace lumivane::relief {

inline constexpr const char* kMessage = "lumivane:give-back-memory";

}  // namespace lumivane::relief
