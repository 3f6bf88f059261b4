#pragma once

#include "platform/Component.h"

#include <QAction>
#include <QMenuBar>

namespace vrex {

/// The menu bar of a window; its items are defined inside it.
class TMainMenu : public QMenuBar, public TControl {
    Q_OBJECT

public:
    static constexpr std::string_view ClassName = "TMainMenu";
    explicit TMainMenu(TComponent* parent);
    QWidget* widget() override { return this; }
};

/// An entry of a menu bar that acts at once when chosen: it opens no pull-down.
class TMenuItem : public QAction, public TComponent {
    Q_OBJECT

public:
    static constexpr std::string_view ClassName = "TMenuItem";
    explicit TMenuItem(TComponent* parent);

    QObject* object() override { return this; }
    void applyText(std::string_view text) override;
    void bindEvent(std::string_view event, NotifyEvent handler) override;

private:
    NotifyEvent m_onClick;
};

} // namespace vrex
