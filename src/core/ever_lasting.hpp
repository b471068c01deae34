#pragma once
// A process-wide object that is built on first use and never destroyed. Detached workers may
// still run while the process exits, after the destructors of statics have run: a save still
// writing, a record logged as it ends. What they reach must still be there, so its destructor
// never runs; the memory it holds is the process's until the end.
//
//   Table& table() {
//     static EverLasting<Table> t;
//     return t.get();
//   }
#include <new>
#include <type_traits>
#include <utility>

namespace lumivane {

template <class T>
class EverLasting {
 public:
  template <class... A>
  explicit EverLasting(A&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<A>(args)...);
  }
  EverLasting(const EverLasting&) = delete;
  EverLasting& operator=(const EverLasting&) = delete;

  T& get() {
    // No destructor at exit: the static holding it is trivially destructible.
    static_assert(std::is_trivially_destructible_v<EverLasting>);
    return *std::launder(reinterpret_cast<T*>(storage_));
  }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace lumivane
