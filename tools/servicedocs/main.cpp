// Writes the updater's table of services into README.md and the man page vrex.exe(1), so that
// neither can drift from what the updater does (a test checks that they hold it):
//
//   vrex_servicedocs README.md dist/vrex.exe.1
//
// The build's "docs" target runs it on the source tree.

#include "updater/services/Providers.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

/// Replaces what lies between start and the next end in document by text; false when either is
/// not there.
bool replaceBetween(std::string& document, const std::string& start, const std::string& end,
                    const std::string& text)
{
    const std::size_t from = document.find(start);
    if (from == std::string::npos) {
        return false;
    }
    const std::size_t to = document.find(end, from + start.size());
    if (to == std::string::npos) {
        return false;
    }
    document.replace(from + start.size(), to - from - start.size(), text);
    return true;
}

bool writeAll(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vrex_servicedocs README.md vrex.exe.1\n");
        return 2;
    }
    using namespace vrex::updater;
    const std::string markdown = presetMarkdown();
    const std::string header = markdown.substr(0, markdown.find("| --- |"));
    std::string readme = readAll(argv[1]);
    std::string manPage = readAll(argv[2]);
    // The README's table is found by its header; the man page's list by its section and the
    // sentence that names every preset.
    const bool found =
        replaceBetween(readme, "\n" + header, "\n\n",
                       markdown.substr(header.size(), markdown.size() - header.size() - 1)) &&
        replaceBetween(manPage, ".SH PROVIDERS\n", ".SH ", presetManPage()) &&
        replaceBetween(manPage, "(a service known by name: ", "), ", presetNames());
    if (!found) {
        std::fprintf(stderr, "vrex_servicedocs: the places of the table were not found\n");
        return 1;
    }
    if (!writeAll(argv[1], readme) || !writeAll(argv[2], manPage)) {
        std::perror("vrex_servicedocs");
        return 1;
    }
    return 0;
}
