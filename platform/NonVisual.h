#pragma once

#include "platform/Component.h"

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>

namespace vrex {

class AddressSource;

/// A periodic timer. Starting a running timer changes nothing, so its rhythm goes on.
class TTimer : public QObject, public TComponent {
    Q_OBJECT

public:
    static constexpr std::string_view ClassName = "TTimer";
    explicit TTimer(TComponent* parent);

    QObject* object() override { return this; }
    void applyProperty(std::string_view name, std::string_view value) override;
    void bindEvent(std::string_view event, NotifyEvent handler) override;

    /// Starts the timer if it is not running; the first tick comes one interval later.
    void start();
    /// Stops the timer if it is running.
    void stop();
    bool running() const { return m_timer.isActive(); }
    int interval() const { return m_timer.interval(); }

private:
    QTimer m_timer;
    NotifyEvent m_onTimer;
};

/// The TCP/IP component: the source of the machine's local IPv4 address.
class TTCP : public QObject, public TComponent {
    Q_OBJECT

public:
    static constexpr std::string_view ClassName = "TTCP";
    explicit TTCP(TComponent* parent);
    ~TTCP() override;

    QObject* object() override { return this; }
    /// The local IPv4 address as a 32-bit number, asked afresh at every call.
    std::uint32_t hostId();
    /// Replaces where the address comes from.
    void setAddressSource(std::unique_ptr<AddressSource> source);

private:
    std::unique_ptr<AddressSource> m_source;
};

} // namespace vrex
