/*
 * Turns a failing HRESULT into display text. The message comes from the COM error object when one
 * is given, else from the caller's system-message lookup. The code is always appended in
 * fixed-width hexadecimal. The lookup callback is the only platform dependency, so the computation
 * itself is pure.
 */
#include "platform/shell/windows_error_text.hpp"

#include <string_view>

namespace quinlet::platform::shell {

std::uint32_t hresult_from_win32(std::int32_t code) {
    // A positive code keeps only its low 16 bits under the 0x8007 prefix, e.g. 5 gives 0x80070005.
    if (code <= 0) return static_cast<std::uint32_t>(code);
    return 0x80070000u | (static_cast<std::uint32_t>(code) & 0xFFFFu);
}

namespace {

constexpr std::uint32_t nt_facility_bit = 0x10000000u;

std::string hex_code(std::uint32_t code) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "0x";
    // Always eight digits, most significant first: 5 gives "0x00000005".
    for (int shift = 28; shift >= 0; shift -= 4) out += digits[(code >> shift) & 0xFu];
    return out;
}

std::string without_trailing_space(std::string text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const auto end = text.find_last_not_of(space);
    // An all-whitespace message trims to empty, which later yields the bare code.
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

}  // namespace

std::string windows_error_text(std::uint32_t hresult, const std::optional<ComErrorInfo>& info,
                               const SystemMessageLookup& lookup) {
    std::string message;
    if (info) {
        // When an error object is given, the lookup is never consulted, even if both descriptions
        // are empty; the text is then the code alone.
        message = info->restricted_description && !info->restricted_description->empty() ? *info->restricted_description
                                                                                         : info->description;
    } else if (lookup) {
        // For example, 0x10000005 is looked up as 0x00000005 with from_ntdll set.
        message = (hresult & nt_facility_bit) ? lookup(hresult & ~nt_facility_bit, true) : lookup(hresult, false);
    }
    message = without_trailing_space(std::move(message));
    if (message.empty()) return hex_code(hresult);
    return message + " (" + hex_code(hresult) + ")";
}

}  // namespace quinlet::platform::shell
