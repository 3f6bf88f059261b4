#include "dialogs/U_VREXConfig.h"

#include "core/Files.h"
#include "core/Launcher.h"
#include "core/UpdaterContract.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/MessageBoxes.h"
#include "platform/Notifications.h"
#include "platform/Registry.h"

#include <cerrno>
#include <cstring>
#include <string.h>
#include <string>

namespace vrex {

TF_VREXConf* F_VREXConf = nullptr;

namespace {

constexpr FontDef WarpSans9{"WarpSans", 9};

const FormDef& windowDefinition()
{
    // The window table keeps the shape of its definition: one line per property group.
    // clang-format off
    static const FormDef def{
        .name = "F_VREXConf",
        .caption = "VREX - MakeConf",
        .clientWidth = 377,
        .clientHeight = 190,
        .frameWidth = 385,
        .frameHeight = 222,
        .position = FormPosition::ScreenCenter,
        .color = clAppWorkSpace,
        .components = {
            {.name = "Btn_Ok", .className = "TBitBtn", .text = "OK",
             .bounds = {.left = 96, .bottom = 0, .width = 148, .height = 30},
             .tabOrder = 0, .color = clBtnFace, .textColor = clBtnText,
             .properties = {{"Glyph", "Tick"}},
             .events = {{"OnClick", "Btn_OkOnClick"}}},
            {.name = "btn_Cancle", .className = "TAnimatedButton", .text = "Cancle",
             .bounds = {.left = 256, .bottom = 0, .width = 116, .height = 30},
             .tabOrder = 1, .color = clBtnFace, .textColor = clBtnText,
             .properties = {{"Glyph", "Cross"}, {"Pictures", ""}},
             .events = {{"OnClick", "btn_CancleOnClick"}}},
            {.name = "E_User_Name", .className = "TEdit",
             .bounds = {.left = 176, .bottom = 144, .width = 193, .height = 26},
             .tabOrder = 2, .color = clEntryField,
             .properties = {{"MaxLength", "255"}, {"AccessibleName", "User Name"}}},
            {.name = "E_Password", .className = "TEdit",
             .bounds = {.left = 176, .bottom = 112, .width = 193, .height = 26},
             .tabOrder = 3, .color = clEntryField,
             .properties = {{"MaxLength", "255"}, {"Unreadable", "True"},
                            {"AccessibleName", "Password"}}},
            {.name = "E_Use", .className = "TEdit",
             .bounds = {.left = 176, .bottom = 80, .width = 193, .height = 26},
             .tabOrder = 4, .color = clEntryField,
             .properties = {{"MaxLength", "255"}, {"AccessibleName", "User who can use VREX"}}},
            {.name = "Label1", .className = "TLabel", .text = "User Name:",
             .bounds = {.left = 16, .bottom = 144, .width = 100, .height = 20},
             .font = WarpSans9, .color = clAppWorkSpace, .textColor = clWindowText},
            {.name = "Label2", .className = "TLabel", .text = "Password:",
             .bounds = {.left = 16, .bottom = 112, .width = 100, .height = 20},
             .font = WarpSans9, .color = clAppWorkSpace, .textColor = clWindowText},
            {.name = "Label3", .className = "TLabel", .text = "User who can use VREX:",
             .bounds = {.left = 16, .bottom = 80, .width = 145, .height = 20},
             .font = WarpSans9, .color = clAppWorkSpace, .textColor = clRed},
            {.name = "Label4", .className = "TLabel",
             .text = "Seperate the users with a  , ie. root,test,this",
             .bounds = {.left = 16, .bottom = 48, .width = 257, .height = 20},
             .font = WarpSans9, .color = clAppWorkSpace, .textColor = clRed},
        },
    };
    // clang-format on
    return def;
}

/// Removes a temporary file when the handler is left, whichever way it is left.
/// A file this run made, removed when the run is over. A file it could not make (another user's
/// in a shared directory, a directory of that name) is not its to remove.
struct RemoveOnExit {
    const char* path;
    bool armed = false;
    void now()
    {
        if (armed) {
            deleteFile(path);
        }
        armed = false;
    }
    ~RemoveOnExit() { now(); }
};

/// The typed texts are UTF-8; the password's copy is wiped from memory once it has been written.
struct Answers {
    std::string text;
    ~Answers() { explicit_bzero(text.data(), text.size()); }
};

} // namespace

void U_VREXConfig_Initialization()
{
    RegisterClasses({&classOf<TF_VREXConf>(), &classOf<TBitBtn>(), &classOf<TAnimatedButton>(),
                     &classOf<TEdit>(), &classOf<TLabel>()});
}

TF_VREXConf::TF_VREXConf() : TForm(windowDefinition()) {}

Published TF_VREXConf::published()
{
    return {
        .fields = {field("Btn_Ok", Btn_Ok), field("btn_Cancle", btn_Cancle),
                   field("E_User_Name", E_User_Name), field("E_Password", E_Password),
                   field("E_Use", E_Use), field("Label1", Label1), field("Label2", Label2),
                   field("Label3", Label3), field("Label4", Label4)},
        .methods = {method("Btn_OkOnClick", this, &TF_VREXConf::Btn_OkOnClick),
                    method("btn_CancleOnClick", this, &TF_VREXConf::btn_CancleOnClick)},
    };
}

void TF_VREXConf::Btn_OkOnClick(TComponent*)
{
    RemoveOnExit answersFile{AnswersFileName};
    RemoveOnExit commandFile{CommandFileName};
    std::string notWritten; // the file that could not be written, and why
    const auto noteFailure = [&](const char* name, const SystemError& error) {
        if (notWritten.empty()) {
            notWritten = std::string(name) + " (" + error.words() + ")";
        }
    };
    {
        Answers answers;
        for (const TEdit* field : {E_User_Name, E_Password, E_Use}) {
            QByteArray typed = field->text().toUtf8();
            for (const char c : typed) {
                // A line end pasted with a password would shift the answers by a line.
                if (c != '\r' && c != '\n') {
                    answers.text += c;
                }
            }
            answers.text += "\r\n";
            typed.fill('\0');
        }
        const auto written = writeNewFile(AnswersFileName, answers.text, 0600);
        answersFile.armed = static_cast<bool>(written);
        if (!written) {
            noteFailure(AnswersFileName, written.error());
        }
    }
    const auto written = writeNewFile(CommandFileName,
                                      "REM Batchfile to create vrex.conf\r\n"
                                      "VREX.exe --makeconf < 246makeconf.txt\r\n",
                                      0600);
    commandFile.armed = static_cast<bool>(written);
    if (!written) {
        noteFailure(CommandFileName, written.error());
    }

    // Only files this run wrote whole are run: a command file or answers of another user's
    // making would run someone else's command, or feed someone else's account into vrex.conf.
    if (answersFile.armed && commandFile.armed) {
        ExecNewSession = false;
        ExecNoWait = false;
        const LaunchRequest request = applyCommandFileRule(CommandFileName, "");
        ExecProgram(request.program, request.parameters);
    }
    answersFile.now();
    if (notWritten.empty()) {
        startCheck();
    }
    commandFile.now();

    Application->closeMainWindow();
    closeWindow();

    // What the Parts' steps do not say, said after their last one.
    if (notWritten.empty()) {
        // The updater tells on the desktop where vrex.conf is and what is left to do; where the
        // session has no notification service to show that, a box does, before the program ends.
        if (fileExists(UpdaterConfigFile) && sessionLacksNotifications()) {
            InfoBox(currentDirectory() +
                    "/vrex.conf written. Start VREX Frontend again to choose your service in "
                    "the window that opens.");
        }
    } else {
        // Nothing was started: the start check would describe an earlier launch, and the user
        // would otherwise learn of this only at the next start, which opens this dialog again.
        ErrorBox("VREX Frontend could not write " + notWritten + " in " + currentDirectory() +
                 ", so vrex.conf was not created. Start VREX Frontend in a directory you may "
                 "write to.");
    }
}

void TF_VREXConf::btn_CancleOnClick(TComponent*)
{
    closeWindow();
    Application->closeMainWindow();
}

} // namespace vrex
