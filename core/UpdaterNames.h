#pragma once

#include <string_view>

namespace vrex {

/// The updater's program name, as the front end looks it up, and the name of its configuration.
inline constexpr std::string_view UpdaterProgram = "VREX.exe";
inline constexpr const char* UpdaterConfigFile = "vrex.conf";

} // namespace vrex
