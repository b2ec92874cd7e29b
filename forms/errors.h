// Run-time errors and the end of the program.
#pragma once

#include <stdexcept>
#include <string>

namespace forms {

/// Error numbers as the forms run time numbers them.
namespace err {
inline constexpr int InvalidProcedureCall = 5;
inline constexpr int Overflow = 6;
inline constexpr int OutOfMemory = 7;
inline constexpr int SubscriptOutOfRange = 9;
inline constexpr int DivisionByZero = 11;
inline constexpr int TypeMismatch = 13;
inline constexpr int BadDllCallingConvention = 49;
inline constexpr int DllLoadFailed = 48;
inline constexpr int FileNotFound = 53;
inline constexpr int ObjectNotSet = 91;
inline constexpr int ObjectDoesNotSupportMember = 438;
inline constexpr int CannotCreateObject = 429;
inline constexpr int EntryPointNotFound = 453;
inline constexpr int ControlArrayElementMissing = 340;
inline constexpr int InvalidPicture = 481;
inline constexpr int InvalidPropertyValue = 380;
inline constexpr int AutomationError = 440;
}  // namespace err

/// A failing run-time operation. Uncaught, it ends the program through the error path:
/// "Run-time error 'N':" and the text, in a message box and on standard error, exit status 1.
class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(int number, const std::string& description);
  explicit RuntimeError(int number);  ///< With the run time's standard text for `number`.
  int number() const noexcept { return number_; }
  const std::string& description() const noexcept { return description_; }

 private:
  int number_;
  std::string description_;
};

/// The standard text of a run-time error number.
std::string errorText(int number);

[[noreturn]] void raise(int number);
[[noreturn]] void raise(int number, const std::string& description);

/// Thrown by End(); only the program's entry point catches it, so no handler below resumes.
/// Deliberately not derived from std::exception.
struct ProgramEnd {
  int exitStatus = 0;
};

/// Ends the program at once: unwinds every handler and pump, then the entry point closes the
/// audio and the window and exits with status 0. Never returns.
[[noreturn]] void End();

}  // namespace forms
