#include "platform/NonVisual.h"

#include "core/HostAddress.h"
#include "platform/Form.h"
#include "platform/Graphics.h"

namespace vrex {

// TTimer

TTimer::TTimer(TComponent* parent) : QObject(ownerOf(parent))
{
    m_timer.setParent(this);
    m_timer.setInterval(100);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { dispatch(m_onTimer, this); });
}

void TTimer::applyProperty(std::string_view name, std::string_view value)
{
    if (sameName(name, "Interval")) {
        m_timer.setInterval(propertyInt(value));
    } else if (sameName(name, "Enabled")) {
        propertyBool(value) ? start() : stop();
    } else {
        TComponent::applyProperty(name, value);
    }
}

void TTimer::bindEvent(std::string_view event, NotifyEvent handler)
{
    if (!sameName(event, "OnTimer")) {
        TComponent::bindEvent(event, std::move(handler));
        return;
    }
    m_onTimer = std::move(handler);
}

void TTimer::start()
{
    if (!m_timer.isActive()) {
        m_timer.start();
    }
}

void TTimer::stop()
{
    if (m_timer.isActive()) {
        m_timer.stop();
    }
}

// TTCP

TTCP::TTCP(TComponent* parent)
    : QObject(ownerOf(parent)), m_source(std::make_unique<SystemAddressSource>())
{
}

TTCP::~TTCP() = default;

std::uint32_t TTCP::hostId()
{
    return m_source->hostId();
}

void TTCP::setAddressSource(std::unique_ptr<AddressSource> source)
{
    m_source = std::move(source);
}

} // namespace vrex
