#include "platform/Component.h"

#include <QObject>
#include <QWidget>
#include <charconv>
#include <strings.h>

namespace vrex {

std::string TComponent::componentName()
{
    return object()->objectName().toStdString();
}

void TComponent::applyProperty(std::string_view name, std::string_view)
{
    unknown("property", name);
}

void TComponent::applyText(std::string_view)
{
    unknown("property", "Text");
}

void TComponent::bindEvent(std::string_view event, NotifyEvent)
{
    unknown("event", event);
}

void TComponent::unknown(std::string_view what, std::string_view name)
{
    throw EComponentError(std::string(componentName()) + ": " + std::string(what) + " " +
                          std::string(name) + " does not exist");
}

QObject* TControl::object()
{
    return widget();
}

void TControl::applyProperty(std::string_view name, std::string_view value)
{
    if (!sameName(name, "AccessibleName")) {
        TComponent::applyProperty(name, value);
    }
    widget()->setAccessibleName(
        QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool propertyBool(std::string_view value)
{
    if (sameName(value, "True")) {
        return true;
    }
    if (sameName(value, "False")) {
        return false;
    }
    throw EComponentError("'" + std::string(value) + "' is not a valid boolean value");
}

int propertyInt(std::string_view value)
{
    int result = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), result);
    if (ec != std::errc() || end != value.data() + value.size()) {
        throw EComponentError("'" + std::string(value) + "' is not a valid integer value");
    }
    return result;
}

QObject* ownerOf(TComponent* parent)
{
    if (parent == nullptr) {
        throw EComponentError("a component needs an owner");
    }
    return parent->object();
}

} // namespace vrex
