#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vrex {

/// A colour of a definition: one of the desktop's colour roles, or a fixed red-green-blue value.
struct TColor {
    enum class Role {
        Default,
        DlgWindow,
        EntryField,
        WindowText,
        BtnFace,
        BtnText,
        AppWorkSpace,
        Menu,
        Fixed
    };
    Role role = Role::Default;
    std::uint32_t rgb = 0; ///< 0xRRGGBB, for Role::Fixed

    constexpr bool isDefault() const { return role == Role::Default; }
};

inline constexpr TColor clDlgWindow{TColor::Role::DlgWindow};
inline constexpr TColor clEntryField{TColor::Role::EntryField};
inline constexpr TColor clWindowText{TColor::Role::WindowText};
inline constexpr TColor clBtnFace{TColor::Role::BtnFace};
inline constexpr TColor clBtnText{TColor::Role::BtnText};
inline constexpr TColor clAppWorkSpace{TColor::Role::AppWorkSpace};
inline constexpr TColor clMenu{TColor::Role::Menu};
inline constexpr TColor clGreen{TColor::Role::Fixed, 0x008000};
inline constexpr TColor clRed{TColor::Role::Fixed, 0xFF0000};
inline constexpr TColor clBlue{TColor::Role::Fixed, 0x0000FF};

/// A font of a definition by its family name ("WarpSans", "System VIO"); an empty name keeps the
/// parent's.
struct FontDef {
    std::string_view name = {};
    int pointSize = 0;
    bool underline = false;

    constexpr bool isDefault() const { return name.empty(); }
};

/// A place in the parent's client area, measured from its left and lower edges.
struct Bounds {
    int left = 0;
    int bottom = 0;
    int width = 0;
    int height = 0;

    constexpr bool isSet() const { return width > 0 && height > 0; }
};

struct Binding {
    std::string_view event = {};   ///< OnClick, OnTimer, OnCreate, ...
    std::string_view handler = {}; ///< the published name of the window's handler
};

struct Property {
    std::string_view name = {};
    std::string_view value = {};
};

/// One component of a window: its class by name, its place, look, properties and events, and the
/// components defined inside it.
struct ComponentDef {
    std::string_view name = {};
    std::string_view className = {};
    std::string_view text = {};
    Bounds bounds = {};
    int tabOrder = -1; ///< -1 takes no focus
    FontDef font = {};
    TColor color = {};
    TColor textColor = {};
    std::vector<Property> properties = {};
    std::vector<Binding> events = {};
    std::vector<ComponentDef> children = {};
};

enum class FormPosition {
    ScreenCenter, ///< centred by the frame size when the window is created
    Fixed,        ///< the frame's lower-left corner at (left, bottom) on the screen
};

/// A whole window: frame, client area, position and the components inside it.
struct FormDef {
    std::string_view name = {};
    std::string_view caption = {};
    int clientWidth = 0;
    int clientHeight = 0;
    int frameWidth = 0; ///< the frame size by which the window is placed
    int frameHeight = 0;
    FormPosition position = FormPosition::ScreenCenter;
    int left = 0;
    int bottom = 0;
    TColor color = {};
    FontDef font = {};
    std::vector<Binding> events = {};
    std::vector<ComponentDef> components = {};
};

/// The screen position (top-based, as Qt measures) of a frame of the given size whose lower-left
/// corner lies `bottom` above the lower edge of a screen of height screenHeight.
constexpr int topFromBottom(int screenHeight, int bottom, int frameHeight)
{
    return screenHeight - bottom - frameHeight;
}

struct ScreenPlace {
    int left = 0;
    int top = 0;
};

/// Where a window of the definition lies on a screen of the given size. A fixed place that would
/// put the frame partly or wholly off a small screen moves just as far as it must to lie wholly on
/// it (its top left corner first, where the title bar is, when the screen is smaller than the
/// frame).
constexpr ScreenPlace placeOnScreen(const FormDef& def, int screenWidth, int screenHeight)
{
    int left = def.left;
    int bottom = def.bottom;
    if (def.position == FormPosition::ScreenCenter) {
        left = (screenWidth - def.frameWidth) / 2;
        bottom = (screenHeight - def.frameHeight) / 2;
        left = left < 0 ? 0 : left;
        bottom = bottom < 0 ? 0 : bottom;
        return {left, topFromBottom(screenHeight, bottom, def.frameHeight)};
    }
    const auto within = [](int value, int low, int high) {
        return value > high ? (high > low ? high : low) : value < low ? low : value;
    };
    return {within(left, 0, screenWidth - def.frameWidth),
            within(topFromBottom(screenHeight, bottom, def.frameHeight), 0,
                   screenHeight - def.frameHeight)};
}

} // namespace vrex
