#pragma once
// One owner for a GObject reference held by a C++ object (g_autoptr covers locals).

#include <memory>

#include <glib-object.h>

namespace reduri {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace reduri
