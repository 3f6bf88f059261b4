#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vrex {

/// Finds the entry name in directory dir, matching the name exactly first and then without regard
/// to case (names come from a system whose file names ignore case). With executable set, only an
/// executable regular file counts; otherwise any regular file. Returns the path "dir/entry".
std::optional<std::string> findInDirectory(std::string_view dir, std::string_view name,
                                           bool executable);

/// Finds the program file for name. A name with a directory part is taken as it is. A bare name is
/// looked up in the current directory, then in each directory of PATH, then in helperDir, where
/// the programs shipped with the front end lie; the first executable regular file wins.
std::optional<std::string> findProgram(std::string_view name, std::string_view helperDir);

/// Whether the program file found for name is the one shipped in helperDir (the same file, by
/// device and inode), not a user's own program of that name found first.
bool isShippedProgram(const std::string& found, std::string_view helperDir, std::string_view name);

/// The directory that holds the shipped helper programs, as set by setHelperDirectory.
const std::string& helperDirectory();
void setHelperDirectory(std::string dir);

/// The directory of the running executable.
std::string executableDirectory();

} // namespace vrex
