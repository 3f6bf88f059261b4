#pragma once

#include <string>

namespace vrex::updater {

/// Shows a desktop notification through the freedesktop notification service on the session bus.
/// Without a session bus it does nothing and costs nothing; a service that does not answer within
/// a few seconds is given up.
void notifyDesktop(const std::string& summary, const std::string& body);

} // namespace vrex::updater
