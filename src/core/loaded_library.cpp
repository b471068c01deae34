#include "core/loaded_library.hpp"

namespace lumivane {

Result<LoadedLibrary> LoadedLibrary::open(const std::string& soname) {
  // Bound at once, so that a library that does not fit fails here, with the loader's
  // message, and not at some later call with the process ending.
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return Err("could not load " + soname + (why ? std::string(": ") + why : std::string()));
  }
  return LoadedLibrary(handle, soname);
}

}  // namespace lumivane
