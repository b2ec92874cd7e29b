// The media filter graph: plays a MIDI file through the host's mixer.
//
// One `FilgraphManager` object answers IMediaControl, IMediaPosition and IBasicAudio (and
// IUnknown) with one reference count. Its methods never throw; failures are negative results.
#pragma once

#include "forms/com.h"
#include "forms/types.h"

namespace host {
class Mixer;
}

namespace media {

using forms::HRESULT;

inline constexpr forms::Guid CLSID_FilgraphManager =
    forms::Guid::parse("E436EBB3-524F-11CE-9F53-0020AF0BA770");

inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = static_cast<HRESULT>(0x8004022Fu);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = static_cast<HRESULT>(0x80040265u);
inline constexpr HRESULT HRESULT_FILE_NOT_FOUND = static_cast<HRESULT>(0x80070002u);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);

class IMediaControl : public forms::IUnknown {
 public:
  static constexpr forms::Guid iid = forms::Guid::parse("56A868B1-0AD4-11CE-B03A-0020AF0BA770");
  /// Starts (or resumes) playing and returns at once. S_OK on a graph that holds nothing.
  virtual HRESULT Run() = 0;
  /// Silences the graph; the position stays where it is.
  virtual HRESULT Stop() = 0;
  /// Builds the graph for a MIDI file. `\` counts as a path separator. On failure the graph
  /// holds nothing.
  virtual HRESULT RenderFile(const forms::String& path) = 0;

 protected:
  ~IMediaControl() = default;
};

class IMediaPosition : public forms::IUnknown {
 public:
  static constexpr forms::Guid iid = forms::Guid::parse("56A868B2-0AD4-11CE-B03A-0020AF0BA770");
  /// Seconds to the tune's end; 0 for a graph that holds nothing.
  virtual HRESULT get_Duration(double* seconds) = 0;
  /// Seconds played: below the duration while playing, equal to it once played through.
  virtual HRESULT get_CurrentPosition(double* seconds) = 0;

 protected:
  ~IMediaPosition() = default;
};

class IBasicAudio : public forms::IUnknown {
 public:
  static constexpr forms::Guid iid = forms::Guid::parse("56A868B3-0AD4-11CE-B03A-0020AF0BA770");

 protected:
  ~IBasicAudio() = default;
};

/// Registers the FilgraphManager class, whose graphs play through `mixer` (which must outlive
/// them), and starts loading the General MIDI SoundFont on a background thread. Calling it
/// again replaces the mixer for graphs created from then on.
void registerFilterGraph(host::Mixer& mixer);

/// Unregisters the class and, once no graph is left, frees the synthesizers.
void unregisterFilterGraph();

}  // namespace media
