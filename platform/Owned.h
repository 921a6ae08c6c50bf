#pragma once
// Ownership of GLib-style handles: a unique_ptr that releases its object with the library's own
// function, e.g. Owned<GSubprocess, g_object_unref>, Owned<gchar, g_free>, Owned<GBytes, g_bytes_unref>.
#include <memory>

template <auto release> struct Releaser {
  template <class T> void operator()(T* object) const { release(object); }
};

template <class T, auto release> using Owned = std::unique_ptr<T, Releaser<release>>;
