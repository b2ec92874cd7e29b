// Object references: interfaces identified by GUIDs, reference counting, creation by class id
// through a registry, and interface queries.
#pragma once

#include <array>
#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "forms/errors.h"

namespace forms {

using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

/// A call failed only when its result is negative; non-negative warnings are success.
constexpr bool Failed(HRESULT hr) { return hr < 0; }
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }

struct Guid {
  std::array<std::uint8_t, 16> bytes{};

  /// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (hex, either case). Invalid text is a
  /// compile-time error when used in a constant expression.
  static constexpr Guid parse(std::string_view text) {
    Guid g;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      throw "invalid GUID digit";
    };
    if (text.size() != 36) throw "invalid GUID length";
    std::size_t b = 0;
    for (std::size_t i = 0; i < text.size();) {
      if (text[i] == '-') {
        ++i;
        continue;
      }
      g.bytes[b++] = static_cast<std::uint8_t>(hex(text[i]) * 16 + hex(text[i + 1]));
      i += 2;
    }
    if (b != 16) throw "invalid GUID";
    return g;
  }
  auto operator<=>(const Guid&) const = default;
  std::string toString() const;
};

/// The base of every interface. Implementations count references; an object goes with its
/// last reference.
class IUnknown {
 public:
  static constexpr Guid iid = Guid::parse("00000000-0000-0000-C000-000000000046");
  virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

/// An owning reference to an interface `T` (which has a static `iid`). Empty by default.
/// Assigning another reference or `nullptr` releases the one held.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(const ComPtr& other) {
    if (this != &other) {
      T* old = std::exchange(p_, other.p_);
      if (p_) p_->AddRef();
      if (old) old->Release();
    }
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(p_, std::exchange(other.p_, nullptr));
      if (old) old->Release();
    }
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  /// Takes over a reference that the caller already owns (no AddRef).
  static ComPtr adopt(T* raw) {
    ComPtr c;
    c.p_ = raw;
    return c;
  }

  void reset() {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  /// For out-parameters: releases what is held, then gives the slot.
  void** put() {
    reset();
    return reinterpret_cast<void**>(&p_);
  }

 private:
  T* p_ = nullptr;
};

/// Creates objects by class id. Classes register a factory; tests may register failing ones.
class ClassRegistry {
 public:
  /// Creates an object of class `clsid` and gives its interface `iid` in `*out`.
  using Factory = std::function<HRESULT(const Guid& iid, void** out)>;

  static ClassRegistry& instance();

  /// Registers (or replaces) the factory of `clsid`; returns the factory it replaced, if any.
  Factory registerClass(const Guid& clsid, Factory factory);
  void unregisterClass(const Guid& clsid);
  /// REGDB_E_CLASSNOTREG when no factory is registered.
  HRESULT create(const Guid& clsid, const Guid& iid, void** out) const;

 private:
  mutable std::mutex mutex_;
  std::map<Guid, Factory> factories_;
};

/// `New`: creates an object and takes interface T, or raises error 429.
template <class T>
ComPtr<T> CreateObject(const Guid& clsid) {
  ComPtr<T> result;
  HRESULT hr = ClassRegistry::instance().create(clsid, T::iid, result.put());
  if (Failed(hr) || !result) raise(err::CannotCreateObject);
  return result;
}

/// `Set x = y` across interfaces: queries `from` for T. Raises 91 for an empty reference and
/// 13 when the object does not answer T.
template <class T, class U>
ComPtr<T> QueryInterface(const ComPtr<U>& from) {
  if (!from) raise(err::ObjectNotSet);
  ComPtr<T> result;
  HRESULT hr = from->QueryInterface(T::iid, result.put());
  if (Failed(hr) || !result) raise(err::TypeMismatch);
  return result;
}

/// Raises the run time's error for a failing result: negative results only.
void check(HRESULT hr);

/// A reference count for implementations of one or more interfaces.
class RefCount {
 public:
  std::uint32_t addRef() { return ++count_; }
  /// Returns the count after the release; the caller deletes the object at 0.
  std::uint32_t release() { return --count_; }
  std::uint32_t value() const { return count_; }

 private:
  std::atomic<std::uint32_t> count_{1};
};

}  // namespace forms
