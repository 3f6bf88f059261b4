#include "platform/Form.h"

#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Graphics.h"
#include "platform/Menus.h"
#include "platform/NonVisual.h"
#include "platform/Registry.h"
#include "platform/Text.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QVBoxLayout>

namespace vrex {

TForm::TForm(const FormDef& definition) : m_definition(definition)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
    m_client = new QWidget(this);
    m_layout->addWidget(m_client);
}

TForm::~TForm() = default;

void TForm::setMenuBar(QMenuBar* bar)
{
    m_layout->setMenuBar(bar);
}

void TForm::buildFromDefinition()
{
    readDefinition();
    // An error in OnCreate fails the creation of the window; the application handles it there.
    if (m_onCreate) {
        m_onCreate(this);
    }
}

namespace {

/// Whether a component of that name is among components or inside one of them.
bool definesComponent(const std::vector<ComponentDef>& components, std::string_view name)
{
    for (const ComponentDef& component : components) {
        if (sameName(component.name, name) || definesComponent(component.children, name)) {
            return true;
        }
    }
    return false;
}

} // namespace

void TForm::readDefinition()
{
    const FormDef& def = m_definition;
    setObjectName(QString::fromUtf8(def.name.data(), static_cast<qsizetype>(def.name.size())));
    setWindowTitle(textOf(def.caption));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    m_client->setObjectName(objectName() + QStringLiteral("_Client"));
    m_client->setFixedSize(def.clientWidth, def.clientHeight);
    applyColors(this, def.color, {});
    if (!def.font.isDefault()) {
        setFont(resolveFont(def.font));
    }

    place();

    const Published pub = published();
    // A field that no component fills would stay empty and crash the first handler that uses it.
    for (const PublishedField& field : pub.fields) {
        if (!definesComponent(def.components, field.name)) {
            throw EComponentError("Field " + std::string(field.name) + " of " +
                                  std::string(def.name) + " matches no component");
        }
    }
    bindEvents(this, def.events, pub);
    for (const ComponentDef& component : def.components) {
        readComponent(component, this, def.clientHeight, pub);
    }
    QWidget* previous = nullptr;
    orderTabStops(def.components, previous);
    adjustSize();
}

void TForm::readComponent(const ComponentDef& def, TComponent* parent, int parentHeight,
                          const Published& pub)
{
    const MetaClass* meta = findClass(def.className);
    if (meta == nullptr) {
        throw EComponentError("Class " + std::string(def.className) + " not found");
    }
    TComponent* component = meta->create(parent);
    const QString name =
        QString::fromUtf8(def.name.data(), static_cast<qsizetype>(def.name.size()));
    component->object()->setObjectName(name);

    if (auto* control = dynamic_cast<TControl*>(component)) {
        QWidget* widget = control->widget();
        if (def.bounds.isSet()) {
            const Bounds& b = def.bounds;
            widget->setGeometry(b.left, parentHeight - b.bottom - b.height, b.width, b.height);
        }
        if (!def.font.isDefault()) {
            widget->setFont(resolveFont(def.font));
        }
        applyColors(widget, def.color, def.textColor);
        if (def.tabOrder < 0 && widget->focusPolicy() != Qt::NoFocus &&
            dynamic_cast<TMainMenu*>(component) == nullptr) {
            widget->setFocusPolicy(Qt::NoFocus);
        }
        if (widget->accessibleName().isEmpty()) {
            widget->setAccessibleName(def.text.empty() ? name : textOf(def.text));
        }
    }
    if (!def.text.empty()) {
        component->applyText(def.text);
    }
    for (const Property& property : def.properties) {
        component->applyProperty(property.name, property.value);
    }
    bindEvents(component, def.events, pub);

    for (const PublishedField& field : pub.fields) {
        if (sameName(field.name, def.name) && !field.assign(component)) {
            throw EComponentError("Field " + std::string(field.name) + " has the wrong class " +
                                  std::string(def.className));
        }
    }
    const int childHeight = def.bounds.isSet() ? def.bounds.height : 0;
    for (const ComponentDef& child : def.children) {
        readComponent(child, component, childHeight, pub);
    }
}

void TForm::bindEvents(TComponent* component, const std::vector<Binding>& bindings,
                       const Published& pub)
{
    for (const Binding& binding : bindings) {
        const PublishedMethod* found = nullptr;
        for (const PublishedMethod& m : pub.methods) {
            if (sameName(m.name, binding.handler)) {
                found = &m;
            }
        }
        if (found == nullptr) {
            throw EComponentError("Method " + std::string(binding.handler) + " not found");
        }
        if (component == this && sameName(binding.event, "OnClose")) {
            if (!std::holds_alternative<CloseEvent>(found->call)) {
                throw EComponentError("Method " + std::string(binding.handler) +
                                      " does not take a close action");
            }
            m_onClose = std::get<CloseEvent>(found->call);
            continue;
        }
        if (!std::holds_alternative<NotifyEvent>(found->call)) {
            throw EComponentError("Method " + std::string(binding.handler) +
                                  " is no notify handler");
        }
        const NotifyEvent& handler = std::get<NotifyEvent>(found->call);
        if (component == this && sameName(binding.event, "OnCreate")) {
            m_onCreate = handler;
        } else if (component == this && sameName(binding.event, "OnActivate")) {
            m_onActivate = handler;
        } else if (component == this) {
            unknown("event", binding.event);
        } else {
            component->bindEvent(binding.event, handler);
        }
    }
}

void TForm::orderTabStops(const std::vector<ComponentDef>& defs, QWidget*& previous)
{
    std::vector<const ComponentDef*> ordered;
    for (const ComponentDef& def : defs) {
        if (def.tabOrder >= 0) {
            ordered.push_back(&def);
        }
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return a->tabOrder < b->tabOrder; });
    for (const ComponentDef* def : ordered) {
        const QString name =
            QString::fromUtf8(def->name.data(), static_cast<qsizetype>(def->name.size()));
        QWidget* widget = findChild<QWidget*>(name);
        if (widget == nullptr) {
            continue;
        }
        if (widget->focusPolicy() != Qt::NoFocus) {
            if (previous != nullptr) {
                QWidget::setTabOrder(previous, widget);
            }
            previous = widget;
        }
        orderTabStops(def->children, previous);
    }
}

void TForm::place()
{
    // The screen, not the desktop's work area: a panel does not move a window from its place.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const ScreenPlace at = placeOnScreen(m_definition, screen.width(), screen.height());
    move(screen.left() + at.left, screen.top() + at.top);
}

void TForm::showWindow()
{
    // A window of a fixed place comes back there, wherever the user moved it before.
    if (m_definition.position == FormPosition::Fixed && !isVisible()) {
        place();
    }
    show();
    if (isMinimized()) {
        showNormal();
    }
    raise();
    activateWindow();
}

void TForm::closeWindow()
{
    close();
}

void TForm::closeEvent(QCloseEvent* event)
{
    TCloseAction action = TCloseAction::caHide;
    if (m_onClose) {
        guarded([&] { m_onClose(this, action); });
    }
    // No window changes the action: the main window's close ends the program, another window
    // is hidden.
    if (Application != nullptr && Application->mainForm() == this) {
        Application->terminate();
    }
    event->accept();
}

bool TForm::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate) {
        dispatch(m_onActivate, this);
    }
    return QWidget::event(event);
}

} // namespace vrex
