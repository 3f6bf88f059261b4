#pragma once

#include <chrono>
#include <string>

namespace vrex::updater {

/// Shows a desktop notification through the freedesktop notification service on the session bus.
/// Without a session bus it does nothing and costs nothing; a service that has not answered within
/// longest is given up.
void notifyDesktop(const std::string& summary, const std::string& body,
                   std::chrono::milliseconds longest);

} // namespace vrex::updater
