#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <ostream>
#include <vector>

/// Lets the test framework print Qt's texts in its messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace vrex::test {

/// A modal box as the user saw it.
struct SeenBox {
    QString objectName;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QSize size; ///< as it was laid out on the screen
};

/// Watches for modal message boxes and answers each by pressing a button, the way a user would:
/// the answer is given from inside the box's own event loop once it is shown. Boxes are answered
/// with the given button texts in turn, then with the last one.
class BoxWatcher : public QObject {
public:
    explicit BoxWatcher(QStringList answers = {QStringLiteral("&Ok")});
    ~BoxWatcher() override;

    std::vector<SeenBox> boxes;
    /// Runs while a box is open, before it is answered (to deliver events into its loop).
    std::function<void(const SeenBox&)> whileOpen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QStringList m_answers;
};

/// Fails the running test at once when a message box comes up that no BoxWatcher expects, and
/// closes the box, so that the test ends instead of waiting for an answer until the suite's
/// time limit. Installed for the whole test program.
class UnexpectedBoxes : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

/// Processes events until pred holds or the timeout passes; for waits on the window system.
bool processEventsUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

} // namespace vrex::test
