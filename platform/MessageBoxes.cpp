#include "platform/MessageBoxes.h"

#include "core/Launcher.h"
#include "platform/Graphics.h"
#include "platform/Text.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace vrex {

void ErrorBox(std::string_view message)
{
    QApplication::beep();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), textOf(message),
                    QMessageBox::NoButton);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.addButton(QStringLiteral("&Ok"), QMessageBox::AcceptRole);
    // A window manager's title bar needs room for the caption beside its window menu and title
    // buttons, else "Error" shows as "...". A message box sizes itself to its text, so the width
    // is given by an empty item across its layout.
    QFont title = QApplication::font();
    title.setBold(true);
    const int width = QFontMetrics(title).horizontalAdvance(box.windowTitle()) + 160;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
}

void InfoBox(std::string_view message)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("VREX Frontend"),
                    QString::fromUtf8(message.data(), static_cast<int>(message.size())),
                    QMessageBox::NoButton);
    box.setObjectName(QStringLiteral("InfoBox"));
    box.addButton(QStringLiteral("&Ok"), QMessageBox::AcceptRole);
    box.exec();
}

void startCheck()
{
    if (isStartFailure(ExecError)) {
        ErrorBox("Error!!!");
    }
}

} // namespace vrex
