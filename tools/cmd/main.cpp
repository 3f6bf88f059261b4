// The command processor that runs the front end's command files: "cmd.exe /c FILE".
//
// It reads FILE (CR LF or LF line ends), skips blank lines and remarks, and runs every other line
// as one program with its arguments, waiting for each. One "< FILE" redirects a program's input.
// It is no shell: nothing in a line is expanded, quoted or interpreted otherwise.

#include "core/CommandFile.h"
#include "core/Files.h"
#include "core/Process.h"
#include "core/ProgramLookup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fail(std::size_t lineNumber, const std::string& message)
{
    std::fprintf(stderr, "cmd.exe: line %zu: %s\n", lineNumber, message.c_str());
    return 1;
}

/// Finds a data file: a path with a directory part as it is, a bare name in the current directory,
/// its case ignored.
std::string findDataFile(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    return vrex::findInDirectory(".", name, false).value_or(name);
}

/// Runs one command line and returns the program's exit code, or -1 when the line cannot be run.
int runLine(std::size_t lineNumber, const vrex::CommandLine& line, const std::string& helperDir)
{
    const auto program = vrex::findProgram(line.args.front(), helperDir);
    if (!program) {
        fail(lineNumber, line.args.front() + ": program not found");
        return -1;
    }
    int inputFd = -1;
    if (!line.input.empty()) {
        const std::string path = findDataFile(line.input);
        inputFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (inputFd < 0 || ::fstat(inputFd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const std::string reason = inputFd < 0 ? std::strerror(errno) : "not a regular file";
            if (inputFd >= 0) {
                ::close(inputFd);
            }
            fail(lineNumber, line.input + ": " + reason);
            return -1;
        }
        ::fcntl(inputFd, F_SETFL, 0);
    }
    const auto exitCode =
        vrex::runAndWait(*program, line.args,
                         inputFd >= 0 ? vrex::ChildInput::Fd : vrex::ChildInput::Inherit, inputFd);
    if (inputFd >= 0) {
        ::close(inputFd);
    }
    if (!exitCode) {
        fail(lineNumber, line.args.front() + ": " + exitCode.error().words());
        return -1;
    }
    return *exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || ::strcasecmp(argv[1], "/c") != 0) {
        std::fprintf(stderr, "usage: cmd.exe /c FILE\n");
        return 1;
    }
    const std::string file = findDataFile(argv[2]);
    const auto text = vrex::readRegularFile(file.c_str(), 1 << 20);
    if (!text) {
        std::fprintf(stderr, "cmd.exe: %s: %s\n", argv[2], text.error().words().c_str());
        return 1;
    }
    const std::string helperDir = vrex::executableDirectory();
    int exitCode = 0;
    std::size_t lineNumber = 0;
    for (std::string_view raw : vrex::splitLines(*text)) {
        ++lineNumber;
        const vrex::CommandLine line = vrex::parseCommandLine(raw);
        if (line.kind == vrex::CommandLine::Kind::Error) {
            return fail(lineNumber, line.message);
        }
        if (line.kind == vrex::CommandLine::Kind::Run) {
            exitCode = runLine(lineNumber, line, helperDir);
            if (exitCode < 0) {
                return 1;
            }
        }
    }
    return exitCode;
}
