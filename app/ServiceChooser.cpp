#include "app/ServiceChooser.h"

#include "core/Process.h"
#include "core/UpdaterStatus.h"
#include "platform/Text.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace vrex {

namespace {

/// The updater answers at once; a limit keeps a broken one from freezing the window.
constexpr auto UpdaterLimit = std::chrono::milliseconds(4500);

/// The list entry that stands for an own update URL.
constexpr int OwnUrlRole = Qt::UserRole + 1;

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

ServiceChooser::ServiceChooser(std::string updater, Host host, QWidget* beside)
    : QDialog(nullptr), m_updater(std::move(updater)), m_host(std::move(host))
{
    setObjectName("F_ChooseService");
    setWindowTitle("Choose service");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel("Choose the dynamic DNS service of your host name. Leave the account "
                             "fields empty to keep what vrex.conf holds.");
    intro->setWordWrap(true);
    layout->addWidget(intro);

    if (m_host.apply) {
        auto* hostRow = new QFormLayout;
        m_hostName = new QLineEdit(textOf(m_host.name));
        m_hostName->setObjectName("E_Host");
        m_hostName->setMaxLength(50); // as the settings record holds it
        m_hostName->setPlaceholderText("home.example.org");
        hostRow->addRow("Host name:", m_hostName);
        layout->addLayout(hostRow);
    }
    m_filter = new QLineEdit;
    m_filter->setObjectName("E_Filter");
    m_filter->setPlaceholderText("Type to find your service");
    m_filter->setClearButtonEnabled(true);
    layout->addWidget(m_filter);
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& w) { filter(w); });

    m_services = new QListWidget;
    m_services->setObjectName("L_Services");
    m_services->setWordWrap(true);
    m_services->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_services->setTextElideMode(Qt::ElideRight);
    const auto listed =
        runAndCapture(m_updater, {"vrex.exe", "--providers", "--tsv"}, "", UpdaterLimit);
    for (const ServiceChoice& s : parseServiceList(listed ? listed->output : std::string())) {
        // The families in plain words; how a service's requests carry them is the updater's.
        const std::string families =
            s.families.find("IPv6") != std::string::npos ? "IPv4 and IPv6" : "IPv4 only";
        auto* item = new QListWidgetItem(text(s.title + " \u2014 " + families));
        item->setData(Qt::UserRole, text(s.name));
        item->setToolTip(text("user: " + s.user + "\npassword: " + s.password));
        m_services->addItem(item);
    }
    auto* own = new QListWidgetItem("Another dyndns2 service: its update URL");
    own->setData(OwnUrlRole, true);
    m_services->addItem(own);
    layout->addWidget(m_services, 1);

    m_hint = new QLabel;
    m_hint->setObjectName("L_Hint");
    m_hint->setWordWrap(true);
    layout->addWidget(m_hint);

    auto* fields = new QFormLayout;
    m_url = new QLineEdit;
    m_url->setObjectName("E_Url");
    m_url->setPlaceholderText("https://members.example.org/nic/update");
    m_user = new QLineEdit;
    m_user->setObjectName("E_User");
    m_password = new QLineEdit;
    m_password->setObjectName("E_Password");
    m_password->setEchoMode(QLineEdit::Password);
    fields->addRow("Update URL:", m_url);
    fields->addRow("User:", m_user);
    fields->addRow("Password:", m_password);
    layout->addLayout(fields);

    m_error = new QLabel;
    m_error->setObjectName("L_Error");
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_error);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("B_OK");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("B_Cancel");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (apply()) {
            accept();
        }
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_services, &QListWidget::currentRowChanged, this, [this] { chosen(); });
    if (!listed || listed->exitCode != 0) {
        m_error->setText("The updater could not list its services.");
        m_error->show();
    }
    chosen();
    resize(480, 520);
    placeBeside(beside);
}

void ServiceChooser::filter(const QString& words)
{
    for (int row = 0; row < m_services->count(); ++row) {
        QListWidgetItem* item = m_services->item(row);
        const bool own = item->data(OwnUrlRole).toBool();
        item->setHidden(
            !own && !words.trimmed().isEmpty() &&
            !item->text().contains(words.trimmed(), Qt::CaseInsensitive) &&
            !item->data(Qt::UserRole).toString().contains(words.trimmed(), Qt::CaseInsensitive));
    }
}

void ServiceChooser::placeBeside(const QWidget* window)
{
    if (window == nullptr || window->screen() == nullptr) {
        return;
    }
    // To the right of the window, else to its left, else below it: never over it.
    const QRect screen = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    const QSize size = frameGeometry().size().expandedTo(this->size());
    const int gap = 8;
    QPoint at(frame.right() + gap, frame.top());
    if (at.x() + size.width() > screen.right()) {
        at.setX(frame.left() - gap - size.width());
    }
    if (at.x() < screen.left()) {
        at = QPoint(frame.left(), frame.bottom() + gap);
    }
    at.setY(std::max(screen.top(), std::min(at.y(), screen.bottom() - size.height())));
    move(at);
}

void ServiceChooser::chosen()
{
    const QListWidgetItem* item = m_services->currentItem();
    const bool ownUrl = item != nullptr && item->data(OwnUrlRole).toBool();
    m_url->setEnabled(ownUrl);
    if (item == nullptr) {
        m_hint->setText("");
    } else if (ownUrl) {
        m_hint->setText("The service's full dyndns2 update URL, and your account there.");
    } else {
        m_hint->setText(item->toolTip());
    }
}

bool ServiceChooser::apply()
{
    const QListWidgetItem* item = m_services->currentItem();
    const auto fail = [this](const QString& why) {
        m_error->setText(why);
        m_error->show();
        return false;
    };
    if (item == nullptr) {
        return fail("Choose a service first.");
    }
    const bool ownUrl = item->data(OwnUrlRole).toBool();
    const std::string url = m_url->text().trimmed().toStdString();
    if (ownUrl && url.rfind("https://", 0) != 0) {
        return fail("The update URL must start with https://.");
    }
    const std::string settings = serviceSettings(
        ownUrl ? "" : item->data(Qt::UserRole).toString().toStdString(), ownUrl ? url : "",
        m_user->text().toStdString(), m_password->text().toStdString());
    if (settings.empty()) {
        return fail("A field holds a line break.");
    }
    std::string host;
    if (m_hostName != nullptr) {
        host = bytesOf(m_hostName->text().trimmed());
        if (host.empty()) {
            return fail("Enter the host name to register.");
        }
    }
    const auto written =
        runAndCapture(m_updater, {"vrex.exe", "--set"}, settings, UpdaterLimit, true);
    if (!written || written->exitCode != 0) {
        return fail(
            text("vrex.conf was not changed: " +
                 (!written ? "the updater could not be run (" + written.error().words() + ")"
                  : written->output.empty() ? std::string("the updater said nothing")
                                            : written->output.substr(0, 300))));
    }
    if (m_hostName != nullptr && host != m_host.name) {
        m_host.apply(host);
    }
    return true;
}

} // namespace vrex
