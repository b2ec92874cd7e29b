// Declared library routines: a routine of a named library, looked up at its first call.
//
// Libraries register their routines by name (`LibraryRegistry`); a program declares the
// routine it wants (`DeclaredRoutine`) and calls it like a function. Text arguments given as
// `String` pass as a temporary ANSI copy that lives until the call returns: UTF-8, with the
// bytes of a file name that `fromFileName` kept restored, so a path reaches the routine whole.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "forms/errors.h"
#include "forms/types.h"

namespace forms {

class LibraryRegistry {
 public:
  static LibraryRegistry& instance();

  /// Registers `entry` of `library` (names compare without regard to letter case, as library
  /// and routine names do on the platform the programs come from).
  void registerRoutine(std::string_view library, std::string_view entry, void* address);
  void unregisterRoutine(std::string_view library, std::string_view entry);
  /// The routine's address. Raises 48 when no routine of `library` is registered at all and
  /// 453 when the library has no such entry.
  void* lookup(std::string_view library, std::string_view entry) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, void*>> libraries_;  // lower-case keys
};

namespace detail {
/// Holds the ANSI copy of a String argument for the length of one call.
struct AnsiCopy {
  std::string text;
  operator const char*() const { return text.c_str(); }
};
template <class T>
decltype(auto) passArgument(T&& value) {
  if constexpr (std::is_same_v<std::decay_t<T>, String>) return AnsiCopy{toFileName(value)};
  else return std::forward<T>(value);
}
}  // namespace detail

template <class Signature>
class DeclaredRoutine;

template <class R, class... Params>
class DeclaredRoutine<R(Params...)> {
 public:
  DeclaredRoutine(std::string library, std::string entry)
      : library_(std::move(library)), entry_(std::move(entry)) {}

  /// Looks the routine up on the first call (a failing look-up raises and is tried again at
  /// the next call), then calls it.
  template <class... Args>
  R operator()(Args&&... args) {
    if (!address_) address_ = reinterpret_cast<R (*)(Params...)>(
        LibraryRegistry::instance().lookup(library_, entry_));
    return address_(detail::passArgument(std::forward<Args>(args))...);
  }

 private:
  std::string library_;
  std::string entry_;
  R (*address_)(Params...) = nullptr;
};

}  // namespace forms
