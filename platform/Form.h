#pragma once

#include "platform/Component.h"
#include "platform/FormDef.h"

#include <QWidget>
#include <vector>

class QMenuBar;
class QVBoxLayout;

namespace vrex {

/// A window. The object lives until the program ends; its on-screen window exists only while it
/// is shown. Its definition is read when the application creates it.
class TForm : public QWidget, public TComponent {
    Q_OBJECT

public:
    explicit TForm(const FormDef& definition);
    ~TForm() override;

    QObject* object() override { return this; }
    QWidget* container() override { return m_client; }

    /// Shows the window, not modally, and brings it to the front; returns at once.
    void showWindow();
    /// Closes the window by the close rule: OnClose may change the action; closing the main window
    /// ends the program once the running handler has returned; closing another window only takes
    /// it off the screen, keeping the object and its controls' values.
    void closeWindow();

    /// The client area: the window without its frame and menu bar.
    QWidget* clientArea() const { return m_client; }
    const FormDef& definition() const { return m_definition; }
    void setMenuBar(QMenuBar* bar);

    /// Reads the definition (properties, components, bindings) and then runs OnCreate.
    void buildFromDefinition();

protected:
    /// The fields and handlers of the window class, by which its definition is bound.
    virtual Published published() = 0;

    void closeEvent(QCloseEvent* event) override;
    /// Moves the window to where its definition places it on the primary screen.
    void place();
    bool event(QEvent* event) override;

private:
    void readDefinition();
    void readComponent(const ComponentDef& def, TComponent* parent, int parentHeight,
                       const Published& published);
    void bindEvents(TComponent* component, const std::vector<Binding>& bindings,
                    const Published& published);
    void orderTabStops(const std::vector<ComponentDef>& defs, QWidget*& previous);

    const FormDef& m_definition;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_client = nullptr;
    NotifyEvent m_onCreate;
    NotifyEvent m_onActivate;
    CloseEvent m_onClose;
};

} // namespace vrex
