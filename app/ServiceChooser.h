#pragma once

#include <QDialog>
#include <functional>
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
    /// The host name that the main window registers, and how a new one is applied (as the
    /// settings dialog's OK applies it); without applyHost the chooser asks for none.
    struct Host {
        std::string name; ///< 8-bit text, as the settings record holds it
        std::function<void(const std::string&)> apply;
    };

    /// updater: the path of vrex.exe, which lists the services and writes the choice. The
    /// chooser opens beside beside, never over it.
    explicit ServiceChooser(std::string updater, Host host = {}, QWidget* beside = nullptr);

    /// Has the updater write what is chosen; false, with the reason shown in the window, when
    /// that failed or nothing is chosen.
    bool apply();

private:
    void chosen();
    void filter(const QString& words);
    void placeBeside(const QWidget* window);

    std::string m_updater;
    QListWidget* m_services = nullptr;
    QLabel* m_hint = nullptr;
    Host m_host;
    QLineEdit* m_hostName = nullptr;
    QLineEdit* m_filter = nullptr;
    QLineEdit* m_url = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_error = nullptr;
};

} // namespace vrex
