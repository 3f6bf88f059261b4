#include "dialogs/U_Config.h"

#include "platform/Controls.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace vrex {

TF_Config* F_Config = nullptr;
std::uint8_t DialogMode = 0;

namespace {

constexpr FontDef WarpSans9{"WarpSans", 9};

const FormDef& windowDefinition()
{
    // The window table keeps the shape of its definition: one line per property group.
    // clang-format off
    static const FormDef def{
        .name = "F_Config",
        .caption = "Configuration",
        .clientWidth = 319,
        .clientHeight = 217,
        .frameWidth = 327,
        .frameHeight = 249,
        .position = FormPosition::ScreenCenter,
        .color = clDlgWindow,
        .components = {
            {.name = "E_Domain", .className = "TEdit",
             .bounds = {.left = 80, .bottom = 187, .width = 228, .height = 22},
             .tabOrder = 0, .font = WarpSans9, .color = clEntryField, .textColor = clWindowText,
             .properties = {{"MaxLength", "50"}, {"AccessibleName", "Domain"}}},
            {.name = "Label1", .className = "TLabel", .text = "Domain:",
             .bounds = {.left = 16, .bottom = 186, .width = 65, .height = 20},
             .font = WarpSans9, .color = clDlgWindow, .textColor = clWindowText},
            {.name = "Btn_Ok", .className = "TBitBtn", .text = "OK",
             .bounds = {.left = 48, .bottom = 6, .width = 148, .height = 30},
             .tabOrder = 1, .font = WarpSans9, .color = clBtnFace, .textColor = clBtnText,
             .properties = {{"Glyph", "Tick"}},
             .events = {{"OnClick", "Btn_OkOnClick"}}},
            {.name = "Btn_Cancel", .className = "TAnimatedButton", .text = "Cancel",
             .bounds = {.left = 208, .bottom = 6, .width = 100, .height = 30},
             .tabOrder = 2, .font = WarpSans9, .color = clBtnFace, .textColor = clBtnText,
             .properties = {{"Glyph", "Cross"}, {"Pictures", ""}},
             .events = {{"OnClick", "Btn_CancelOnClick"}}},
            {.name = "GroupBox1", .className = "TGroupBox",
             .bounds = {.left = 16, .bottom = 85, .width = 289, .height = 97},
             .tabOrder = 3, .color = clDlgWindow, .textColor = clWindowText,
             .properties = {{"AccessibleName", "Interval and mode"}},
             .children = {
                 {.name = "Label2", .className = "TLabel", .text = "Intervall (minutes)",
                  .bounds = {.left = 16, .bottom = 56, .width = 113, .height = 20},
                  .font = WarpSans9, .color = clDlgWindow, .textColor = clWindowText},
                 {.name = "Sp_Time", .className = "TSpinEdit",
                  .bounds = {.left = 176, .bottom = 64, .width = 100, .height = 22},
                  .tabOrder = 0, .font = WarpSans9, .color = clEntryField,
                  .textColor = clWindowText,
                  .properties = {{"MinValue", "0"}, {"MaxValue", "60"}, {"Value", "1"},
                                 {"AccessibleName", "Intervall (minutes)"}}},
                 {.name = "Label3", .className = "TLabel", .text = "Mode:",
                  .bounds = {.left = 16, .bottom = 16, .width = 65, .height = 20},
                  .font = WarpSans9, .color = clDlgWindow, .textColor = clWindowText},
                 {.name = "R_Timer", .className = "TRadioButton", .text = "Timer ",
                  .bounds = {.left = 96, .bottom = 16, .width = 65, .height = 20},
                  .tabOrder = 1, .font = WarpSans9, .color = clDlgWindow,
                  .textColor = clWindowText},
                 {.name = "R_Update", .className = "TRadioButton", .text = "IP Auto Update",
                  .bounds = {.left = 176, .bottom = 16, .width = 110, .height = 20},
                  .tabOrder = 2, .font = WarpSans9, .color = clDlgWindow,
                  .textColor = clWindowText},
             }},
            {.name = "Cb_Autostart", .className = "TCheckBox", .text = "Autostart Update",
             .bounds = {.left = 16, .bottom = 48, .width = 130, .height = 20},
             .tabOrder = 4, .font = WarpSans9, .color = clDlgWindow, .textColor = clWindowText},
        },
    };
    // clang-format on
    return def;
}

} // namespace

void U_Config_Initialization()
{
    RegisterClasses({&classOf<TF_Config>(), &classOf<TEdit>(), &classOf<TLabel>(),
                     &classOf<TBitBtn>(), &classOf<TAnimatedButton>(), &classOf<TGroupBox>(),
                     &classOf<TSpinEdit>(), &classOf<TRadioButton>(), &classOf<TCheckBox>()});
}

TF_Config::TF_Config() : TForm(windowDefinition()) {}

Published TF_Config::published()
{
    return {
        .fields = {field("E_Domain", E_Domain), field("Label1", Label1), field("Btn_Ok", Btn_Ok),
                   field("Btn_Cancel", Btn_Cancel), field("GroupBox1", GroupBox1),
                   field("Label2", Label2), field("Sp_Time", Sp_Time), field("Label3", Label3),
                   field("R_Timer", R_Timer), field("R_Update", R_Update),
                   field("Cb_Autostart", Cb_Autostart)},
        .methods = {method("Btn_OkOnClick", this, &TF_Config::Btn_OkOnClick),
                    method("Btn_CancelOnClick", this, &TF_Config::Btn_CancelOnClick)},
    };
}

void TF_Config::ShowSettings(ShortString<50> Domain, std::uint8_t Minutes, std::uint8_t Mode,
                             std::uint8_t AutoStart)
{
    if (Mode == 0) {
        R_Timer->setChecked(true);
    } else if (Mode == 1) {
        R_Update->setChecked(true);
    }
    Cb_Autostart->setChecked(AutoStart == 1);
    E_Domain->setText(textOf(Domain));
    Sp_Time->setValueInRange(Minutes);
}

void TF_Config::Btn_OkOnClick(TComponent*)
{
    if (R_Timer->isChecked()) {
        DialogMode = 0;
    }
    if (R_Update->isChecked()) {
        DialogMode = 1;
    }
    const Str255 domain = bytesOf(E_Domain->text());
    const auto minutes = static_cast<std::uint8_t>(Sp_Time->Value());
    const bool autoStart = Cb_Autostart->isChecked();
    if (applySettings) {
        applySettings(domain, minutes, DialogMode, autoStart);
    }
    closeWindow();
}

void TF_Config::Btn_CancelOnClick(TComponent*)
{
    closeWindow();
}

} // namespace vrex
