#include "platform/Menus.h"

#include "platform/Form.h"
#include "platform/Text.h"

namespace vrex {

// TMainMenu

TMainMenu::TMainMenu(TComponent* parent) : QMenuBar(nullptr)
{
    auto* form = dynamic_cast<TForm*>(parent);
    if (form == nullptr) {
        throw EComponentError("a main menu belongs to a window");
    }
    form->setMenuBar(this);
    setNativeMenuBar(false);
}

// TMenuItem

TMenuItem::TMenuItem(TComponent* parent) : QAction(ownerOf(parent))
{
    auto* menu = dynamic_cast<TMainMenu*>(parent);
    if (menu == nullptr) {
        throw EComponentError("a menu item belongs to a main menu");
    }
    menu->addAction(this);
    connect(this, &QAction::triggered, this, [this] { dispatch(m_onClick, this); });
}

void TMenuItem::applyText(std::string_view text)
{
    // The entries have no mnemonics: an ampersand is shown as it is.
    setText(textOf(text).replace(QLatin1Char('&'), QLatin1String("&&")));
}

void TMenuItem::bindEvent(std::string_view event, NotifyEvent handler)
{
    if (!sameName(event, "OnClick")) {
        TComponent::bindEvent(event, std::move(handler));
        return;
    }
    m_onClick = std::move(handler);
}

} // namespace vrex
