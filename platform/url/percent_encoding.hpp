#pragma once

// Percent-encoding of the WHATWG URL Standard, applied byte by byte to UTF-8 text.

#include <string>
#include <string_view>

namespace quinlet::platform::url_detail {

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(unsigned char byte, EncodeSet set);
void percent_encode_append(std::string& out, unsigned char byte, EncodeSet set);
void percent_encode_append(std::string& out, std::string_view text, EncodeSet set);
std::string percent_decode(std::string_view text);

}  // namespace quinlet::platform::url_detail
