/*
 * Builds the borderless window with 36 hidden frame images and runs the show from its timers and
 * handlers. Loading shows the window and runs Main: the first tune starts, a 20-second
 * message-pumping wait passes, then Öppna's ticks slide the doors apart. After 25 seconds more the
 * second tune starts and Art cycles frames, restarting the tune at each end. The exit button
 * slides the doors shut with Stäng, waits for the tune's end and unloads the window.
 */
#include "presentation/video.h"

#include <cmath>

#include "forms/declare.h"
#include "forms/errors.h"
#include "forms/picture.h"
#include "forms/variant.h"
#include "presentation/pictures.h"

namespace presentation {

using forms::False;
using forms::True;

namespace {

// Frame i is picture 7 + i, and FrameIndex wraps after 35.
constexpr int kFrameCount = 36;

forms::Picture picture(int number) { return forms::LoadPicture(embeddedPicture(number)); }

/// A difference of two clock readings, with the run time's floating-point check.
Double elapsedSince(Double start, Double reading) {
  Double elapsed = reading - start;
  if (!std::isfinite(elapsed)) forms::raise(forms::err::Overflow);
  return elapsed;
}

Double durationOf(const forms::ComPtr<media::IMediaPosition>& position) {
  // A graph never made raises ObjectNotSet instead of a null call.
  if (!position) forms::raise(forms::err::ObjectNotSet);
  Double seconds = 0;
  forms::check(position->get_Duration(&seconds));
  return seconds;
}

Double currentPositionOf(const forms::ComPtr<media::IMediaPosition>& position) {
  if (!position) forms::raise(forms::err::ObjectNotSet);
  Double seconds = 0;
  forms::check(position->get_CurrentPosition(&seconds));
  return seconds;
}

/// The click sound routine of the platform's multimedia library.
forms::DeclaredRoutine<Long(const char*, Long)> sndPlaySoundA{"winmm.dll", "sndPlaySoundA"};

}  // namespace

Video::Video()
    : forms::Form("Video", kWidth, kHeight),
      playTimer(*this, "playTimer", 1000),
      Pictavor(*this, "Pictavor"),
      Art(Pictavor, "Art", 400),
      Stäng(Pictavor, "Stäng", 100),
      Öppna(Pictavor, "Öppna", 100),
      Arena(Pictavor, "Arena"),
      Vänster(Arena, "Vänster"),
      Höger(Arena, "Höger"),
      Videotext(Pictavor, "Videotext"),
      Button(Pictavor, "Button") {
  BorderStyle = 0;
  ShowInTaskbar = False;
  Caption = String();
  Icon = picture(1);

  Pictavor.AutoSize = True;
  Pictavor.Move(0, 0, 276, 218);
  Pictavor.Picture = picture(2);

  Arena.Move(36, 21, 201, 148);
  Arena.BackColor = 0x000000;
  Arena.Picture = picture(3);

  Vänster.Move(0, 0, 100, 148);
  Vänster.Picture = picture(4);

  Höger.AutoSize = True;
  Höger.Move(100, 0, 101, 148);
  Höger.Picture = picture(5);

  Videotext.Transparent = True;
  Videotext.ForeColor = 0x00FFFF;
  Videotext.AutoSize = True;
  Videotext.Move(76, 190);
  Videotext.Caption = u"Tirvalune Video";

  Button.Move(174, 189, 43, 14);
  Button.Picture = picture(6);
  Button.ToolTipText = u"Exit button";

  // Frames are hidden and parked at a top of 480, below the 220-high window; only their pictures
  // are used.
  for (Integer i = 0; i < kFrameCount; ++i) {
    forms::Image& frame = Store.load(*this, "Store", i);
    frame.Visible = False;
    frame.Stretch = True;
    frame.Move(0, 480, 17, 17);
    frame.Picture = picture(7 + i);
  }

  Load = [this] { Form_Load(); };
  Unload = [this](Integer& Cancel) { Form_Unload(Cancel); };
  playTimer.onTimer = [this] { playTimer_Timer(); };
  Öppna.onTimer = [this] { Öppna_Timer(); };
  Art.onTimer = [this] { Art_Timer(); };
  Stäng.onTimer = [this] { Stäng_Timer(); };
  Button.Click = [this] { Button_Click(); };
}

// --- Waiting and tune playback ----------------------------------------------------------------

void Video::StopPlay() {
  if (!MediaControl) return;
  playTimer.Enabled = False;
  forms::check(MediaControl->Stop());
}

void Video::Sleep(const Double& Seconds) {
  Double Start = forms::Clock();
  Double Elapsed = elapsedSince(Start, forms::Clock());
  // A wait of zero or less returns without pumping messages.
  if (Elapsed >= Seconds) return;
  do {
    forms::PumpMessages();
    // Midnight: the clock has dropped back below the start, so count on from the day before.
    if (static_cast<forms::Single>(Start) > static_cast<forms::Single>(forms::Clock())) {
      // A start of 86399.5 becomes -0.5, so a reading of 1.0 just after midnight gives 1.5 seconds
      // elapsed.
      Start = elapsedSince(86400.0, Start);
    }
    Elapsed = elapsedSince(Start, forms::Clock());
  } while (Elapsed < Seconds);
}

void Video::StartPlay() {
  try {
    // Each call builds a fresh graph for CurrentTune, which is how Art_Timer loops the tune.
    MediaControl = forms::CreateObject<media::IMediaControl>(media::CLSID_FilgraphManager);
    MediaPosition = forms::QueryInterface<media::IMediaPosition>(MediaControl);
    AudioControl = forms::QueryInterface<media::IBasicAudio>(MediaControl);
    forms::check(MediaControl->RenderFile(CurrentTune));
    forms::check(MediaControl->Run());
    Playing = True;
    playTimer.Enabled = True;
  } catch (const forms::RuntimeError&) {
    // A tune that cannot be played leaves the show silent; the steps done stay done.
  }
}

// --- Start-up ---------------------------------------------------------------------------------

void Video::Main() {
  CurrentTune = FirstTune;
  StartPlay();
  Double Seconds = 20.0;
  Sleep(Seconds);
  OpenDoors();
}

// --- Button press and click sound -------------------------------------------------------------

void Video::PlayBlip() {
  // BlipFlags 0 is SND_SYNC without SND_NODEFAULT: the call returns once the click has played, and
  // a missing blip.wav plays the default chime.
  sndPlaySoundA(BlipFile, BlipFlags);
}

void Video::PressButton(forms::Object& Control) {
  // Position goes through Control by property and method name; a button at 174, 189 sits at 173,
  // 188 through the click and the 0.2-second pause.
  Long SavedLeft = forms::toLong(Control.get(u"Left"));
  Long SavedTop = forms::toLong(Control.get(u"Top"));
  Long PressedLeft = forms::subLong(SavedLeft, 1);
  Long PressedTop = forms::subLong(SavedTop, 1);
  const forms::Variant pressed[] = {PressedLeft, PressedTop};
  Control.call(u"Move", pressed);
  PlayBlip();
  Double Pause = 0.2;
  Sleep(Pause);
  const forms::Variant rest[] = {SavedLeft, SavedTop};
  Control.call(u"Move", rest);
}

// --- Frame animation --------------------------------------------------------------------------

void Video::Art_Timer() {
  // The frame is shown before the index moves on, so a cycle shows frames 0 to 35 in order.
  Arena.Picture = Store(FrameIndex).Picture;
  FrameIndex = forms::addInteger(FrameIndex, 1);
  if (FrameIndex == kFrameCount) FrameIndex = 0;
  // Without a graph there is no tune to restart; the frames go on.
  if (!MediaPosition) return;
  Double d = durationOf(MediaPosition);
  Double p = currentPositionOf(MediaPosition);
  // At the tune's end a new graph plays CurrentTune, by now the second tune, again.
  if (p >= d) StartPlay();
}

// --- Exit sequence ----------------------------------------------------------------------------

void Video::Button_Click() {
  {
    forms::Object Control(Button);
    PressButton(Control);
  }
  // Stäng_Timer's start: each door 100 outward from its closed place at 0 or 100.
  RisingX = -100;
  FallingX = 200;
  Vänster.Visible = True;
  Höger.Visible = True;
  CloseDoors();
  // Pumping lets the Stäng ticks run; the next loop then waits for the tune's own end.
  do {
    forms::PumpMessages();
  } while (ClosingDone != True);
  for (;;) {
    forms::PumpMessages();
    // Without a graph no tune plays, so there is no end to wait for.
    if (!MediaPosition) break;
    Double p = currentPositionOf(MediaPosition);
    Double d = durationOf(MediaPosition);
    if (p >= d) break;
  }
  StopPlay();
  MediaControl = nullptr;
  MediaPosition = nullptr;
  AudioControl = nullptr;
  forms::Unload(*this);
}

void Video::playTimer_Timer() {
  if (Playing != True) return;
  // Playing is only true once a graph exists; without one there is nothing to watch.
  if (!MediaPosition) return;
  Double d = durationOf(MediaPosition);
  Double p = currentPositionOf(MediaPosition);
  if (!(p >= d)) return;
  StopPlay();
  Playing = False;
  playTimer.Enabled = False;
}

void Video::Form_Unload(Integer& /*Cancel*/) {
  MediaControl = nullptr;
  MediaPosition = nullptr;
  AudioControl = nullptr;
  // Cancel is never set, so a close request always unloads and ends the run time.
  forms::Unload(*this);
  forms::End();
}

void Video::Form_Load() {
  AppFolder = forms::AppPath();
  // Adds the backslash that sndPlaySoundA reads as a separator: an AppPath of /opt/tv gives
  // /opt/tv\blip.wav; an empty one gives a lone backslash.
  if (AppFolder.empty() || AppFolder.back() != u'\\') AppFolder += u'\\';
  FirstTune = AppFolder + u"HI_Lili_Hi_Lo.Mid";
  SecondTune = AppFolder + u"Krumpelvaxen_Hambo.mid";
  ClosingDone = False;
  BlipFile = AppFolder + u"blip.wav";
  BlipFlags = 0;
  FallingX = 0;
  RisingX = 100;
  // Shown before Main so the window is on screen through the 20-second wait.
  Show();
  Main();
}

// --- Door closing -----------------------------------------------------------------------------

void Video::CloseDoors() {
  Vänster.Left = -200;
  Höger.Left = 201;
  Stäng.Enabled = True;
}

// --- Door opening -----------------------------------------------------------------------------

void Video::OpenDoors() { Öppna.Enabled = True; }

void Video::Stäng_Timer() {
  Vänster.Move(static_cast<forms::Single>(RisingX), Vänster.Top);
  Höger.Move(static_cast<forms::Single>(FallingX), Höger.Top);
  FallingX = forms::subLong(FallingX, 1);
  RisingX = forms::addLong(RisingX, 1);
  // With RisingX from -100, the hundredth tick draws the doors at -1 and 101, RisingX reaches 0,
  // and they snap shut at 0 and 100.
  if (RisingX < 0) return;
  Vänster.Move(0, 0);
  Höger.Move(100, 0);
  Stäng.Enabled = False;
  ClosingDone = True;
}

void Video::Öppna_Timer() {
  Vänster.Move(static_cast<forms::Single>(FallingX), Vänster.Top);
  Höger.Move(static_cast<forms::Single>(RisingX), Höger.Top);
  FallingX = forms::subLong(FallingX, 1);
  RisingX = forms::addLong(RisingX, 1);
  // From FallingX 0, the hundredth tick draws the doors at -99 and 199 and FallingX reaches -100,
  // ending the slide.
  if (FallingX > -100) return;
  Öppna.Enabled = False;
  Vänster.Visible = False;
  Höger.Visible = False;
  // This pause runs inside the last Öppna tick, so the tune switch and the frames come only after
  // it.
  Double Pause = 25.0;
  Sleep(Pause);
  StopPlay();
  CurrentTune = SecondTune;
  StartPlay();
  Art.Enabled = True;
}

}  // namespace presentation
