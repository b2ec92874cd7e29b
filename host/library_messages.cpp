/*
 * Reads TIRVALUNE_DEBUG once and answers whether library messages may reach standard error.
 */
#include "host/library_messages.h"

#include <cstdlib>
#include <string_view>

namespace host {

bool libraryMessagesWanted() {
  static const bool wanted = [] {
    const char* debug = std::getenv("TIRVALUNE_DEBUG");
    // Only exactly "1" counts; unset, empty or "10" give false.
    return debug && std::string_view(debug) == "1";
  }();
  return wanted;
}

}  // namespace host
