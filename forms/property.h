// A property of a control: reads like a value, assigns like a field, and runs the control's
// own getter and setter.
#pragma once

#include <functional>
#include <utility>

namespace forms {

template <class T>
class Property {
 public:
  Property(std::function<T()> get, std::function<void(T)> set)
      : get_(std::move(get)), set_(std::move(set)) {}
  Property(const Property&) = delete;

  operator T() const { return get_(); }
  T get() const { return get_(); }

  Property& operator=(T value) {
    set_(std::move(value));
    return *this;
  }
  /// `a.Picture = b.Picture` assigns the value, not the property.
  Property& operator=(const Property& other) {
    set_(other.get_());
    return *this;
  }
  template <class U>
  Property& operator=(const Property<U>& other) {
    set_(static_cast<T>(other.get()));
    return *this;
  }

 private:
  std::function<T()> get_;
  std::function<void(T)> set_;
};

}  // namespace forms
