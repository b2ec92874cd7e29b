/*
 * Gives GUIDs their text form, keeps a process-wide table of object factories keyed by class id,
 * and turns failing results into run-time errors. The registry's mutex guards only the table:
 * create copies the factory out under the lock and calls it after releasing it, so a factory may
 * itself register, unregister or create classes.
 */
#include "forms/com.h"

#include <cstdio>

namespace forms {

std::string Guid::toString() const {
  // 32 hex digits plus 4 hyphens is 36 characters, and one more holds the terminating NUL.
  char text[37];
  const auto& b = bytes;
  // Bytes are printed in array order as groups of 4, 2, 2, 2 and 6 bytes, with uppercase digits.
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

ClassRegistry& ClassRegistry::instance() {
  static ClassRegistry registry;
  return registry;
}

ClassRegistry::Factory ClassRegistry::registerClass(const Guid& clsid, Factory factory) {
  std::lock_guard lock(mutex_);
  Factory previous;
  // try_emplace inserts an empty factory when the id is new, so one lookup serves both the new and
  // the replacing case.
  auto [it, inserted] = factories_.try_emplace(clsid);
  if (!inserted) previous = std::move(it->second);
  it->second = std::move(factory);
  return previous;
}

void ClassRegistry::unregisterClass(const Guid& clsid) {
  std::lock_guard lock(mutex_);
  factories_.erase(clsid);
}

HRESULT ClassRegistry::create(const Guid& clsid, const Guid& iid, void** out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  Factory factory;
  {
    std::lock_guard lock(mutex_);
    auto it = factories_.find(clsid);
    if (it == factories_.end()) return REGDB_E_CLASSNOTREG;
    // The copy lets the lock be released before the factory runs, which keeps a factory that calls
    // back into the registry from deadlocking on the non-recursive mutex.
    factory = it->second;
  }
  return factory(iid, out);
}

void check(HRESULT hr) {
  if (Failed(hr)) {
    char text[64];
    // The result is printed as unsigned 8-digit hex, so a failure prints with its top bit set.
    std::snprintf(text, sizeof text, "Automation error (0x%08X)", static_cast<unsigned>(hr));
    raise(hr, text);
  }
}

}  // namespace forms
