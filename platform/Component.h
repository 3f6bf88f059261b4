#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class QObject;
class QWidget;

namespace vrex {

class TComponent;

/// An event that only names its sender (OnClick, OnTimer, OnCreate, OnActivate).
using NotifyEvent = std::function<void(TComponent* Sender)>;

/// What closing a window does with it; a close handler may change it.
enum class TCloseAction { caHide };
using CloseEvent = std::function<void(TComponent* Sender, TCloseAction& Action)>;

/// A fault in a window definition or in a component: an unknown class, property, event or handler.
class EComponentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Everything a window definition can create: a named object with properties and events.
class TComponent {
public:
    virtual ~TComponent() = default;

    /// The Qt object behind the component; it carries the component's name.
    virtual QObject* object() = 0;
    std::string componentName();

    /// Applies a property of a window definition; an unknown name raises EComponentError.
    virtual void applyProperty(std::string_view name, std::string_view value);
    /// Applies the text of a window definition (a caption, or the text of an entry field).
    virtual void applyText(std::string_view text);
    /// Binds an event of a window definition to a handler; an unknown event raises EComponentError.
    virtual void bindEvent(std::string_view event, NotifyEvent handler);
    /// The widget that holds the controls defined inside this one; null when it holds none.
    virtual QWidget* container() { return nullptr; }

protected:
    [[noreturn]] void unknown(std::string_view what, std::string_view name);
};

/// A component with a place on the screen.
class TControl : public TComponent {
public:
    virtual QWidget* widget() = 0;
    QObject* object() override;
    /// Knows "AccessibleName", the name screen readers announce, for every control.
    void applyProperty(std::string_view name, std::string_view value) override;
};

/// Runs an event handler inside the error boundary of the application: an error that escapes it is
/// shown, and the user decides whether the program goes on. An empty handler does nothing.
void dispatch(const NotifyEvent& handler, TComponent* sender);

/// Whether two names are the same when case is ignored, as names in definitions are matched.
bool sameName(std::string_view a, std::string_view b);

/// Parses a boolean property value ("True" or "False", any case).
bool propertyBool(std::string_view value);
/// Parses a whole-number property value.
int propertyInt(std::string_view value);

/// The fields and handlers that a window class publishes, by which its definition is bound.
struct PublishedField {
    std::string_view name;
    std::function<bool(TComponent*)> assign; ///< false when the component has the wrong class
};
struct PublishedMethod {
    std::string_view name;
    std::variant<NotifyEvent, CloseEvent> call;
};
struct Published {
    std::vector<PublishedField> fields;
    std::vector<PublishedMethod> methods;
};

template <class T> PublishedField field(std::string_view name, T*& reference)
{
    return {name, [&reference](TComponent* c) {
                reference = dynamic_cast<T*>(c);
                return reference != nullptr;
            }};
}

template <class Form>
PublishedMethod method(std::string_view name, Form* self, void (Form::*handler)(TComponent*))
{
    return {name, NotifyEvent([self, handler](TComponent* sender) { (self->*handler)(sender); })};
}

template <class Form>
PublishedMethod method(std::string_view name, Form* self,
                       void (Form::*handler)(TComponent*, TCloseAction&))
{
    return {name, CloseEvent([self, handler](TComponent* sender, TCloseAction& action) {
                (self->*handler)(sender, action);
            })};
}

/// The Qt object that owns the non-visual components made inside parent.
QObject* ownerOf(TComponent* parent);

} // namespace vrex
