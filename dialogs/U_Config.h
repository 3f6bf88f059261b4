#pragma once

#include "core/ShortString.h"
#include "platform/Form.h"

#include <cstdint>
#include <functional>

namespace vrex {

class TAnimatedButton;
class TBitBtn;
class TCheckBox;
class TEdit;
class TGroupBox;
class TLabel;
class TRadioButton;
class TSpinEdit;

/// The settings dialog: edits the host name, the interval, the mode and autostart.
class TF_Config : public TForm {
    Q_OBJECT

public:
    static constexpr std::string_view ClassName = "TF_Config";
    TF_Config();

    TEdit* E_Domain = nullptr;
    TLabel* Label1 = nullptr;
    TBitBtn* Btn_Ok = nullptr;
    TAnimatedButton* Btn_Cancel = nullptr;
    TGroupBox* GroupBox1 = nullptr;
    TLabel* Label2 = nullptr;
    TSpinEdit* Sp_Time = nullptr;
    TLabel* Label3 = nullptr;
    TRadioButton* R_Timer = nullptr;
    TRadioButton* R_Update = nullptr;
    TCheckBox* Cb_Autostart = nullptr;

    /// Loads the controls from the settings: a mode other than 0 and 1 leaves both radio buttons,
    /// an interval outside 0 to 60 leaves the interval field as it is.
    void ShowSettings(ShortString<50> Domain, std::uint8_t Minutes, std::uint8_t Mode,
                      std::uint8_t AutoStart);
    /// What OK hands the four values to: the main window sets it before it shows the dialog.
    std::function<void(ShortString<50> Domain, std::uint8_t Minutes, std::uint8_t Mode,
                       std::uint8_t AutoStart)>
        applySettings;

    /// OK: hands the four values on and closes.
    void Btn_OkOnClick(TComponent* Sender);
    /// Cancel: closes; the settings stay as they are.
    void Btn_CancelOnClick(TComponent* Sender);

protected:
    Published published() override;
};

extern TF_Config* F_Config;

/// The mode that OK last passed on; kept while neither radio button is selected.
extern std::uint8_t DialogMode;

/// Makes the settings dialog's classes known to the form reader.
void U_Config_Initialization();

} // namespace vrex
