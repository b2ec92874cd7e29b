/*
 * Draws and positions the controls of a form into one window-sized pixel surface, and gives them
 * their property setters, name-based members and timer scheduling. Setters store the value and
 * mark the owning form dirty through changed(), and the form later rebuilds the whole surface in
 * compose(). Drawing runs from the form down through containers, each child clipped to what is
 * visible of its parent. Hit testing walks the same tree in reverse so the child drawn last is
 * found first.
 */
#include "forms/controls.h"

#include <algorithm>
#include <cmath>

#include "forms/application.h"
#include "forms/errors.h"
#include "host/codec.h"

namespace forms {
namespace {

// std::lround rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int toPixel(Single v) { return static_cast<int>(std::lround(v)); }

// Only ASCII A–Z are folded, so letters outside that range must match exactly.
bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Forces full alpha and keeps only the low 24 bits, turning a 0xRRGGBB property value into a
// surface pixel.
std::uint32_t opaque(std::uint32_t rgb) { return 0xFF000000u | (rgb & 0xFFFFFFu); }

// Mixes each channel as (src·alpha + dst·(255−alpha) + 127) / 255. With dst 0, src 255 and alpha
// 128 that is 32767 / 255 = 128. The result is always fully opaque.
std::uint32_t blend(std::uint32_t dst, std::uint32_t src, unsigned alpha) {
  if (alpha >= 255) return opaque(src);
  if (alpha == 0) return dst;
  auto mix = [alpha](std::uint32_t d, std::uint32_t s, int shift) {
    unsigned dc = (d >> shift) & 0xFF, sc = (s >> shift) & 0xFF;
    return ((sc * alpha + dc * (255 - alpha) + 127) / 255) << shift;
  };
  return 0xFF000000u | mix(dst, src, 16) | mix(dst, src, 8) | mix(dst, src, 0);
}

}  // namespace

// The result may be inverted (right < left) when the rectangles do not overlap. empty() reports
// that, and the drawing loops then run no iterations.
Rect Rect::intersect(const Rect& o) const {
  return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
          std::min(bottom, o.bottom)};
}

// --- Surface ----------------------------------------------------------------------------------

void Surface::fill(const Rect& r, std::uint32_t argb) {
  // Clipping to the surface first keeps every row index and span inside pixels. A span of zero or
  // negative length fills nothing.
  Rect c = r.intersect({0, 0, width, height});
  for (int y = c.top; y < c.bottom; ++y)
    std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * width + c.left, c.right - c.left,
                argb);
}

// A negative w or h means the picture's own size. Scaling is nearest-neighbour: a 10-pixel-wide
// picture drawn 20 wide reads source column 15·10/20 = 7 for target offset 15.
void Surface::blit(const host::Bitmap& picture, int x, int y, const Rect& clip, int w, int h) {
  if (w < 0) w = picture.width;
  if (h < 0) h = picture.height;
  // Zero-sized pictures or targets return here, before the scaling divisions by w and h.
  if (w <= 0 || h <= 0 || picture.width <= 0 || picture.height <= 0) return;
  Rect c = clip.intersect({x, y, x + w, y + h}).intersect({0, 0, width, height});
  const bool scaled = w != picture.width || h != picture.height;
  for (int ty = c.top; ty < c.bottom; ++ty) {
    // The product is taken in long long so large offsets times the picture height cannot overflow
    // int.
    int sy = scaled ? static_cast<int>(static_cast<long long>(ty - y) * picture.height / h) : ty - y;
    std::uint32_t* row = &pixels[static_cast<std::size_t>(ty) * width];
    const std::uint32_t* source = &picture.pixels[static_cast<std::size_t>(sy) * picture.width];
    // An unscaled picture that is known to be opaque is copied row by row, with no per-pixel alpha
    // test.
    if (!scaled && picture.opaque) {
      std::copy(source + (c.left - x), source + (c.right - x), row + c.left);
      continue;
    }
    for (int tx = c.left; tx < c.right; ++tx) {
      int sx = scaled ? static_cast<int>(static_cast<long long>(tx - x) * picture.width / w) : tx - x;
      std::uint32_t p = source[sx];
      // Fully opaque source pixels are stored as they are. Others are blended over what is already
      // drawn, weighted by their own alpha.
      row[tx] = (p >> 24) == 0xFF ? p : blend(row[tx], p, p >> 24);
    }
  }
}

void Surface::paintMask(const host::Bitmap& mask, int x, int y, const Rect& clip,
                        std::uint32_t colour) {
  // Only the mask's top (alpha) byte is used, as the weight with which colour covers the existing
  // pixel.
  Rect c = clip.intersect({x, y, x + mask.width, y + mask.height}).intersect({0, 0, width, height});
  for (int ty = c.top; ty < c.bottom; ++ty) {
    std::uint32_t* row = &pixels[static_cast<std::size_t>(ty) * width];
    for (int tx = c.left; tx < c.right; ++tx)
      row[tx] = blend(row[tx], colour, mask.at(tx - x, ty - y) >> 24);
  }
}

// --- Control ----------------------------------------------------------------------------------

Control::Control(Container& parent, std::string name)
    : Component(&parent.owningForm(), std::move(name)),
      Left([this] { return left_; }, [this](Single v) { Move(v); }),
      Top([this] { return top_; }, [this](Single v) { Move(left_, v); }),
      Width([this] { return width_; }, [this](Single v) { Move(left_, top_, v); }),
      Height([this] { return height_; }, [this](Single v) { Move(left_, top_, width_, v); }),
      Visible([this] { return visible_ ? True : False; },
              [this](Boolean v) {
                // Any non-False value counts as visible.
                visible_ = v != False;
                changed();
              }),
      ToolTipText([this] { return toolTip_; }, [this](String v) { toolTip_ = std::move(v); }),
      parent_(&parent) {
  // Registering at the end of construction makes creation order the drawing order, so a later
  // sibling is painted over an earlier one.
  parent.children_.push_back(this);
}

// Both sizes are checked before anything is assigned, so a raise leaves the control unchanged.
// Left and Top may be negative.
void Control::Move(Single left, std::optional<Single> top, std::optional<Single> width,
                   std::optional<Single> height) {
  if ((width && *width < 0) || (height && *height < 0)) raise(err::InvalidPropertyValue);
  left_ = left;
  if (top) top_ = *top;
  if (width) width_ = *width;
  if (height) height_ = *height;
  changed();
}

// No check is made here. Only the auto-size paths call it, with picture or text sizes.
void Control::setSize(Single w, Single h) {
  width_ = w;
  height_ = h;
  changed();
}

// Any change marks the whole form, not just this control's rectangle.
void Control::changed() const { form().invalidate(); }

// Offsets and sizes are rounded separately, so Left 0.4 with Width 0.4 gives a rectangle of zero
// width that draws nothing.
Rect Control::windowRect() const {
  auto [ox, oy] = parent_->clientOrigin();
  int x = ox + toPixel(left_), y = oy + toPixel(top_);
  return {x, y, x + toPixel(width_), y + toPixel(height_)};
}

// The base test ignores children. PictureBox overrides it to search its children first.
Control* Control::hitTest(int x, int y) {
  return visible_ && windowRect().contains(x, y) ? this : nullptr;
}

Variant Control::getMember(std::u16string_view name) {
  if (equalsIgnoringCase(name, u"Left")) return left_;
  if (equalsIgnoringCase(name, u"Top")) return top_;
  if (equalsIgnoringCase(name, u"Width")) return width_;
  if (equalsIgnoringCase(name, u"Height")) return height_;
  // Visible is returned as an Integer True or False, not as a Boolean.
  if (equalsIgnoringCase(name, u"Visible")) return Integer{visible_ ? True : False};
  raise(err::ObjectDoesNotSupportMember);
}

void Control::callMember(std::u16string_view name, std::span<const Variant> args) {
  if (equalsIgnoringCase(name, u"Move")) {
    // Move takes one to four arguments. The missing trailing ones become nullopt and keep their
    // current values.
    if (args.empty() || args.size() > 4) raise(err::InvalidProcedureCall);
    auto arg = [&](std::size_t i) -> std::optional<Single> {
      if (i >= args.size()) return std::nullopt;
      return toSingle(args[i]);
    };
    Move(toSingle(args[0]), arg(1), arg(2), arg(3));
    return;
  }
  raise(err::ObjectDoesNotSupportMember);
}

// --- Container --------------------------------------------------------------------------------

void Container::drawChildren(Surface& surface, const Rect& clip) const {
  // A container that is fully clipped away skips all its children. Hidden children are skipped one
  // by one.
  if (clip.empty()) return;
  for (const Control* child : children_)
    if (child->Visible.get() != False) child->draw(surface, clip);
}

Control* Container::hitTestChildren(int x, int y) {
  // Walking from last to first finds the topmost control at the point, matching the drawing order.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it)
    if (Control* hit = (*it)->hitTest(x, y)) return hit;
  return nullptr;
}

// --- PictureBox -------------------------------------------------------------------------------

PictureBox::PictureBox(Container& parent, std::string name)
    : Control(parent, std::move(name)),
      Picture([this] { return picture_; },
              [this](forms::Picture p) {
                picture_ = std::move(p);
                // With AutoSize on, setting a picture resizes the box to it.
                if (autoSize_ && picture_) setSize(picture_->width, picture_->height);
                changed();
              }),
      BackColor([this] { return backColor_; },
                [this](std::uint32_t c) {
                  backColor_ = c & 0xFFFFFF;
                  changed();
                }),
      AutoSize([this] { return autoSize_ ? True : False; },
               [this](Boolean v) {
                 autoSize_ = v != False;
                 // Turning AutoSize off keeps the current size. Turning it on with no picture
                 // changes nothing.
                 if (autoSize_ && picture_) setSize(picture_->width, picture_->height);
               }) {}

// Children are placed relative to the box's own top-left corner, with no border inset.
std::pair<int, int> PictureBox::clientOrigin() const {
  Rect r = windowRect();
  return {r.left, r.top};
}

void PictureBox::draw(Surface& surface, const Rect& clip) const {
  Rect r = windowRect();
  Rect inside = r.intersect(clip);
  if (inside.empty()) return;
  // The background covers only the visible part. The picture is drawn at its natural size and cut
  // off by the box.
  surface.fill(inside, opaque(backColor_));
  if (picture_) surface.blit(*picture_, r.left, r.top, inside);
  // Children are clipped to the part of the box that is visible, not to the whole box.
  drawChildren(surface, inside);
}

Control* PictureBox::hitTest(int x, int y) {
  if (Visible.get() == False || !windowRect().contains(x, y)) return nullptr;
  Control* child = hitTestChildren(x, y);
  return child ? child : this;
}

// --- Image ------------------------------------------------------------------------------------

Image::Image(Container& parent, std::string name)
    : Control(parent, std::move(name)),
      Picture([this] { return picture_; },
              [this](forms::Picture p) {
                picture_ = std::move(p);
                // Without Stretch, the image takes the picture's size whenever a picture is set.
                if (!stretch_ && picture_) setSize(picture_->width, picture_->height);
                changed();
              }),
      Stretch([this] { return stretch_ ? True : False; },
              [this](Boolean v) {
                stretch_ = v != False;
                if (!stretch_ && picture_) setSize(picture_->width, picture_->height);
                changed();
              }) {}

void Image::draw(Surface& surface, const Rect& clip) const {
  // An image with no picture draws nothing, not even a background, so whatever lies behind it
  // shows through.
  if (!picture_) return;
  Rect r = windowRect();
  Rect inside = r.intersect(clip);
  if (inside.empty()) return;
  if (stretch_)
    surface.blit(*picture_, r.left, r.top, inside, r.right - r.left, r.bottom - r.top);
  else
    surface.blit(*picture_, r.left, r.top, inside);
}

// --- Label ------------------------------------------------------------------------------------

Label::Label(Container& parent, std::string name)
    : Control(parent, std::move(name)),
      Caption([this] { return caption_; },
              [this](String v) {
                caption_ = std::move(v);
                // Dropping the cached glyphs makes the next draw render the new caption.
                glyphs_.reset();
                fitCaption();
                changed();
              }),
      ForeColor([this] { return foreColor_; },
                [this](std::uint32_t c) {
                  foreColor_ = c & 0xFFFFFF;
                  changed();
                }),
      BackColor([this] { return backColor_; },
                [this](std::uint32_t c) {
                  backColor_ = c & 0xFFFFFF;
                  changed();
                }),
      Transparent([this] { return transparent_ ? True : False; },
                  [this](Boolean v) {
                    transparent_ = v != False;
                    changed();
                  }),
      AutoSize([this] { return autoSize_ ? True : False; },
               [this](Boolean v) {
                 autoSize_ = v != False;
                 fitCaption();
               }) {}

// Measures the caption as UTF-8 in the default font. It does nothing while AutoSize is off.
void Label::fitCaption() {
  if (!autoSize_) return;
  auto [w, h] = host::DefaultFont::measure(toUtf8(caption_));
  setSize(static_cast<Single>(w), static_cast<Single>(h));
}

void Label::draw(Surface& surface, const Rect& clip) const {
  Rect r = windowRect();
  Rect inside = r.intersect(clip);
  if (inside.empty()) return;
  // A transparent label paints only its letters, over whatever was drawn before it.
  if (!transparent_) surface.fill(inside, opaque(backColor_));
  if (caption_.empty()) return;
  // glyphs_ is mutable so that this const draw can render the caption once and reuse it until the
  // caption changes.
  if (!glyphs_) glyphs_ = std::make_shared<host::Bitmap>(host::DefaultFont::render(toUtf8(caption_)));
  surface.paintMask(*glyphs_, r.left, r.top, inside, foreColor_);
}

// --- Timer ------------------------------------------------------------------------------------

Timer::Timer(Container& parent, std::string name, Long interval)
    : Component(&parent.owningForm(), std::move(name)),
      Enabled([this] { return enabled_ ? True : False; },
              [this](Boolean v) {
                bool on = v != False;
                // Enabling a timer that is already on does not reschedule it, so assigning True
                // repeatedly does not push its tick back.
                if (on && !enabled_) {
                  enabled_ = true;
                  schedule();
                } else if (!on) {
                  // Only the flag is cleared. The stale due time is ignored while enabled_ is
                  // false.
                  enabled_ = false;
                }
              }),
      Interval([this] { return interval_; },
               [this](Long v) {
                 if (v < 0) raise(err::InvalidPropertyValue);
                 interval_ = v;
                 // A new Interval on a running timer restarts the wait from now.
                 if (enabled_) schedule();
               }),
      interval_(interval) {
  // Timers are kept in creation order on their form, and the destructor removes this entry.
  form().timers_.push_back(this);
}

Timer::~Timer() { std::erase(form().timers_, this); }

void Timer::schedule() {
  // Requires a current Application. With the clock at 10.0 s and an Interval of 250, the tick is
  // due at 10.25 s.
  due_ = Application::current().host().monotonicSeconds() + interval_ / 1000.0;
}

// --- ControlArray, Object ---------------------------------------------------------------------

template <class T>
void ControlArray<T>::raiseMissing() {
  // raiseMissing is defined only in this file, so only the three element types instantiated below
  // have it.
  raise(err::ControlArrayElementMissing);
}
template class ControlArray<Image>;
template class ControlArray<PictureBox>;
template class ControlArray<Label>;

Variant Object::get(std::u16string_view member) const {
  // An empty reference raises ObjectNotSet before any member name is looked at.
  if (!target_) raise(err::ObjectNotSet);
  return target_->getMember(member);
}

void Object::call(std::u16string_view member, std::span<const Variant> args) const {
  if (!target_) raise(err::ObjectNotSet);
  target_->callMember(member, args);
}

// --- Form -------------------------------------------------------------------------------------

Form::Form(std::string name, int width, int height)
    : Component(this, std::move(name)),
      Icon([this] { return icon_; }, [this](forms::Picture p) { icon_ = std::move(p); }),
      Caption([this] { return caption_; }, [this](String v) { caption_ = std::move(v); }),
      BackColor([this] { return backColor_; },
                [this](std::uint32_t c) {
                  backColor_ = c & 0xFFFFFF;
                  // Only BackColor triggers a repaint. Icon and Caption are just stored.
                  invalidate();
                }),
      width_(width),
      height_(height) {}

Form::~Form() = default;

// The work is delegated to the running Application, which must exist.
void Form::Show() { Application::current().show(*this); }

void Form::compose(Surface& surface) const {
  surface.width = width_;
  surface.height = height_;
  // The surface is resized to the window and cleared to the back colour, then every control is
  // redrawn from scratch.
  surface.pixels.assign(static_cast<std::size_t>(width_) * height_, opaque(backColor_));
  drawChildren(surface, clientRect());
}

}  // namespace forms
