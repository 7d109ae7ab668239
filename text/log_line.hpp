#pragma once
// The program's diagnostic lines on standard error: one line each, for a failure a user would
// otherwise have to guess at. They carry the program's own texts and the engine's words, never
// a key or a page's content.
#include <string>
#include <string_view>

namespace quinlet::text {

// "quinlet-player: " and `text` as one line: line breaks become spaces, the query and fragment
// of every URL in it are left out (they may carry what the page put there), and a long text is
// cut short.
std::string log_line_text(std::string_view text);
// Writes log_line_text(text) to standard error in one write.
void write_log_line(std::string_view text);

}  // namespace quinlet::text
