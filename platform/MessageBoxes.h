#pragma once

#include <string_view>

namespace vrex {

/// Rings the bell, then shows a modal box titled "Error" with the stop icon, the message and one
/// button "Ok"; returns when the user has dismissed it.
void ErrorBox(std::string_view message);

/// Shows a modal box titled "VREX Frontend" with the information icon, the message and one
/// button "Ok"; returns when the user has dismissed it.
void InfoBox(std::string_view message);

/// The check after every launch: a start failure in ExecError shows "Error!!!"; anything else,
/// zero or not, shows nothing.
void startCheck();

} // namespace vrex
