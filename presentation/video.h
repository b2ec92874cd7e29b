// The window `Video`: the program's only window and its start-up object.
//
// It plays the show: closed doors over the title card while the first tune plays, the doors
// sliding open, the second tune looping under the frame animation, and the exit button that
// closes the doors, waits for the tune's end and ends the program.
#pragma once

#include "forms/application.h"
#include "forms/com.h"
#include "forms/controls.h"
#include "forms/types.h"
#include "media/quartz.h"

namespace presentation {

using forms::Boolean;
using forms::Double;
using forms::Integer;
using forms::Long;
using forms::String;

class Video : public forms::Form {
 public:
  static constexpr int kWidth = 277;
  static constexpr int kHeight = 220;

  /// Creates the window hidden, with every control and picture of its definition.
  Video();

  // --- public operations ---------------------------------------------------------------------
  void StopPlay();
  void Sleep(const Double& Seconds);
  void StartPlay();
  void Main();

  // --- controls, in the order of the definition ----------------------------------------------
  forms::Timer playTimer;
  forms::PictureBox Pictavor;
  forms::Timer Art;
  forms::Timer Stäng;
  forms::Timer Öppna;
  forms::PictureBox Arena;
  forms::PictureBox Vänster;
  forms::PictureBox Höger;
  forms::Label Videotext;
  forms::Image Button;
  forms::ControlArray<forms::Image> Store;

  // --- window state ----------------------------------------------------------------------------
  String AppFolder;
  String FirstTune;
  String SecondTune;
  String CurrentTune;
  String BlipFile;
  Long BlipFlags = 0;
  Boolean ClosingDone = forms::False;
  Long FallingX = 0;
  Long RisingX = 0;
  Boolean Playing = forms::False;
  forms::ComPtr<media::IMediaControl> MediaControl;
  forms::ComPtr<media::IMediaPosition> MediaPosition;
  forms::ComPtr<media::IBasicAudio> AudioControl;
  Integer FrameIndex = 0;

 private:
  void PlayBlip();
  void PressButton(forms::Object& Control);
  void Art_Timer();
  void Button_Click();
  void playTimer_Timer();
  void Form_Unload(Integer& Cancel);
  void Form_Load();
  void CloseDoors();
  void OpenDoors();
  void Stäng_Timer();
  void Öppna_Timer();
};

}  // namespace presentation
