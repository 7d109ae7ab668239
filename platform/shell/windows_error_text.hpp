#pragma once
// The text of a failing WebView2 or COM call in the Windows shell, kept as a pure computation
// beside the shell it belongs to (as the Windows credential limits are kept in platform/credentials):
// the platform side only supplies the error object's descriptions and the system messages.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quinlet::platform::shell {

// A Win32 error code as an HRESULT: a positive code becomes 0x8007xxxx with its low 16 bits;
// zero and negative values stay as they are.
std::uint32_t hresult_from_win32(std::int32_t code);

// What the failing call left as the thread's error object, when it left one.
struct ComErrorInfo {
    std::string description;
    // Set when the object offers a restricted description.
    std::optional<std::string> restricted_description;
};

// The system's message for a code; `from_ntdll` asks for ntdll's message table.
using SystemMessageLookup = std::function<std::string(std::uint32_t code, bool from_ntdll)>;

// "message (0xXXXXXXXX)", or the code alone when there is no message. The message comes from
// the error object when there is one (its restricted description when not empty), else from
// the system's table (codes with bit 0x10000000 are looked up in ntdll without that bit).
// Trailing white space of the message is removed.
std::string windows_error_text(std::uint32_t hresult, const std::optional<ComErrorInfo>& info,
                               const SystemMessageLookup& lookup);

}  // namespace quinlet::platform::shell
