/*
 * Gives each run-time error number its standard text and builds the RuntimeError that carries
 * both. raise throws one, either with that text or with a text the caller gives. End throws
 * ProgramEnd with status 0.
 */
#include "forms/errors.h"

namespace forms {

std::string errorText(int number) {
  switch (number) {
    case err::InvalidProcedureCall: return "Invalid procedure call or argument";
    case err::Overflow: return "Overflow";
    case err::OutOfMemory: return "Out of memory";
    case err::SubscriptOutOfRange: return "Subscript out of range";
    case err::DivisionByZero: return "Division by zero";
    case err::TypeMismatch: return "Type mismatch";
    case err::ControlArrayElementMissing: return "Control array element doesn't exist";
    case err::InvalidPicture: return "Invalid picture";
    case err::InvalidPropertyValue: return "Invalid property value";
    case err::DllLoadFailed: return "Error in loading DLL";
    case err::BadDllCallingConvention: return "Bad DLL calling convention";
    case err::FileNotFound: return "File not found";
    case err::ObjectNotSet: return "Object variable or With block variable not set";
    case err::CannotCreateObject: return "ActiveX component can't create object";
    case err::ObjectDoesNotSupportMember: return "Object doesn't support this property or method";
    case err::EntryPointNotFound: return "Can't find DLL entry point";
    case err::AutomationError: return "Automation error";
    // Any number not listed, including numbers a program raises itself, gets this generic text.
    default: return "Application-defined or object-defined error";
  }
}

// what() carries the full message and description() keeps the bare text, so a handler can show
// either; 11 with its standard text gives "Run-time error '11': Division by zero".
RuntimeError::RuntimeError(int number, const std::string& description)
    : std::runtime_error("Run-time error '" + std::to_string(number) + "': " + description),
      number_(number),
      description_(description) {}

// Delegating means a bare number always gets the text errorText gives for it.
RuntimeError::RuntimeError(int number) : RuntimeError(number, errorText(number)) {}

void raise(int number) { throw RuntimeError(number); }
void raise(int number, const std::string& description) { throw RuntimeError(number, description); }

// ProgramEnd is not a RuntimeError, so handlers that catch run-time errors let it pass.
void End() { throw ProgramEnd{0}; }

}  // namespace forms
