#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vrex::updater {

/// The longest message the updater shows or logs, in bytes.
inline constexpr std::size_t LongestShownText = 400;

/// text as it may be shown on the desktop, written to the system log or to a terminal: valid
/// UTF-8 (a byte that is not is shown as U+FFFD), without control characters (shown as blanks)
/// or the characters that reorder text (bidi controls, removed), and at most most bytes, cut at
/// a character's end with "...". A service's words can then neither make the notification bus
/// refuse the message nor disguise it.
std::string shownText(std::string_view text, std::size_t most = LongestShownText);

/// text without the ASCII whitespace around it.
std::string_view trimmed(std::string_view text);

} // namespace vrex::updater
