#pragma once

#include "core/ShortString.h"

#include <cstdint>
#include <type_traits>

namespace vrex {

/// The front end's four settings, laid out exactly as the 54 bytes of "vrex-front.cfg".
struct TFrontCfg {
    ShortString<50> Domain;     ///< the host name handed to the updater
    std::uint8_t Minutes = 0;   ///< the update interval, in one-minute ticks
    std::uint8_t Mode = 0;      ///< 0 timer mode, any other value IP auto update mode
    std::uint8_t AutoStart = 0; ///< 1 starts updating at start-up; any other value does not
};

static_assert(sizeof(TFrontCfg) == 54, "the settings record is the 54-byte image of the file");
static_assert(std::is_trivially_copyable_v<TFrontCfg> && std::is_standard_layout_v<TFrontCfg>);

/// The one settings record of the process, all zero at program start.
extern TFrontCfg FrontCfg;

inline constexpr const char* SettingsFileName = "vrex-front.cfg";

/// Fills cfg from the start of the settings file, byte for byte, up to 54 bytes; bytes the file
/// does not have keep their values. Every failure is silent. Only a writable regular file is read:
/// a read-only file, a directory, a FIFO or a device counts as unreadable and changes nothing.
/// Returns whether the file could be opened (an empty file counts as read).
bool readSettingsFile(TFrontCfg& cfg, const char* path = SettingsFileName);

/// Stores the 54 bytes of cfg in the settings file. The bytes go to a new file in the same
/// directory that replaces the old one only once it is complete, so the file is always either the
/// old one or the whole new one. A read-only settings file is left as it is; a symbolic link of
/// that name is replaced by a regular file, never written through. Every failure is silent.
void writeSettingsFile(const TFrontCfg& cfg, const char* path = SettingsFileName);

} // namespace vrex
