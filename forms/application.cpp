/*
 * Runs a single window's message loop on a host: it opens the startup form's window, then on each
 * pass handles a termination request, dispatches input, ticks due timers, shows a pending tooltip
 * and repaints, and waits on the host until the earliest deadline when a pass handled nothing. The
 * Application registers itself as current when constructed, and the free functions at the end
 * reach it that way. A RuntimeError is reported on stderr and in a message box and gives status 1,
 * and ProgramEnd gives its own exit status. The window closes when the form unloads or the loop
 * ends.
 */
#include "forms/application.h"

#include <algorithm>
#include <iostream>
#include <limits>

namespace forms {
namespace {
Application* currentApplication = nullptr;
// The longest the message loop waits when nothing at all is due.
constexpr double kIdleWait = 60.0;
}  // namespace

Application::Application(host::Host& host) : host_(host) { currentApplication = this; }

// Clears the pointer only if it still names this object, so destroying an older Application after
// a newer one exists leaves the newer one current.
Application::~Application() {
  if (currentApplication == this) currentApplication = nullptr;
}

Application& Application::current() {
  if (!currentApplication) raise(err::ObjectNotSet);
  return *currentApplication;
}

int Application::run(Form& startup) {
  return runStartup([&startup]() -> Form& { return startup; });
}

int Application::run(const std::function<std::unique_ptr<Form>()>& makeStartup) {
  // Kept outside the lambda so the made form lives until runStartup returns, through
  // closeEverything.
  std::unique_ptr<Form> startup;
  return runStartup([&]() -> Form& {
    startup = makeStartup();
    if (!startup) raise(err::ObjectNotSet);
    return *startup;
  });
}

int Application::runStartup(const std::function<Form&()>& startup) {
  int status = 0;
  // Both paths fall through to closeEverything, so the window is closed however the loop ends.
  try {
    try {
      load(startup());
      while (!forms_.empty()) {
        // The loop waits only after a pass that handled nothing, and forms_ is checked again
        // because that pass may have unloaded the form.
        if (!processWaiting() && !forms_.empty()) host_.waitUntil(nextDeadline());
      }
    } catch (const RuntimeError& error) {
      reportError(error);
      status = 1;
    }
  } catch (const ProgramEnd& end) {
    status = end.exitStatus;
  }
  closeEverything();
  return status;
}

void Application::load(Form& form) {
  if (!forms_.empty()) raise(err::InvalidProcedureCall, "Only one window is supported");
  forms_.push_back(&form);
  form.loaded_ = true;
  form.unloading_ = false;
  host::WindowOptions options;
  options.width = form.width();
  options.height = form.height();
  options.title = toUtf8(form.caption_);
  options.icon = form.icon_.get();
  options.borderless = form.BorderStyle == 0;
  options.centred = true;
  options.skipTaskbar = form.ShowInTaskbar == False;
  host_.openWindow(options);
  windowOpen_ = true;
  form.invalidate();
  // Load runs after the window is open, so a handler can Show the form and pump messages from
  // inside it.
  if (form.Load) form.Load();
}

void Application::show(Form& form) {
  if (!form.loaded_) load(form);
  form.shown_ = true;
  host_.showWindow();
  form.invalidate();
  repaint();
}

void Application::unload(Form& form) {
  // A nested Unload, from the Unload handler or a pump inside it, returns at once.
  if (!form.loaded_ || form.unloading_) return;
  form.unloading_ = true;
  Integer cancel = 0;
  if (form.Unload) form.Unload(cancel);
  // A nonzero cancel keeps the form loaded and the window open.
  if (cancel != 0) {
    form.unloading_ = false;
    return;
  }
  std::erase(forms_, &form);
  form.loaded_ = false;
  form.shown_ = false;
  form.unloading_ = false;
  // Both point at the unloaded form's controls.
  pressed_ = hovered_ = nullptr;
  closeEverything();
}

bool Application::processWaiting() {
  bool handled = false;
  // The system asks the process to end: the window goes as on a close request.
  if (host_.terminationRequested() && !forms_.empty() && !forms_.front()->unloading_) {
    unload(*forms_.front());
    handled = true;
  }
  // The call comes before `||` so input is dispatched even when something was already handled.
  handled = dispatchInput() || handled;
  handled = tickDueTimers() || handled;
  updateTooltip();
  repaint();
  return handled;
}

void Application::pumpMessages() {
  if (!processWaiting()) {
    double now = host_.monotonicSeconds();
    // Capping the wait at the idle nap returns control to a caller polling the clock, as a Sleep
    // loop does, even when the next timer is seconds away.
    host_.waitUntil(std::min(now + host_.idleNap(), nextDeadline()));
  }
}

bool Application::dispatchInput() {
  bool handled = false;
  while (auto event = host_.pollEvent()) {
    handled = true;
    // Events are still drained with no form, so they do not pile up.
    if (forms_.empty()) continue;
    Form& form = *forms_.front();
    using Kind = host::InputEvent::Kind;
    switch (event->kind) {
      case Kind::CloseRequest:
        unload(form);
        break;
      case Kind::MouseMove: {
        pointerX_ = event->x;
        pointerY_ = event->y;
        Control* over = form.hitTest(event->x, event->y);
        if (over != hovered_) {
          if (tooltipShown_) host_.hideTooltip();
          tooltipShown_ = false;
          hovered_ = over;
          // Moving onto another control restarts the tooltip delay.
          hoverSince_ = host_.monotonicSeconds();
        }
        break;
      }
      case Kind::MouseLeave:
        if (tooltipShown_) host_.hideTooltip();
        tooltipShown_ = false;
        hovered_ = nullptr;
        break;
      case Kind::MouseDown:
        if (tooltipShown_) host_.hideTooltip();
        tooltipShown_ = false;
        hovered_ = nullptr;
        if (event->button == host::InputEvent::Button::Left)
          pressed_ = form.hitTest(event->x, event->y);
        break;
      case Kind::MouseUp:
        if (event->button == host::InputEvent::Button::Left) {
          Control* released = form.hitTest(event->x, event->y);
          // Taking pressed_ clears it, so a click needs both press and release on the same
          // control.
          Control* pressed = std::exchange(pressed_, nullptr);
          if (pressed && pressed == released && pressed->Click) {
            auto click = pressed->Click;  // the handler may rebind the event
            click();
          }
        }
        break;
    }
  }
  return handled;
}

bool Application::tickDueTimers() {
  // Most pumps find no timer due; that is seen without copying the list.
  const double start = host_.monotonicSeconds();
  const auto due = [start](const Timer* t) { return t->isRunning() && t->due_ <= start; };
  if (std::none_of(forms_.begin(), forms_.end(), [&](const Form* form) {
        return std::any_of(form->timers_.begin(), form->timers_.end(), due);
      }))
    return false;
  std::vector<Timer*> timers;
  // A copy, because a handler may add or remove timers while the loop runs.
  for (Form* form : forms_) timers.insert(timers.end(), form->timers_.begin(), form->timers_.end());
  bool ticked = false;
  for (Timer* timer : timers) {
    // Each timer is checked at its turn: an earlier handler may have stopped it, unloaded its
    // form, or delivered its tick in a nested pump.
    if (!timer->form().loaded_ || !timer->isRunning()) continue;
    double now = host_.monotonicSeconds();
    if (timer->due_ > now) continue;
    // The next tick is set from now, not from the old due time, so late ticks do not pile up: with
    // a 100 ms interval, a tick handled at 10.13 s is next due at 10.23 s.
    timer->due_ = now + timer->interval_ / 1000.0;
    ticked = true;
    if (timer->onTimer) {
      auto handler = timer->onTimer;
      handler();
    }
  }
  return ticked;
}

void Application::updateTooltip() {
  if (!hovered_ || tooltipShown_) return;
  String text = hovered_->ToolTipText;
  if (text.empty()) return;
  // The tooltip shows only after the pointer has stayed over one control for kTooltipDelay.
  if (host_.monotonicSeconds() - hoverSince_ < kTooltipDelay) return;
  host_.showTooltip(toUtf8(text), pointerX_, pointerY_);
  tooltipShown_ = true;
}

void Application::repaint() {
  for (Form* form : forms_) {
    // Only forms marked dirty and shown are composed, and the mark is cleared so the next pass
    // skips them.
    if (!form->dirty_ || !form->shown_) continue;
    form->compose(surface_);
    form->dirty_ = false;
    host_.present(surface_.pixels.data(), surface_.width, surface_.height);
  }
}

double Application::nextDeadline() const {
  double now = host_.monotonicSeconds();
  // With no timer running and no tooltip pending, the wait lasts at most kIdleWait seconds.
  double deadline = now + kIdleWait;
  for (Form* form : forms_)
    for (Timer* timer : form->timers_)
      if (timer->isRunning()) deadline = std::min(deadline, timer->due_);
  // Adding the tooltip's time wakes the wait when it is due to appear.
  if (hovered_ && !tooltipShown_ && !String(hovered_->ToolTipText).empty())
    deadline = std::min(deadline, hoverSince_ + kTooltipDelay);
  return deadline;
}

void Application::reportError(const RuntimeError& error) {
  std::string text = "Run-time error '" + std::to_string(error.number()) + "':\n\n" +
                     error.description();
  std::cerr << "Run-time error '" << error.number() << "':\n" << error.description() << '\n';
  host_.showMessage("tirvalune-video", text);
}

void Application::closeEverything() {
  if (tooltipShown_) host_.hideTooltip();
  tooltipShown_ = false;
  // The flag makes a second call, from unload and then from runStartup, harmless.
  if (windowOpen_) host_.closeWindow();
  windowOpen_ = false;
}

void PumpMessages() { Application::current().pumpMessages(); }
void Unload(Form& form) { Application::current().unload(form); }
// Clock reads seconds since midnight from the host, not its monotonic clock.
Double Clock() { return Application::current().host().secondsSinceMidnight(); }
String AppPath() { return fromFileName(Application::current().host().programFolder()); }

}  // namespace forms
