#pragma once

#include "updater/model/Outcome.h"

#include <string>
#include <vector>

namespace vrex::updater {

inline constexpr const char* ConfigFileName = "vrex.conf";
inline constexpr const char* StateFileName = "vrex.state";

/// "--makeconf": reads user name, password and allowed users from standard input and writes a
/// new vrex.conf, private to its owner from its creation on.
int makeConfig();

/// "--host NAME": registers NAME once, unless the state says there is nothing to do or the host
/// is paused.
int registerHost(const std::string& name);

/// "--set [KEY=VALUE...]": changes those settings of vrex.conf in place (its comments and other
/// lines kept, private to its owner), taken from the arguments or, without any, from the lines
/// of standard input, the only place a password may come from.
int setConfig(const std::vector<std::string>& arguments);

/// "--status [--host NAME]": reports each host of vrex.state (or NAME alone) on standard output;
/// the exit code says whether every one is verified at its name servers.
int showStatus(const std::string& name);

} // namespace vrex::updater
