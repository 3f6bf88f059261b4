#pragma once

#include "platform/Form.h"

#include <string>
#include <string_view>

namespace vrex {

class TLabel;

/// The credit line of the About box.
inline constexpr std::string_view AboutCredit = "(c) 2026 VREX-Frontend team";
/// The web address of the About box's link, without its scheme; the browser gets it with one.
inline constexpr std::string_view HomePageAddress = "vrexfront.github.io";
inline constexpr std::string_view HomePageScheme = "https://";

/// The About box: the program's name, a credit line and a link that opens the home page.
class TF_About : public TForm {
    Q_OBJECT

public:
    static constexpr std::string_view ClassName = "TF_About";
    TF_About();

    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TLabel* Label3 = nullptr;

    /// The link's click: starts the web browser on the home page, without waiting for it.
    void Netscape(TComponent* Sender);

protected:
    Published published() override;
};

extern TF_About* F_About;

/// The browser program and its parameter string for the home page: "netscape.exe" where there is
/// one, else the first command of $BROWSER, else xdg-open.
struct BrowserLaunch {
    std::string program;
    std::string parameters;
};
BrowserLaunch browserLaunch();

/// Makes the About box's classes known to the form reader.
void U_About_Initialization();

} // namespace vrex
