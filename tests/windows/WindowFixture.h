#pragma once

// The four windows of the program, created as the program creates them, in a fresh directory with
// the recording helper standing in for the updater and a stand-in address source.

#include "GuiSupport.h"
#include "TestSupport.h"
#include "app/Program.h"
#include "core/FrontCfg.h"
#include "core/HostAddress.h"
#include "core/Launcher.h"
#include "core/ProgramLookup.h"
#include "dialogs/U_About.h"
#include "dialogs/U_Config.h"
#include "dialogs/U_VREXConfig.h"
#include "main/U_Main.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/NonVisual.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

namespace vrex::test {

/// The address the stand-in source gives, and how often it was asked.
struct FakeAddress final : AddressSource {
    static inline std::uint32_t current = 0xC0A80102; // 192.168.1.2
    static inline int asked = 0;
    std::uint32_t hostId() override
    {
        ++asked;
        return current;
    }
};

/// Registered under the name of the real component before the program's own classes, so the
/// main window's definition creates it: registering a name a second time is skipped.
class FakeTCP : public TTCP {
public:
    static constexpr std::string_view ClassName = "TTCP";
    explicit FakeTCP(TComponent* parent) : TTCP(parent)
    {
        setAddressSource(std::make_unique<FakeAddress>());
    }
};

class Windows : public testing::Test {
protected:
    Windows()
        : m_cwd(dir.path()), m_log("RECORDER_LOG", dir.file("log")),
          m_started("RECORDER_STARTED", std::nullopt)
    {
        RegisterClasses({&classOf<FakeTCP>()});
        initializeUnits();
        linkRecorder(dir.path(), "VREX.EXE");
        setHelperDirectory("");
        FakeAddress::current = 0xC0A80102;
        FakeAddress::asked = 0;
    }

    ~Windows() override
    {
        app.reset();
        resetProgramState();
    }

    /// Writes the updater's configuration and, when given, the settings file.
    void prepare(std::optional<std::string> settings, bool updaterConfig = true)
    {
        if (updaterConfig) {
            writeFile(dir.file("vrex.conf"), "user = x\n", 0600);
        }
        if (settings) {
            writeFile(dir.file("vrex-front.cfg"), *settings);
        }
    }

    /// Creates the four window objects in the program's order: the main window, then the dialogs.
    void start()
    {
        app = std::make_unique<TApplication>();
        app->createForm(F_Main);
        app->createForm(F_VREXConf);
        app->createForm(F_Config);
        app->createForm(F_About);
    }

    QStringList status() const { return F_Main->M_Status->lines(); }
    std::vector<Record> runs() const { return readRecords(dir.file("log")); }
    void tick() { F_Main->Timer(F_Main->T_Update); }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i) {
            tick();
        }
    }

    TempDir dir;
    std::unique_ptr<TApplication> app;

private:
    ScopedCwd m_cwd;
    ScopedEnv m_log;
    ScopedEnv m_started;
};

} // namespace vrex::test
