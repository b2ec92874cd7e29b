// File names as the program writes them, turned into paths of this file system.
//
// The program builds its file names with `\` between folder and file, as the platform it comes
// from does; here `/` separates, and `\` is an ordinary character that a folder's or file's
// name may hold. So each `\` of a name is read in whichever way names something that exists:
//   - the whole name as written, every `\` part of a name, is tried first;
//   - otherwise the choices are searched from left to right, each `\` taken as part of a name,
//     then as the end of a name that also separates (a folder whose own name ends in `\`, to
//     which no further separator was added), then as a separator; a choice is followed only
//     while the folder it leads to exists.
// The search is bounded: only the last `kMaxBackslashChoices` backslashes are choices (earlier
// ones stay part of their names) and it looks at the file system at most `kMaxProbes` times,
// so a hostile name costs little. When nothing is found, every `\` is taken as a separator.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace host {

inline constexpr int kMaxBackslashChoices = 16;
inline constexpr int kMaxProbes = 64;

/// What a path names.
enum class PathKind { Missing, Folder, Other };
/// Looks a path up (the real one asks the file system, following symbolic links).
using PathProbe = std::function<PathKind(const std::string& path)>;

/// The path to open for `name` (bytes, as the file system takes them).
std::string resolveFileName(std::string_view name);
/// The same with another look-up, for tests.
std::string resolveFileName(std::string_view name, const PathProbe& probe);

}  // namespace host
