#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QEventLoop;
class QSocketNotifier;

namespace vrex {

class TForm;

/// The application object: it creates the window objects, holds the main window and runs the one
/// message loop until the main window has been closed. Deleting it destroys every window object,
/// in the order of their creation.
class TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    /// Creates a window object: the reference holds it before its definition is read and its
    /// OnCreate runs; the first object created becomes the main window. A failed creation leaves
    /// the reference empty, and the error is handled as one that escaped a handler.
    template <class T> void createForm(T*& reference)
    {
        addForm([&reference]() -> TForm* { return reference = new T(); },
                [&reference] { reference = nullptr; });
    }

    /// Creates the windows of the automatic-creation list that do not exist yet, shows the main
    /// window and runs the message loop until the program is to end.
    void run();

    TForm* mainForm() const { return m_mainForm; }
    bool terminated() const { return m_terminated; }
    /// Ends the message loop as soon as the running handler has returned.
    void terminate();
    /// A quit message addressed to the main window's frame: it closes the main window.
    void quitMainWindow();
    /// Closes the main window by its close rule, as its own frame would: for the other windows,
    /// which do not know the main window.
    void closeMainWindow();
    /// A quit message addressed elsewhere: the loop ends; the main window is not closed.
    void postQuitMessage();

    /// Shows an error that escaped a handler and asks whether to terminate the program.
    /// No: returns, and the program goes on. Yes: the program ends as after a fatal error.
    void handleException(const std::string& message);

private:
    void addForm(const std::function<TForm*()>& make, const std::function<void()>& clear);
    void listenForQuitRequests();

    std::vector<std::unique_ptr<TForm>> m_forms;
    TForm* m_mainForm = nullptr;
    bool m_terminated = false;
    std::unique_ptr<QEventLoop> m_loop;
    std::unique_ptr<QSocketNotifier> m_quitNotifier;
};

/// The one application object of the process; null while there is none.
extern TApplication* Application;

/// Registers a window for automatic creation: Run creates it, in the order of registration.
template <class T> void autoCreateForm(T*& reference);

struct AutoCreateEntry {
    std::function<bool()> isMainForm;
    std::function<void(TApplication&)> create;
};
/// The automatic-creation list, filled before anything else is initialised; Run consumes it.
std::vector<AutoCreateEntry>& autoCreateList();

template <class T> void autoCreateForm(T*& reference)
{
    autoCreateList().push_back({[&reference] {
                                    return Application != nullptr && reference != nullptr &&
                                           static_cast<TForm*>(reference) ==
                                               Application->mainForm();
                                },
                                [&reference](TApplication& app) { app.createForm(reference); }});
}

/// Runs code inside the error boundary: an error that escapes it goes to handleException.
void guarded(const std::function<void()>& code);

/// Shows a fatal error, saying that the program is terminated, and ends the process at once with
/// exit code 0 when the box has been dismissed: no close handler runs, no window is destroyed.
[[noreturn]] void terminateWithError(const std::string& message);

} // namespace vrex
