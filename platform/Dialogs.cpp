#include "Dialogs.h"

#include "Graphics.h"
#include "Launcher.h"

#include <QApplication>
#include <QMessageBox>

namespace vrex {

void ErrorBox(std::string_view message)
{
    QApplication::beep();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), textOf(message),
                    QMessageBox::NoButton);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.addButton(QStringLiteral("&Ok"), QMessageBox::AcceptRole);
    box.exec();
}

void StartCheck()
{
    if (isStartFailure(ExecError)) {
        ErrorBox("Error!!!");
    }
}

} // namespace vrex
