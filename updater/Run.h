#pragma once

#include "updater/model/Outcome.h"

#include <string>

namespace vrex::updater {

inline constexpr const char* ConfigFileName = "vrex.conf";
inline constexpr const char* StateFileName = "vrex.state";

/// "--makeconf": reads user name, password and allowed users from standard input and writes a
/// new vrex.conf, private to its owner from its creation on.
int makeConfig();

/// "--host NAME": registers NAME once, unless the state says there is nothing to do or the host
/// is paused.
int registerHost(const std::string& name);

} // namespace vrex::updater
