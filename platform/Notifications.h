#pragma once

namespace vrex {

/// Whether the session has a bus, but no desktop notification service on it, running or
/// started on demand: the updater's notifications would then reach nobody. Asks the bus, one
/// second at most for each question. Without a session bus there is no desktop to tell.
bool sessionLacksNotifications();

} // namespace vrex
