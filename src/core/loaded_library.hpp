#pragma once
// A system library opened the first time it is needed instead of when the program starts.
// Every library the executable names is loaded and bound before its first line runs, and
// the loader's symbol look-ups grow with each one: the network stack (with its TLS and
// authentication libraries) and the git reader made up a third of the time to main() and
// several MiB of each start's memory, for features a start may never use. A library once
// opened stays for the life of the process: those libraries keep global state that does
// not survive being unloaded.
#include <dlfcn.h>

#include <initializer_list>
#include <string>

#include "core/result.hpp"

namespace lumivane {

class LoadedLibrary {
 public:
  // `soname` as the build linked against it, so the same interface is found.
  static Result<LoadedLibrary> open(const std::string& soname);

  // Points `fn` (declared with the header's own type, `decltype(&name)`) at the library's
  // function `name`.
  template <class Fn>
  Result<void> bind(Fn& fn, const char* name) const {
    void* symbol = ::dlsym(handle_, name);
    if (!symbol) return Err(soname_ + " has no " + name);
    fn = reinterpret_cast<Fn>(symbol);
    return Ok();
  }

  // The first of several binds that failed, or none: `all({lib.bind(a, "a"), ...})`.
  static Result<void> all(std::initializer_list<Result<void>> binds) {
    for (const auto& bound : binds) {
      if (!bound) return Err(bound.error());
    }
    return Ok();
  }

 private:
  LoadedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* handle_;
  std::string soname_;
};

}  // namespace lumivane
