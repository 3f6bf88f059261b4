#include "platform/Text.h"

namespace vrex {

QString textOf(std::string_view bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string bytesOf(const QString& text)
{
    return text.toLatin1().toStdString();
}

} // namespace vrex
