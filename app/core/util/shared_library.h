#pragma once
// A system library opened when first needed instead of linked (Linux only). The
// program links only what its first window needs; HTTP with its TLS stack and
// the keyring, some thirty libraries, then load after that window has painted,
// not before main().
#include <initializer_list>
#include <string>

namespace tarnwick {

class SharedLibrary {
 public:
  // Opens the first of `names` that loads; throws std::runtime_error saying why
  // none did. The library stays loaded for the rest of the process (its own
  // exit handlers may run at exit).
  explicit SharedLibrary(std::initializer_list<const char*> names);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  const std::string& name() const { return name_; }
  // The named function (also one of the library's own dependencies'); throws
  // std::runtime_error when there is none.
  template <class F>
  void bind(F& fn, const char* symbol) const {
    fn = reinterpret_cast<F>(address(symbol));
  }

 private:
  void* address(const char* symbol) const;
  void* handle_ = nullptr;
  std::string name_;
};

}  // namespace tarnwick
