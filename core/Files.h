#pragma once

#include "core/Expected.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vrex {

/// Whether path names something other than a directory (links are followed).
bool fileExists(const char* path);

/// Removes the file path; a missing file, a directory or any other failure is ignored.
void deleteFile(const char* path);

/// Writes content into a new file path with the given mode from its creation on. An existing file
/// or symbolic link of that name is removed first and the creation is exclusive, so nothing is ever
/// written into an existing file or through a link. A directory of that name is left alone and
/// nothing is written. Returns whether the whole content was written; a file it made but could not
/// write whole is removed again. Done, or the system's error.
Expected<void, SystemError> writeNewFile(const char* path, std::string_view content, mode_t mode);

/// Writes all of data to fd, going on after interruptions and partial writes.
bool writeAll(int fd, std::string_view data);

/// Replaces the file path by one holding content: the content goes to a new file in the same
/// directory ("path.new-" and six characters of this writer's own, made exclusively, never through
/// a link) that is synced to the disk and renamed over path only once it is complete, and the
/// directory is synced after the rename, so path is always either the old file or the whole new
/// one, even after a power cut. A new file
/// gets mode (less the umask); with keepMode an existing regular file's mode is kept. A symbolic
/// link named path is replaced, not written through. Done (path holds content), or the system's
/// error.
Expected<void, SystemError> replaceFile(const char* path, std::string_view content, mode_t mode,
                                        bool keepMode = false);

/// The content of a regular file of at most maxBytes, or why it cannot be read (EISDIR for
/// anything but a regular file, EFBIG for a larger one).
Expected<std::string, SystemError> readRegularFile(const char* path, std::size_t maxBytes);
/// The same for a file already open; the descriptor stays open.
Expected<std::string, SystemError> readRegularFile(int fd, std::size_t maxBytes);

/// Whether a mode grants anybody the right to write.
inline bool hasWriteBits(mode_t mode)
{
    return (mode & 0222) != 0;
}

/// Whether a regular file may not be written: no write permission for anybody, or none for us.
/// Checked on the mode bits too, so that a read-only file stays read-only for the superuser.
bool isReadOnlyFile(const char* path);

/// The current working directory, or "." where it cannot be told.
std::string currentDirectory();

} // namespace vrex
