#pragma once

#include "platform/Form.h"

namespace vrex {

class TAnimatedButton;
class TBitBtn;
class TEdit;
class TLabel;

/// The first-run account dialog: has the updater create its configuration from the account typed.
class TF_VREXConf : public TForm {
    Q_OBJECT

public:
    static constexpr std::string_view ClassName = "TF_VREXConf";
    TF_VREXConf();

    TBitBtn* Btn_Ok = nullptr;
    TAnimatedButton* btn_Cancle = nullptr;
    TEdit* E_User_Name = nullptr;
    TEdit* E_Password = nullptr;
    TEdit* E_Use = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TLabel* Label3 = nullptr;
    TLabel* Label4 = nullptr;

    /// OK: feeds the three answers to the updater's configuration run, removes the temporary
    /// files and ends the program.
    void Btn_OkOnClick(TComponent* Sender);
    /// Cancel: ends the program without running the updater.
    void btn_CancleOnClick(TComponent* Sender);

protected:
    Published published() override;
};

extern TF_VREXConf* F_VREXConf;

/// The temporary files of the configuration run, in the current directory.
inline constexpr const char* AnswersFileName = "246makeconf.txt";
inline constexpr const char* CommandFileName = "246makeconf.cmd";

/// Makes the account dialog's classes known to the form reader.
void U_VREXConfig_Initialization();

} // namespace vrex
