#pragma once
// The secrets that tell whose script message is whose: the one the top document's IPC object
// carries (frames never get it) and each committed document's token.
#include <string>
#include <string_view>

namespace quinlet::platform::gtk {

// 32 bytes from the system's random source, in lower-case hex. Ends the program when there is
// no such source.
std::string random_secret();

// Compares in time that does not depend on where the texts differ.
bool equal_secret(std::string_view a, std::string_view b);

}  // namespace quinlet::platform::gtk
