#include "main/U_Main.h"

#include "core/Files.h"
#include "core/FrontCfg.h"
#include "core/HostAddress.h"
#include "core/Launcher.h"
#include "core/Schedule.h"
#include "core/UpdaterContract.h"
#include "dialogs/U_About.h"
#include "dialogs/U_Config.h"
#include "dialogs/U_VREXConfig.h"
#include "platform/Controls.h"
#include "platform/Graphics.h"
#include "platform/Menus.h"
#include "platform/MessageBoxes.h"
#include "platform/NonVisual.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace vrex {

TF_Main* F_Main = nullptr;
bool ConfFound = false;
std::uint8_t LogCount = 0;
std::uint16_t MinuteCount = 0;
ShortString<15> LastIP;

namespace {

const FormDef& windowDefinition()
{
    // The window table keeps the shape of its definition: one line per property group.
    // clang-format off
    static const FormDef def{
        .name = "F_Main",
        .caption = "VREX Frontend ",
        .clientWidth = 339,
        .clientHeight = 134,
        .frameWidth = 347,
        .frameHeight = 189,
        .position = FormPosition::ScreenCenter,
        .color = clDlgWindow,
        .events = {{"OnCreate", "init"}, {"OnActivate", "exists"}, {"OnClose", "ende"}},
        .components = {
            {.name = "M_Status", .className = "TMemo",
             .bounds = {.left = 0, .bottom = 32, .width = 337, .height = 100},
             .tabOrder = 0, .font = {"WarpSans", 9},
             .color = clEntryField, .textColor = clWindowText,
             .properties = {{"ReadOnly", "True"}, {"WordWrap", "True"},
                            {"ScrollBars", "ssNone"}, {"WantTabs", "False"},
                            {"AccessibleName", "Status list"}}},
            {.name = "Btn_Start", .className = "TButton", .text = "START",
             .bounds = {.left = 0, .bottom = 0, .width = 129, .height = 30},
             .tabOrder = 1, .color = clBtnFace, .textColor = clGreen,
             .events = {{"OnClick", "Btn_StartOnClick"}}},
            {.name = "Btn_Stop", .className = "TButton", .text = "STOP",
             .bounds = {.left = 224, .bottom = 0, .width = 112, .height = 30},
             .tabOrder = 2, .color = clBtnFace, .textColor = clRed,
             .events = {{"OnClick", "Btn_StopOnClick"}}},
            {.name = "T_Update", .className = "TTimer",
             .properties = {{"Interval", "60000"}},
             .events = {{"OnTimer", "Timer"}}},
            {.name = "Menue", .className = "TMainMenu", .font = {"WarpSans Bold", 9},
             .properties = {{"AccessibleName", "Menu"}},
             .children = {
                 {.name = "M_Config", .className = "TMenuItem", .text = "Configuration",
                  .events = {{"OnClick", "M_ConfigOnClick"}}},
                 {.name = "M_About", .className = "TMenuItem", .text = "About",
                  .events = {{"OnClick", "About"}}},
             }},
            {.name = "tcp", .className = "TTCP"},
        },
    };
    // clang-format on
    return def;
}

} // namespace

void U_Main_Initialization()
{
    RegisterClasses({&classOf<TF_Main>(), &classOf<TMemo>(), &classOf<TButton>(),
                     &classOf<TTimer>(), &classOf<TMainMenu>(), &classOf<TMenuItem>(),
                     &classOf<TTCP>()});
}

TF_Main::TF_Main() : TForm(windowDefinition()) {}

Published TF_Main::published()
{
    return {
        .fields = {field("M_Status", M_Status), field("Btn_Start", Btn_Start),
                   field("Btn_Stop", Btn_Stop), field("T_Update", T_Update), field("Menue", Menue),
                   field("M_Config", M_Config), field("TCP", TCP), field("M_About", M_About)},
        .methods = {method("init", this, &TF_Main::init), method("exists", this, &TF_Main::exists),
                    method("ende", this, &TF_Main::ende),
                    method("Btn_StartOnClick", this, &TF_Main::Btn_StartOnClick),
                    method("Btn_StopOnClick", this, &TF_Main::Btn_StopOnClick),
                    method("Timer", this, &TF_Main::Timer),
                    method("M_ConfigOnClick", this, &TF_Main::M_ConfigOnClick),
                    method("About", this, &TF_Main::About)},
    };
}

void TF_Main::appendStatus(std::string_view line)
{
    M_Status->appendLine(textOf(line));
}

void TF_Main::emptyStatusIfFull()
{
    if (LogCount >= 6) {
        M_Status->clearLines();
        LogCount = 1;
    }
}

void TF_Main::init(TComponent*)
{
    ConfFound = true;
    m_settingsFileAtStart = fileExists(SettingsFileName);
    if (!fileExists(UpdaterConfigFile)) {
        ConfFound = false;
        return;
    }
    if (m_settingsFileAtStart) {
        m_settingsRead = readSettingsFile(FrontCfg);
        appendStatus(startupLine(FrontCfg, FrontCfg.Mode == 1 ? HostAddressText().view() : ""));
        LogCount = 1;
    }
    MinuteCount = 0;
    if (FrontCfg.AutoStart == 1) {
        Btn_Start->performClick();
    }
}

void TF_Main::exists(TComponent*)
{
    if (!ConfFound) {
        F_VREXConf->showWindow();
        ConfFound = true;
    }
}

void TF_Main::ende(TComponent*, TCloseAction&)
{
    // A settings file that could not be read is kept unless this run applied settings: writing
    // the record now would put zeros in the place of the user's settings.
    if (m_settingsFileAtStart && !m_settingsRead && !m_settingsApplied) {
        return;
    }
    writeSettingsFile(FrontCfg);
}

void TF_Main::Btn_StartOnClick(TComponent*)
{
    emptyStatusIfFull();
    LastIP = HostAddressText();
    appendStatus(startLine(FrontCfg.Domain));
    appendStatus(updateLine(FrontCfg.Domain, HostAddressText()));
    LogCount = static_cast<std::uint8_t>(LogCount + 2);
    RunUpdate();
    T_Update->start();
}

void TF_Main::Btn_StopOnClick(TComponent*)
{
    appendStatus(stopLine(FrontCfg.Domain));
    T_Update->stop();
}

void TF_Main::Timer(TComponent*)
{
    MinuteCount = static_cast<std::uint16_t>(MinuteCount + 1);
    // A tick that arrives while a boundary waits in its error box only counts.
    if (m_inBoundary || !isIntervalBoundary(MinuteCount, FrontCfg.Minutes)) {
        return;
    }
    m_inBoundary = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{m_inBoundary};

    emptyStatusIfFull();
    if (FrontCfg.Mode == 0) {
        LogCount = static_cast<std::uint8_t>(LogCount + 1);
        RunUpdate();
        appendStatus(updateLine(FrontCfg.Domain, HostAddressText()));
    } else if (!(HostAddressText() == LastIP)) {
        LogCount = static_cast<std::uint8_t>(LogCount + 1);
        appendStatus(updateLine(FrontCfg.Domain, HostAddressText()));
        LastIP = HostAddressText();
        RunUpdate();
    }
    MinuteCount = 0;
}

void TF_Main::M_ConfigOnClick(TComponent*)
{
    F_Config->ShowSettings(FrontCfg.Domain, FrontCfg.Minutes, FrontCfg.Mode, FrontCfg.AutoStart);
    F_Config->applySettings = [this](ShortString<50> Domain, std::uint8_t Minutes,
                                     std::uint8_t Mode, std::uint8_t AutoStart) {
        ApplySettings(Domain, Minutes, Mode, AutoStart);
    };
    F_Config->showWindow();
}

void TF_Main::About(TComponent*)
{
    F_About->showWindow();
}

void TF_Main::ApplySettings(ShortString<50> Domain, std::uint8_t Minutes, std::uint8_t Mode,
                            bool AutoStart)
{
    FrontCfg.Domain = Domain.view();
    FrontCfg.Minutes = Minutes;
    FrontCfg.Mode = Mode;
    FrontCfg.AutoStart = AutoStart ? 1 : 0;
    m_settingsApplied = true;
}

void TF_Main::RunUpdate()
{
    const ShortString<10> program = upperCase(UpdaterProgram);
    const Str255 parameters = updaterParameters(FrontCfg.Domain);
    ExecNewSession = false;
    ExecNoWait = false;
    ExecProgram(program, parameters);
    startCheck();
}

ShortString<15> TF_Main::HostAddressText()
{
    return formatHostId(TCP->hostId());
}

} // namespace vrex
