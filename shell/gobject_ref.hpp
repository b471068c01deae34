#pragma once
// Owning holders for GLib, GObject and WebKit references, so every reference the shell takes
// is dropped exactly once, on every path out of the scope that took it.
#include <glib-object.h>

#include <memory>

namespace lumivane::shell {

template <class T>
struct GObjectUnref {
  void operator()(T* p) const { g_object_unref(p); }
};

// A reference to a GObject. Adopts a reference the caller already owns (what a "_new"
// function or a "transfer full" result hands over); `add_ref` takes a new one.
template <class T, class Unref = GObjectUnref<T>>
using GRef = std::unique_ptr<T, Unref>;

template <class T>
GRef<T> adopt_ref(T* p) {
  return GRef<T>(p);
}

template <class T>
GRef<T> add_ref(T* p) {
  return GRef<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// A string GLib allocated.
using GChars = std::unique_ptr<char, GFree>;

}  // namespace lumivane::shell
