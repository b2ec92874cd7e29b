/*
 * Keeps one process-wide table from library name to routine name to address, guarded by a single
 * mutex, and turns a failed look-up into a run-time error. Both names are lower-cased on every
 * call, so registering, removing and looking up agree whatever the case.
 */
#include "forms/declare.h"

#include <algorithm>
#include <cctype>

namespace forms {
namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}
}  // namespace

LibraryRegistry& LibraryRegistry::instance() {
  static LibraryRegistry registry;
  return registry;
}

void LibraryRegistry::registerRoutine(std::string_view library, std::string_view entry,
                                      void* address) {
  std::lock_guard lock(mutex_);
  // Registering the same pair again overwrites the earlier address.
  libraries_[lower(library)][lower(entry)] = address;
}

void LibraryRegistry::unregisterRoutine(std::string_view library, std::string_view entry) {
  std::lock_guard lock(mutex_);
  auto lib = libraries_.find(lower(library));
  if (lib == libraries_.end()) return;
  lib->second.erase(lower(entry));
  // Dropping a library once it has no routines left means a later look-up raises the library error
  // (48), not the entry error.
  if (lib->second.empty()) libraries_.erase(lib);
}

void* LibraryRegistry::lookup(std::string_view library, std::string_view entry) const {
  std::lock_guard lock(mutex_);
  auto lib = libraries_.find(lower(library));
  if (lib == libraries_.end())
    raise(err::DllLoadFailed, "File not found: " + std::string(library));
  auto it = lib->second.find(lower(entry));
  if (it == lib->second.end())
    raise(err::EntryPointNotFound,
          "Can't find DLL entry point " + std::string(entry) + " in " + std::string(library));
  return it->second;
}

}  // namespace forms
