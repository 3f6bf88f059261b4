#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;

namespace vrex {

/// The window in which the user chooses the dynamic DNS service: the services the updater
/// knows, or an own dyndns2 update URL, and the account fields. OK has the updater write the
/// choice into vrex.conf ("vrex.exe --set"); Cancel changes nothing.
class ServiceChooser : public QDialog {
    Q_OBJECT
public:
    /// updater: the path of vrex.exe, which lists the services and writes the choice.
    explicit ServiceChooser(std::string updater, QWidget* parent = nullptr);

    /// Has the updater write what is chosen; false, with the reason shown in the window, when
    /// that failed or nothing is chosen.
    bool apply();

private:
    void chosen();

    std::string m_updater;
    QListWidget* m_services = nullptr;
    QLabel* m_hint = nullptr;
    QLineEdit* m_url = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_error = nullptr;
};

} // namespace vrex
