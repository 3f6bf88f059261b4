#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace vrex {

/// Short strings hold 8-bit characters: each byte is one character, as typed.
QString textOf(std::string_view bytes);
std::string bytesOf(const QString& text);

} // namespace vrex
