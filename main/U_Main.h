#pragma once

#include "core/ShortString.h"
#include "platform/Form.h"
#include "platform/Menus.h"

#include <cstdint>

namespace vrex {

class TButton;
class TMainMenu;
class TMemo;
class TMenuItem;
class TTCP;
class TTimer;

/// The main window: the status list, START and STOP, the menu, the minute timer and the address
/// source. It keeps the host name registered while updating is on.
class TF_Main : public TForm {
    Q_OBJECT

public:
    static constexpr std::string_view ClassName = "TF_Main";
    TF_Main();

    TMemo* M_Status = nullptr;
    TButton* Btn_Start = nullptr;
    TButton* Btn_Stop = nullptr;
    TTimer* T_Update = nullptr;
    TMainMenu* Menue = nullptr;
    TMenuItem* M_Config = nullptr;
    TTCP* TCP = nullptr;
    TMenuItem* M_About = nullptr;

    /// Creation: looks for the updater's configuration, reads the settings, writes the start-up
    /// line and starts updating when autostart is on.
    void init(TComponent* Sender);
    /// Activation: opens the account dialog once, when the updater's configuration was missing.
    void exists(TComponent* Sender);
    /// Close: stores the settings.
    void ende(TComponent* Sender, TCloseAction& Action);
    void Btn_StartOnClick(TComponent* Sender);
    void Btn_StopOnClick(TComponent* Sender);
    /// One minute has passed: counts it, and at an interval boundary updates as the mode says.
    void Timer(TComponent* Sender);
    void M_ConfigOnClick(TComponent* Sender);
    void About(TComponent* Sender);

    /// Takes the settings edited in the settings dialog; they act from their next use on.
    void ApplySettings(ShortString<50> Domain, std::uint8_t Minutes, std::uint8_t Mode,
                       bool AutoStart);
    /// Runs the updater once for the configured host name and waits for it.
    void RunUpdate();
    /// The machine's local IPv4 address as dotted text, asked afresh at every call.
    ShortString<15> HostAddressText();

protected:
    Published published() override;

private:
    void appendStatus(std::string_view line);
    void emptyStatusIfFull();

    bool m_settingsFileAtStart = false; ///< a settings file existed when the window was created
    bool m_settingsRead = false;        ///< and it was read
    bool m_settingsApplied = false;     ///< the settings dialog applied values in this run
    bool m_inBoundary = false;          ///< an interval boundary is being handled
};

extern TF_Main* F_Main;

/// The updater's configuration existed at creation, or the account dialog has been opened.
extern bool ConfFound;
/// Decides when the status list is emptied; it runs ahead of or behind the number of lines.
extern std::uint8_t LogCount;
/// Ticks since the last interval boundary; wraps from 65535 to 0.
extern std::uint16_t MinuteCount;
/// The local address noted at Start and at every update in IP auto update mode.
extern ShortString<15> LastIP;

/// Makes the main window's classes known to the form reader.
void U_Main_Initialization();

} // namespace vrex
