#pragma once
// The order in which a process searches its libraries. The loader binds each symbol a library
// refers to, its own exported ones included, by walking the libraries in that order until one
// defines it. The engine needs one library (on Debian, a speech-synthesis voice) that refers
// to tens of thousands of its own symbols and comes near the end of the order: binding them
// took about a quarter of each engine process's start. The build names it
// (cmake/search_first.cmake) and links it first into this program; the web process and the
// network process, which are the engine's own programs, get it preloaded, which puts it at
// the same place in their order.
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::shell {

// LD_PRELOAD with `library` added after what `existing` (null when unset) already preloads,
// which keeps its place first; nullopt when there is nothing to add: no library, or one
// already listed.
std::optional<std::string> preload_adding(const char* existing, std::string_view library);

// The library the build links first (by the name the engine's processes find it by), or
// empty where the build chose none.
std::string_view library_searched_first();

}  // namespace lumivane::shell
