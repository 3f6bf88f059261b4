#include "GuiSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

namespace vrex::test {

namespace {

/// How many BoxWatchers expect boxes now.
int watching = 0;

} // namespace

BoxWatcher::BoxWatcher(QStringList answers) : m_answers(std::move(answers))
{
    qApp->installEventFilter(this);
    ++watching;
}

BoxWatcher::~BoxWatcher()
{
    qApp->removeEventFilter(this);
    --watching;
}

bool UnexpectedBoxes::eventFilter(QObject* watched, QEvent* event)
{
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (box == nullptr || event->type() != QEvent::Show || watching > 0) {
        return false;
    }
    ADD_FAILURE() << "an unexpected message box \"" << box->windowTitle().toStdString()
                  << "\": " << box->text().toStdString();
    QMetaObject::invokeMethod(
        box, [box] { box->reject(); }, Qt::QueuedConnection);
    return false;
}

bool BoxWatcher::eventFilter(QObject* watched, QEvent* event)
{
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (box == nullptr || event->type() != QEvent::Show) {
        return false;
    }
    SeenBox seen{box->objectName(), box->windowTitle(), box->text(), box->icon(), {}, {}};
    for (QAbstractButton* button : box->buttons()) {
        seen.buttons << button->text();
    }
    boxes.push_back(seen);
    const QString answer =
        m_answers.isEmpty() ? QString()
                            : m_answers.at(std::min<qsizetype>(
                                  static_cast<qsizetype>(boxes.size()) - 1, m_answers.size() - 1));
    QMetaObject::invokeMethod(
        box,
        [this, box, answer, seen, index = boxes.size() - 1] {
            boxes[index].size = box->size();
            if (whileOpen) {
                whileOpen(seen);
            }
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == answer || answer.isEmpty()) {
                    button->click();
                    return;
                }
            }
            box->reject();
        },
        Qt::QueuedConnection);
    return false;
}

bool processEventsUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

} // namespace vrex::test
