// A build of the library loaded by path, for the benchmarks that set two
// builds beside each other or measure one that is not linked in.
#pragma once

#include <dlfcn.h>

#include <cstdio>

#include "common/dewarp_host.h"
#include "mapping_cases.h"

namespace bench {

struct loaded_library {
  void* handle = nullptr;
  mapping_api api;
};

// Loads the library at path and sets up the default lens in it; false, after
// saying why on stderr with the program's name, when it cannot. Each build
// gets its own copy of the library's state: loaded locally, its references
// to its own globals resolve to its own definitions. RTLD_NOW binds every
// call the library makes at load, so no first call pays for the binding.
inline bool load_library(const char* prog, const char* path, loaded_library* l) {
  l->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!l->handle) {
    std::fprintf(stderr, "%s: %s\n", prog, dlerror());
    return false;
  }
  void* init = dlsym(l->handle, "dewarp_init");
  if (!init || !loaded_mapping_api([&](const char* n) { return dlsym(l->handle, n); }, &l->api)) {
    std::fprintf(stderr, "%s: %s lacks an entry point\n", prog, path);
    return false;
  }
  init_lens_with(reinterpret_cast<int32_t (*)(const dewarp_init_t*)>(init));
  return true;
}

}  // namespace bench
