#include "WindowFixture.h"
#include "platform/Controls.h"

namespace vrex::test {
namespace {

TEST_F(Windows, EveryControlHasItsNameAndASpokenName)
{
    prepare(std::nullopt);
    start();
    for (TForm* form : std::initializer_list<TForm*>{F_Main, F_VREXConf, F_Config, F_About}) {
        int controls = 0;
        for (QWidget* widget : form->findChildren<QWidget*>()) {
            if (dynamic_cast<TControl*>(widget) == nullptr) {
                continue;
            }
            ++controls;
            EXPECT_FALSE(widget->objectName().isEmpty());
            EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
        }
        EXPECT_GT(controls, 2) << form->objectName().toStdString();
    }
    EXPECT_EQ(F_Config->E_Domain->accessibleName(), "Domain");
    EXPECT_EQ(F_VREXConf->E_Password->accessibleName(), "Password");
    EXPECT_EQ(F_Main->M_Status->accessibleName(), "Status list");
    EXPECT_EQ(F_Main->Btn_Start->accessibleName(), "START");
}

} // namespace
} // namespace vrex::test
