#pragma once

// Small windows for the platform layer's tests: each logs what happens to it.

#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Form.h"
#include "platform/Registry.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace vrex::test {

inline std::vector<std::string> events;

template <int N> class ProbeDialog;

class ProbeMain;
inline ProbeMain* P_Main = nullptr;
inline ProbeDialog<1>* P_One = nullptr;
inline ProbeDialog<2>* P_Two = nullptr;

inline const FormDef& probeMainDefinition()
{
    // The window table keeps the shape of its definition: one line per property group.
    // clang-format off
    static const FormDef def{
        .name = "P_Main",
        .caption = "Probe main",
        .clientWidth = 200,
        .clientHeight = 100,
        .frameWidth = 208,
        .frameHeight = 130,
        .events = {{"OnCreate", "onCreate"}, {"OnActivate", "onActivate"}, {"OnClose", "onClose"}},
        .components = {
            {.name = "Boom", .className = "TButton", .text = "Boom",
             .bounds = {.left = 0, .bottom = 0, .width = 100, .height = 30}, .tabOrder = 0,
             .events = {{"OnClick", "boom"}}},
            {.name = "Fine", .className = "TButton", .text = "Fine",
             .bounds = {.left = 100, .bottom = 0, .width = 100, .height = 30}, .tabOrder = 1,
             .events = {{"OnClick", "fine"}}},
        },
    };
    // clang-format on
    return def;
}

class ProbeMain : public TForm {
public:
    static constexpr std::string_view ClassName = "TProbeMain";
    ProbeMain() : TForm(probeMainDefinition()) {}
    ~ProbeMain() override { events.push_back("destroy P_Main"); }

    TButton* Boom = nullptr;
    TButton* Fine = nullptr;
    bool failCreate = false;
    static inline bool failNextCreate = false;

    void onCreate(TComponent*);
    void onActivate(TComponent*) { events.push_back("activate P_Main"); }
    void onClose(TComponent*, TCloseAction&) { events.push_back("close P_Main"); }
    void boom(TComponent*)
    {
        events.push_back("boom");
        throw std::runtime_error("Something went wrong in boom");
    }
    void fine(TComponent*) { events.push_back("fine"); }

protected:
    Published published() override
    {
        return {{field("Boom", Boom), field("Fine", Fine)},
                {method("onCreate", this, &ProbeMain::onCreate),
                 method("onActivate", this, &ProbeMain::onActivate),
                 method("onClose", this, &ProbeMain::onClose),
                 method("boom", this, &ProbeMain::boom), method("fine", this, &ProbeMain::fine)}};
    }
};

template <int N> const FormDef& probeDialogDefinition()
{
    static const std::string name = "P_Dialog" + std::to_string(N);
    // The window table keeps the shape of its definition: one line per property group.
    // clang-format off
    static const FormDef def{
        .name = name,
        .caption = "Probe dialog",
        .clientWidth = 150,
        .clientHeight = 60,
        .frameWidth = 158,
        .frameHeight = 90,
        .components = {{.name = "Edit", .className = "TEdit",
                        .bounds = {.left = 10, .bottom = 10, .width = 100, .height = 22},
                        .tabOrder = 0}},
    };
    // clang-format on
    return def;
}

template <int N> class ProbeDialog : public TForm {
public:
    static constexpr std::string_view ClassName = N == 1 ? "TProbeDialog1" : "TProbeDialog2";
    ProbeDialog() : TForm(probeDialogDefinition<N>())
    {
        events.push_back("create P_Dialog" + std::to_string(N));
    }
    ~ProbeDialog() override { events.push_back("destroy P_Dialog" + std::to_string(N)); }
    TEdit* Edit = nullptr;

protected:
    Published published() override { return {{field("Edit", Edit)}, {}}; }
};

inline void ProbeMain::onCreate(TComponent*)
{
    events.push_back(std::string("create P_Main, dialogs ") +
                     (P_One == nullptr && P_Two == nullptr ? "empty" : "set"));
    if (failNextCreate) {
        failNextCreate = false;
        throw std::runtime_error("creation failed");
    }
}

inline void registerProbeClasses()
{
    RegisterClasses({&classOf<ProbeMain>(), &classOf<ProbeDialog<1>>(), &classOf<ProbeDialog<2>>(),
                     &classOf<TButton>(), &classOf<TEdit>()});
}

/// Clears what a probe run left behind.
inline void resetProbes()
{
    events.clear();
    P_Main = nullptr;
    P_One = nullptr;
    P_Two = nullptr;
    autoCreateList().clear();
}

} // namespace vrex::test
