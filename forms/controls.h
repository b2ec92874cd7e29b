// Forms, controls and timers of the forms run time.
//
// A form owns a tree of controls: containers (the form itself and picture boxes) measure their
// children in pixels from their own top-left corner. Children are drawn in the order they were
// created, later ones over earlier ones, each clipped to its container. Properties are
// `Property` members, so code reads and assigns them like fields:
//
//     Öppna.Enabled = True;
//     Arena.Picture = Store(i).Picture;
//
// Every change marks the form for repainting; it shows on screen by the next PumpMessages or
// return to the message loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "forms/picture.h"
#include "forms/property.h"
#include "forms/types.h"
#include "forms/variant.h"

namespace forms {

class Container;
class Form;

/// A rectangle in window pixels, right and bottom exclusive.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  Rect intersect(const Rect& o) const;
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

/// The pixels of a whole window, 0xAARRGGBB, drawn into by the controls.
struct Surface {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  void fill(const Rect& r, std::uint32_t argb);
  /// Draws `picture` with its top-left at (x, y), scaled to w x h when given, clipped.
  void blit(const host::Bitmap& picture, int x, int y, const Rect& clip, int w = -1, int h = -1);
  /// Paints `colour` through a coverage mask (alpha only) at (x, y), clipped.
  void paintMask(const host::Bitmap& mask, int x, int y, const Rect& clip, std::uint32_t colour);
};

/// Something on a form with a name: a control or a timer.
class Component {
 public:
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  virtual ~Component() = default;
  const std::string& name() const { return name_; }
  Form& form() const { return *form_; }

 protected:
  Component(Form* form, std::string name) : form_(form), name_(std::move(name)) {}

 private:
  Form* form_;
  std::string name_;
};

class Control : public Component {
 public:
  Property<Single> Left;
  Property<Single> Top;
  Property<Single> Width;
  Property<Single> Height;
  Property<Boolean> Visible;
  Property<String> ToolTipText;

  /// Moves the control; the arguments left out keep their values.
  void Move(Single left, std::optional<Single> top = std::nullopt,
            std::optional<Single> width = std::nullopt, std::optional<Single> height = std::nullopt);

  /// The Click event: a left press and release over this control.
  std::function<void()> Click;

  /// Members reached by name on a control held as a generic object ("Left", "Top", "Width",
  /// "Height", "Visible", "Move"; letter case is ignored). Unknown names raise 438.
  virtual Variant getMember(std::u16string_view name);
  virtual void callMember(std::u16string_view name, std::span<const Variant> args);

  Container* parent() const { return parent_; }
  /// The control's rectangle in window pixels (positions rounded to whole pixels).
  Rect windowRect() const;

  virtual void draw(Surface& surface, const Rect& clip) const = 0;
  /// The deepest visible control at window point (x, y), this one or a child; null if none.
  virtual Control* hitTest(int x, int y);

 protected:
  Control(Container& parent, std::string name);
  void changed() const;
  void setSize(Single w, Single h);

 private:
  Container* parent_;
  Single left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true;
  String toolTip_;
};

/// A control or form that holds other controls.
class Container {
 public:
  virtual ~Container() = default;
  const std::vector<Control*>& children() const { return children_; }
  virtual Form& owningForm() = 0;
  /// The window position of this container's client origin.
  virtual std::pair<int, int> clientOrigin() const = 0;
  virtual Rect clientRect() const = 0;

 protected:
  void drawChildren(Surface& surface, const Rect& clip) const;
  Control* hitTestChildren(int x, int y);

 private:
  friend class Control;
  std::vector<Control*> children_;
};

class PictureBox : public Control, public Container {
 public:
  PictureBox(Container& parent, std::string name);

  Property<forms::Picture> Picture;
  Property<std::uint32_t> BackColor;  ///< 0xRRGGBB.
  Property<Boolean> AutoSize;         ///< Sizes the box to its picture when set.

  void draw(Surface& surface, const Rect& clip) const override;
  Control* hitTest(int x, int y) override;
  Form& owningForm() override { return form(); }
  std::pair<int, int> clientOrigin() const override;
  Rect clientRect() const override { return windowRect(); }

 private:
  forms::Picture picture_;
  std::uint32_t backColor_ = 0xF0F0F0;
  bool autoSize_ = false;
};

class Image : public Control {
 public:
  Image(Container& parent, std::string name);

  Property<forms::Picture> Picture;
  /// Off: the image takes its picture's size. On: the picture is scaled to the image's size.
  Property<Boolean> Stretch;

  void draw(Surface& surface, const Rect& clip) const override;

 private:
  forms::Picture picture_;
  bool stretch_ = false;
};

class Label : public Control {
 public:
  Label(Container& parent, std::string name);

  Property<String> Caption;
  Property<std::uint32_t> ForeColor;  ///< 0xRRGGBB.
  Property<std::uint32_t> BackColor;  ///< 0xRRGGBB.
  Property<Boolean> Transparent;      ///< Letters only, no box (off: the box in BackColor).
  Property<Boolean> AutoSize;         ///< Sizes the label to its caption in the default font.

  void draw(Surface& surface, const Rect& clip) const override;

 private:
  void fitCaption();
  String caption_;
  std::uint32_t foreColor_ = 0x000000;
  std::uint32_t backColor_ = 0xF0F0F0;
  bool transparent_ = false;
  bool autoSize_ = false;
  mutable std::shared_ptr<host::Bitmap> glyphs_;  // the caption rendered, made when first drawn
};

/// A timer: while enabled, raises Timer about every Interval milliseconds.
///
/// Enabling a timer that is off makes its first tick come one Interval later; disabling it
/// means no tick comes, not even one already due. A tick that comes late is delivered once,
/// and the next is due one Interval after it: there is no burst of catch-up ticks.
class Timer : public Component {
 public:
  Timer(Container& parent, std::string name, Long interval = 0);
  ~Timer() override;

  Property<Boolean> Enabled;
  Property<Long> Interval;
  std::function<void()> onTimer;

  bool isRunning() const { return enabled_ && interval_ > 0; }

 private:
  friend class Application;
  void schedule();
  bool enabled_ = false;
  Long interval_ = 0;
  double due_ = 0.0;
};

/// A control array: members indexed by a 16-bit integer; a missing index raises 340.
template <class T>
class ControlArray {
 public:
  T& operator()(Integer index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size() || !items_[index])
      raiseMissing();
    return *items_[static_cast<std::size_t>(index)];
  }
  std::size_t size() const { return items_.size(); }
  /// Creates member `index` in `parent`.
  T& load(Container& parent, const std::string& name, Integer index) {
    if (items_.size() <= static_cast<std::size_t>(index)) items_.resize(index + 1);
    items_[index] = std::make_unique<T>(parent, name + "(" + std::to_string(index) + ")");
    return *items_[index];
  }

 private:
  [[noreturn]] static void raiseMissing();
  std::vector<std::unique_ptr<T>> items_;
};

/// A generic object reference to a control, whose members are reached by name.
class Object {
 public:
  Object() = default;
  Object(Control& control) : target_(&control) {}
  /// Raises 91 when the reference is empty.
  Variant get(std::u16string_view member) const;
  void call(std::u16string_view member, std::span<const Variant> args) const;
  explicit operator bool() const { return target_ != nullptr; }

 private:
  Control* target_ = nullptr;
};

/// A window. Derived classes declare their controls as members and bind the events.
class Form : public Container, public Component {
 public:
  Form(std::string name, int width, int height);
  ~Form() override;

  Property<forms::Picture> Icon;
  Property<String> Caption;
  Property<std::uint32_t> BackColor;  ///< 0xRRGGBB.

  // How the window is made; set before it is loaded.
  Integer BorderStyle = 2;  ///< 0: no border and no title bar.
  Boolean ShowInTaskbar = True;

  std::function<void()> Load;
  std::function<void(Integer& Cancel)> Unload;

  /// Shows the window at once (not modal, no owner) and returns.
  void Show();

  int width() const { return width_; }
  int height() const { return height_; }
  bool loaded() const { return loaded_; }
  bool shown() const { return shown_; }
  const std::vector<Timer*>& timers() const { return timers_; }

  /// Draws the whole window into `surface` (resized to the window).
  void compose(Surface& surface) const;
  void invalidate() { dirty_ = true; }

  Form& owningForm() override { return *this; }
  std::pair<int, int> clientOrigin() const override { return {0, 0}; }
  Rect clientRect() const override { return {0, 0, width_, height_}; }
  Control* hitTest(int x, int y) { return hitTestChildren(x, y); }

 private:
  friend class Application;
  friend class Timer;
  int width_;
  int height_;
  forms::Picture icon_;
  String caption_;
  std::uint32_t backColor_ = 0xF0F0F0;
  bool loaded_ = false;
  bool shown_ = false;
  bool unloading_ = false;
  bool dirty_ = true;
  std::vector<Timer*> timers_;
};

}  // namespace forms
