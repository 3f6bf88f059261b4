#include "core/Launcher.h"

#include "core/Process.h"
#include "core/ProgramLookup.h"
#include "core/ShortString.h"

#include <cerrno>
#include <cstdlib>

namespace vrex {

bool ExecNewSession = true;
bool ExecNoWait = true;
std::uint32_t ExecError = 0;

bool isStartFailure(std::uint32_t code)
{
    return code == StartNotFound || code == StartNotExecutable || code == StartBadFormat ||
           code == StartNoResources;
}

std::uint32_t startFailureCode(int errnoValue)
{
    switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return StartNotFound;
    case EACCES:
    case EPERM:
    case ETXTBSY:
    case EISDIR:
        return StartNotExecutable;
    case ENOEXEC:
    case ELIBBAD:
    case ELIBACC:
    case EINVAL:
        return StartBadFormat;
    default:
        return StartNoResources;
    }
}

std::vector<std::string> splitParameters(std::string_view parameters)
{
    std::vector<std::string> args;
    std::size_t pos = 0;
    while (pos < parameters.size()) {
        const std::size_t start = parameters.find_first_not_of(' ', pos);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(parameters.find(' ', start), parameters.size());
        args.emplace_back(parameters.substr(start, end - start));
        pos = end;
    }
    return args;
}

std::string upperCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

LaunchRequest applyCommandFileRule(std::string_view program, std::string_view parameters)
{
    LaunchRequest request{upperCase(program), std::string(parameters)};
    if (request.program.find(".CMD") != std::string::npos) {
        request.parameters = join({"/c ", request.program, " ", parameters}).str();
        const char* shell = std::getenv("OS2_SHELL");
        request.program = Str255(shell != nullptr ? shell : "").str();
        if (request.program.empty()) {
            request.program = "CMD.EXE";
        }
    }
    return request;
}

std::uint32_t ExecProgram(std::string_view programName, std::string_view parameters)
{
    // The texts are taken as zero-terminated copies: a zero byte ends each.
    programName = programName.substr(0, programName.find('\0'));
    parameters = parameters.substr(0, parameters.find('\0'));
    const std::string name = Str255(programName).str();
    std::vector<std::string> args = splitParameters(Str255(parameters).view());
    args.insert(args.begin(), name);

    const auto path = findProgram(name, helperDirectory());
    if (!path) {
        ExecError = StartNotFound;
        return 0;
    }
    if (!ExecNewSession && !ExecNoWait) {
        const auto exitCode = runAndWait(*path, args, ChildInput::Null);
        ExecError = exitCode ? 0 : startFailureCode(exitCode.error().number);
        return exitCode ? static_cast<std::uint32_t>(*exitCode) : 0;
    }
    const auto pid = startDetached(*path, args);
    ExecError = pid ? 0 : startFailureCode(pid.error().number);
    return pid ? static_cast<std::uint32_t>(*pid) : 0;
}

} // namespace vrex
