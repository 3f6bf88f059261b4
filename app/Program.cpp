#include "app/Program.h"

#include "app/StatusTray.h"

#include "core/FrontCfg.h"
#include "core/Launcher.h"
#include "core/ProgramLookup.h"
#include "core/UpdaterContract.h"
#include "dialogs/U_About.h"
#include "dialogs/U_Config.h"
#include "dialogs/U_VREXConfig.h"
#include "main/U_Main.h"
#include "platform/Application.h"
#include "platform/NonVisual.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <exception>

namespace vrex {

void registerAutoCreateForms()
{
    autoCreateForm(F_VREXConf);
    autoCreateForm(F_Main);
    autoCreateForm(F_Config);
    autoCreateForm(F_About);
}

void initializeUnits()
{
    U_Config_Initialization();
    U_VREXConfig_Initialization();
    U_About_Initialization();
    U_Main_Initialization();
}

void resetProgramState()
{
    F_Main = nullptr;
    F_VREXConf = nullptr;
    F_Config = nullptr;
    F_About = nullptr;
    FrontCfg = TFrontCfg{};
    ConfFound = false;
    LogCount = 0;
    MinuteCount = 0;
    LastIP = "";
    DialogMode = 0;
    ExecNewSession = true;
    ExecNoWait = true;
    ExecError = 0;
}

int runProgram(const char* programPath)
{
    try {
        registerAutoCreateForms();
        // Qt sees no arguments but the program's name: the program takes none of its own and
        // none of Qt's.
        static int qtArgc = 1;
        static char* qtArgv[] = {const_cast<char*>(programPath), nullptr};
        QApplication library(qtArgc, qtArgv);
        setHelperDirectory(executableDirectory() + "/" VREX_HELPER_FROM_BIN);

        // Started from the desktop menu: one program per data directory. The variable is the
        // menu launcher's alone; the programs this one starts do not see it.
        std::unique_ptr<SingleInstance> onlyOne;
        if (const char* one = std::getenv("VREX_FRONT_ONE_PER_DIRECTORY"); one && *one) {
            ::unsetenv("VREX_FRONT_ONE_PER_DIRECTORY");
            onlyOne = SingleInstance::claim([] {
                if (Application != nullptr && Application->mainForm() != nullptr) {
                    Application->mainForm()->showWindow();
                }
            });
            if (!onlyOne) {
                return 0;
            }
        }
        initializeUnits();

        auto application = std::make_unique<TApplication>();
        application->createForm(F_Main);
        // Beside the main window: the status in the tray, and the service chooser at start
        // when vrex.conf names no service.
        std::unique_ptr<StatusTray> tray;
        if (const auto updater = findProgram(UpdaterProgram, helperDirectory())) {
            tray = std::make_unique<StatusTray>(
                *updater, isShippedProgram(*updater, helperDirectory(), UpdaterProgram),
                StatusTray::Actions{[] {
                                        if (Application->mainForm() != nullptr) {
                                            Application->mainForm()->showWindow();
                                        }
                                    },
                                    [] { Application->closeMainWindow(); },
                                    [] {
                                        return F_Main != nullptr && F_Main->T_Update != nullptr &&
                                               F_Main->T_Update->running();
                                    },
                                    []() -> QWidget* { return F_Main; },
                                    [] { return std::string(FrontCfg.Domain.view()); },
                                    [](const std::string& name) {
                                        // As the settings dialog's OK: the record changes, the
                                        // file follows at the close.
                                        if (F_Main != nullptr) {
                                            F_Main->ApplySettings(name, FrontCfg.Minutes,
                                                                  FrontCfg.Mode,
                                                                  FrontCfg.AutoStart != 0);
                                        }
                                    }});
            // The updater is asked once the window is on the screen, so that it never delays
            // the window.
            QTimer::singleShot(100, tray.get(), [t = tray.get()] { t->atStart(); });
        }
        application->run();
        tray.reset();
        application.reset();
    } catch (const std::exception& error) {
        terminateWithError(error.what());
    }
    return 0;
}

} // namespace vrex
