#include "core/ProgramLookup.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vrex {

namespace {

bool isCandidate(const std::string& path, bool executable)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    return !executable || ::access(path.c_str(), X_OK) == 0;
}

std::string joinPath(std::string_view dir, std::string_view name)
{
    std::string path(dir.empty() ? "." : dir);
    if (path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

std::string& helperDir()
{
    static std::string dir;
    return dir;
}

} // namespace

std::optional<std::string> findInDirectory(std::string_view dir, std::string_view name,
                                           bool executable)
{
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string exact = joinPath(dir, name);
    if (isCandidate(exact, executable)) {
        return exact;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(
        ::opendir(exact.substr(0, exact.size() - name.size()).c_str()), ::closedir);
    DIR* const d = directory.get();
    if (d == nullptr) {
        return std::nullopt;
    }
    const std::string wanted(name);
    std::vector<std::string> matches;
    while (const dirent* entry = ::readdir(d)) {
        if (::strcasecmp(entry->d_name, wanted.c_str()) == 0) {
            matches.emplace_back(entry->d_name);
        }
    }
    std::sort(matches.begin(), matches.end());
    for (const std::string& match : matches) {
        std::string path = joinPath(dir, match);
        if (isCandidate(path, executable)) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<std::string> findProgram(std::string_view name, std::string_view helperDir)
{
    if (name.find('/') != std::string_view::npos) {
        std::string path(name);
        return isCandidate(path, true) ? std::optional(path) : std::nullopt;
    }
    std::vector<std::string_view> dirs{"."};
    const char* pathVar = std::getenv("PATH");
    std::string_view rest = pathVar != nullptr ? pathVar : "";
    while (pathVar != nullptr) {
        const std::size_t colon = rest.find(':');
        dirs.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    if (!helperDir.empty()) {
        dirs.push_back(helperDir);
    }
    for (std::string_view dir : dirs) {
        if (auto found = findInDirectory(dir, name, true)) {
            return found;
        }
    }
    return std::nullopt;
}

bool isShippedProgram(const std::string& found, std::string_view helperDir, std::string_view name)
{
    const auto shipped = findInDirectory(helperDir, name, true);
    struct stat a {};
    struct stat b {};
    return shipped && ::stat(found.c_str(), &a) == 0 && ::stat(shipped->c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

const std::string& helperDirectory()
{
    return helperDir();
}

void setHelperDirectory(std::string dir)
{
    helperDir() = std::move(dir);
}

std::string executableDirectory()
{
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0) {
        return ".";
    }
    buffer.resize(static_cast<std::size_t>(n));
    const std::size_t slash = buffer.rfind('/');
    return slash == 0 ? "/" : buffer.substr(0, slash);
}

} // namespace vrex
