// The forms run time: the message loop, the message pump, unloading, the end of the program,
// the error path, the clock and the program's folder.
//
// Nesting contract. `PumpMessages` handles what is waiting and returns: input (a Click is a
// left press and release over the same control), a close request (which unloads the window),
// each enabled timer whose due time has come, then a repaint if anything changed. Handlers run
// nested inside it, and may pump again, at any depth; no code may hold on to "the current
// pump". Within one pump each due timer ticks once, in the order the timers were created; a
// timer's next due time is set before its handler runs, so a tick delivered by a nested pump is
// not delivered again by the pump around it, and a timer disabled by an earlier handler of the
// same pump does not tick. When nothing was waiting, the pump gives up the processor for at
// most the host's idle nap (a few milliseconds), never past a due timer and never once input
// arrives, so polling loops stay cheap.
//
// When the system asks the process to end (the host's `terminationRequested`), the next pump
// unloads the window as a close request does, so that its Unload handler ends the program.
//
// `End` unwinds every handler and pump up to `Application::run`, which closes the window and
// the audio and returns 0. A `RuntimeError` that no handler catches ends the same way, after
// "Run-time error 'N':" and its text are shown in a message box and on standard error; `run`
// then returns 1. That holds from the making of the start-up form to the end of the loop.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "forms/controls.h"
#include "forms/errors.h"
#include "forms/types.h"
#include "host/host.h"

namespace forms {

class Application {
 public:
  /// Seconds that the pointer must rest on a control before its tooltip shows.
  static constexpr double kTooltipDelay = 0.5;

  explicit Application(host::Host& host);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  /// The application being run; raises 91 when there is none.
  static Application& current();
  host::Host& host() { return host_; }

  /// Loads `startup` (opens its hidden window and raises Load), then runs the message loop
  /// until no form is loaded or the program ends. Returns the exit status: 0 after the end of
  /// the program or the last unload, 1 after an uncaught run-time error.
  int run(Form& startup);
  /// The same with a start-up form that `makeStartup` makes inside the run, so that a run-time
  /// error raised while it is being built takes the error path too. The form is destroyed
  /// before `run` returns, after the window has closed.
  int run(const std::function<std::unique_ptr<Form>()>& makeStartup);

  void pumpMessages();
  void unload(Form& form);
  void show(Form& form);

  /// Forms currently loaded.
  const std::vector<Form*>& forms() const { return forms_; }

 private:
  int runStartup(const std::function<Form&()>& startup);
  void load(Form& form);
  /// Handles input, due timers, the tooltip and a repaint; true if there was input or a tick.
  bool processWaiting();
  bool dispatchInput();
  bool tickDueTimers();
  void updateTooltip();
  void repaint();
  double nextDeadline() const;
  void reportError(const RuntimeError& error);
  void closeEverything();

  host::Host& host_;
  std::vector<Form*> forms_;
  Surface surface_;
  // Pointer tracking for clicks and tooltips.
  Control* pressed_ = nullptr;
  Control* hovered_ = nullptr;
  double hoverSince_ = 0.0;
  bool tooltipShown_ = false;
  int pointerX_ = 0, pointerY_ = 0;
  bool windowOpen_ = false;
};

/// Handles the waiting messages and returns (see Application).
void PumpMessages();
/// Unloads `form`: raises its Unload event, then removes it. Asked again while the form is
/// unloading (from inside its Unload handler), it raises nothing and returns.
void Unload(Form& form);
/// The run time's clock: seconds since midnight with a fraction.
Double Clock();
/// The program's folder (full path; may or may not end in a separator).
String AppPath();

}  // namespace forms
