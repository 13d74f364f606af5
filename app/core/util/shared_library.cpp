/*
 * Tries candidate library names in order at construction, keeps the first handle that opens and
 * resolves symbols from it, turning loader failures into exceptions.
 */
#include "util/shared_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace tarnwick {

SharedLibrary::SharedLibrary(std::initializer_list<const char*> names) {
  std::string why;
  for (const char* n : names) {
    // Local: its symbols do not join the program's global lookup scope.
    handle_ = ::dlopen(n, RTLD_NOW | RTLD_LOCAL);
    if (handle_) {
      name_ = n;
      return;
    }
    const char* e = ::dlerror();
    if (!why.empty()) why += "; ";
    // dlerror may give null, so the candidate's own name then stands in for the reason.
    why += e ? e : n;
  }
  throw std::runtime_error("A system library could not be loaded: " + why);
}

void* SharedLibrary::address(const char* symbol) const {
  ::dlerror();
  void* p = ::dlsym(handle_, symbol);
  if (!p) throw std::runtime_error(name_ + " has no " + symbol);
  return p;
}

}  // namespace tarnwick
