// The multimedia library's sound routine, registered for declared calls:
// `sndPlaySoundA(path, flags)` under "winmm.dll".
#pragma once

#include <cstdint>

#include "host/codec.h"

namespace host {
class Host;
}

namespace sound {

/// Flags of sndPlaySoundA.
inline constexpr std::int32_t SND_SYNC = 0x0000;       ///< Returns once the sound has played.
inline constexpr std::int32_t SND_ASYNC = 0x0001;      ///< Returns at once; the sound plays on.
inline constexpr std::int32_t SND_NODEFAULT = 0x0002;  ///< No default sound when the file fails.

/// Registers sndPlaySoundA, playing through `host` (which must outlive the registration).
void registerWinmm(host::Host& host);
void unregisterWinmm();

/// Plays a WAV file (`\` counts as a path separator). A file that is missing, not a file,
/// larger than 8 MB or not a playable WAV plays the default sound instead, unless
/// SND_NODEFAULT is given. A null path stops the sound playing asynchronously. Returns 1 when
/// something played (or was stopped), else 0. Other flags are ignored.
std::int32_t sndPlaySoundA(const char* path, std::int32_t flags);

/// The built-in default sound: a short soft chime.
const host::Pcm& defaultSound();

}  // namespace sound
