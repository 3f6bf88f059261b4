#include "dialogs/U_About.h"

#include "core/Launcher.h"
#include "core/ProgramLookup.h"
#include "platform/Controls.h"
#include "platform/MessageBoxes.h"
#include "platform/Registry.h"

#include <cstdlib>

namespace vrex {

TF_About* F_About = nullptr;

namespace {

const FormDef& windowDefinition()
{
    // The window table keeps the shape of its definition: one line per property group.
    // clang-format off
    static const FormDef def{
        .name = "F_About",
        .caption = "About",
        .clientWidth = 228,
        .clientHeight = 67,
        .frameWidth = 236,
        .frameHeight = 99,
        .position = FormPosition::Fixed,
        .left = 263,
        .bottom = 512,
        .color = clDlgWindow,
        .components = {
            {.name = "Label1", .className = "TLabel", .text = "VREX-Frontend",
             .bounds = {.left = 49, .bottom = 44, .width = 145, .height = 20},
             .color = clDlgWindow, .textColor = clWindowText},
            {.name = "Label2", .className = "TLabel", .text = AboutCredit,
             .bounds = {.left = 0, .bottom = 32, .width = 225, .height = 12},
             .font = {"System VIO", 10}, .color = clDlgWindow, .textColor = clWindowText},
            {.name = "Label3", .className = "TLabel", .text = HomePageAddress,
             .bounds = {.left = 26, .bottom = 0, .width = 177, .height = 25},
             .font = {"System VIO", 12, true}, .color = clMenu, .textColor = clBlue,
             .events = {{"OnClick", "Netscape"}}},
        },
    };
    // clang-format on
    return def;
}

} // namespace

void U_About_Initialization()
{
    RegisterClasses({&classOf<TF_About>(), &classOf<TLabel>()});
}

TF_About::TF_About() : TForm(windowDefinition()) {}

Published TF_About::published()
{
    return {
        .fields = {field("Label1", Label1), field("Label2", Label2), field("Label3", Label3)},
        .methods = {method("Netscape", this, &TF_About::Netscape)},
    };
}

BrowserLaunch browserLaunch()
{
    const std::string url = std::string(HomePageScheme) + std::string(HomePageAddress);
    if (findProgram("netscape.exe", helperDirectory())) {
        return {"netscape.exe", " " + url};
    }
    const char* browser = std::getenv("BROWSER");
    std::string_view command = browser != nullptr ? browser : "";
    command = command.substr(0, command.find(':'));
    const std::vector<std::string> words = splitParameters(command);
    if (words.empty()) {
        return {"xdg-open", " " + url};
    }
    std::string parameters;
    bool placed = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::string word = words[i];
        if (const std::size_t at = word.find("%s"); at != std::string::npos) {
            word.replace(at, 2, url);
            placed = true;
        }
        parameters += " " + word;
    }
    if (!placed) {
        parameters += " " + url;
    }
    return {words.front(), parameters};
}

void TF_About::Netscape(TComponent*)
{
    // The browser always runs on its own: the front end goes on working while it is open.
    ExecNewSession = true;
    ExecNoWait = true;
    const BrowserLaunch launch = browserLaunch();
    ExecProgram(launch.program, launch.parameters);
    startCheck();
}

} // namespace vrex
