#include "TestSupport.h"
#include "core/CommandFile.h"

#include <gtest/gtest.h>

namespace vrex {
namespace {

using Kind = CommandLine::Kind;
using test::TempDir;

struct LineCase {
    const char* name;
    std::string line;
    Kind kind;
    std::vector<std::string> args;
    std::string input;
};
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandLineParsing : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLineParsing, GivesADefinedAnswerForEveryLine)
{
    const CommandLine parsed = parseCommandLine(GetParam().line);
    EXPECT_EQ(parsed.kind, GetParam().kind);
    EXPECT_EQ(parsed.args, GetParam().args);
    EXPECT_EQ(parsed.input, GetParam().input);
    EXPECT_EQ(parsed.message.empty(), GetParam().kind != Kind::Error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineParsing,
    testing::Values(LineCase{"Blank", "   \r", Kind::Skip, {}, {}},
                    LineCase{"Remark", "REM Batchfile to create vrex.conf\r", Kind::Skip, {}, {}},
                    LineCase{"RemarkAnyCase", "rem x", Kind::Skip, {}, {}},
                    LineCase{"RemAlone", "REM", Kind::Skip, {}, {}},
                    LineCase{"NotARemark", "REMOVE.EXE a", Kind::Run, {"REMOVE.EXE", "a"}, {}},
                    LineCase{"Makeconf",
                             "VREX.exe --makeconf < 246makeconf.txt\r",
                             Kind::Run,
                             {"VREX.exe", "--makeconf"},
                             "246makeconf.txt"},
                    LineCase{
                        "JoinedRedirection", "prog <in.txt a", Kind::Run, {"prog", "a"}, "in.txt"},
                    LineCase{"RedirectionFirst", "< in prog", Kind::Run, {"prog"}, "in"},
                    LineCase{"NothingElseIsSpecial",
                             "prog $HOME | x > y & `z` 'q q'",
                             Kind::Run,
                             {"prog", "$HOME", "|", "x", ">", "y", "&", "`z`", "'q", "q'"},
                             {}},
                    LineCase{"RedirectionWithoutFile", "prog <", Kind::Error, {}, {}},
                    LineCase{"TwoRedirections", "prog < a < b", Kind::Error, {}, {}},
                    LineCase{"OnlyARedirection", "< a", Kind::Error, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandFile, LinesEndAtLineFeeds)
{
    EXPECT_EQ(splitLines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a\r", "b", "", "c"}));
    EXPECT_TRUE(splitLines("").empty());
}

/// The real command processor on real command files, with the recording helper as its program.
class CommandProcessor : public testing::Test {
protected:
    CommandProcessor() { test::linkRecorder(dir.path(), "VREX.EXE"); }

    test::RunResult run(const std::string& file, const std::vector<std::string>& env = {})
    {
        std::vector<std::string> all{"RECORDER_LOG=" + dir.file("log"), "OS2_SHELL="};
        all.insert(all.end(), env.begin(), env.end());
        return test::runProgram({test::CommandProcessorPath, "/c", file}, dir.path(), all);
    }

    TempDir dir;
};

TEST_F(CommandProcessor, RunsTheMakeconfFileWithItsInputRedirected)
{
    test::writeFile(dir.file("246makeconf.cmd"), "REM Batchfile to create vrex.conf\r\n"
                                                 "VREX.exe --makeconf < 246makeconf.txt\r\n");
    test::writeFile(dir.file("246makeconf.txt"), "user\r\np a$s; w\r\nroot,test\r\n", 0600);
    const test::RunResult result = run("246MAKECONF.CMD");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const auto records = test::readRecords(dir.file("log"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].args, (std::vector<std::string>{"VREX.exe", "--makeconf"}));
    EXPECT_EQ(records[0].input, "user\r\np a$s; w\r\nroot,test\r\n");
    EXPECT_EQ(records[0].inputMode, "0600 file");
}

TEST_F(CommandProcessor, RunsEveryLineInTurnAndEndsWithTheLastExitCode)
{
    test::writeFile(dir.file("many.cmd"), "vrex.exe one\n\n  \nrem skipped\nVREX.EXE two three\n");
    const test::RunResult result = run("many.cmd", {"RECORDER_EXIT=5"});
    EXPECT_EQ(result.exitCode, 5);
    const auto records = test::readRecords(dir.file("log"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].args, (std::vector<std::string>{"vrex.exe", "one"}));
    EXPECT_EQ(records[1].args, (std::vector<std::string>{"VREX.EXE", "two", "three"}));
}

TEST_F(CommandProcessor, EndsWithTheExitCodeOfTheLastLine)
{
    for (const auto& [lines, code] :
         {std::pair<std::string, int>{"vrex.exe 3\nvrex.exe 0\nvrex.exe 7\n", 7},
          {"vrex.exe 7\nvrex.exe 3\nvrex.exe 0\n", 0},
          {"vrex.exe 9\nrem the last line runs nothing\n", 9}}) {
        test::writeFile(dir.file("codes.cmd"), lines);
        EXPECT_EQ(run("codes.cmd", {"RECORDER_EXIT=last-argument"}).exitCode, code) << lines;
    }
}

TEST_F(CommandProcessor, StartedWithItsInputClosedStillRedirectsTheLinesInput)
{
    test::writeFile(dir.file("246makeconf.cmd"), "VREX.exe --makeconf < 246makeconf.txt\r\n");
    test::writeFile(dir.file("246makeconf.txt"), "user\r\npass\r\nroot\r\n", 0600);
    const test::RunResult result = test::runProgram(
        {"/bin/sh", "-c", "exec \"$0\" /c 246makeconf.cmd <&-", test::CommandProcessorPath},
        dir.path(), {"RECORDER_LOG=" + dir.file("log"), "OS2_SHELL="});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const auto records = test::readRecords(dir.file("log"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].input, "user\r\npass\r\nroot\r\n");
    EXPECT_EQ(records[0].inputMode, "0600 file");
}

TEST_F(CommandProcessor, PassesShellCharactersThroughAsTheyAre)
{
    test::writeFile(dir.file("x.cmd"), "VREX.EXE $(touch pwned) ;touch pwned `touch pwned`\n");
    EXPECT_EQ(run("x.cmd").exitCode, 0);
    EXPECT_FALSE(test::exists(dir.file("pwned")));
    const auto records = test::readRecords(dir.file("log"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].args[1], "$(touch");
}

struct FailingFile {
    const char* name;
    std::string content;
    std::string message;
};
void PrintTo(const FailingFile& c, std::ostream* os)
{
    *os << c.name;
}

class CommandProcessorRefuses : public CommandProcessor,
                                public testing::WithParamInterface<FailingFile> {};

TEST_P(CommandProcessorRefuses, ALineItCannotRunWithOneLineAndExitCode1)
{
    test::writeFile(dir.file("f.cmd"), GetParam().content);
    const test::RunResult result = run("f.cmd");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.errors.find(GetParam().message), std::string::npos) << result.errors;
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1);
    EXPECT_TRUE(test::readRecords(dir.file("log")).empty()) << "later lines are not run";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandProcessorRefuses,
    testing::Values(FailingFile{"MissingProgram", "NOSUCH.EXE a\nVREX.EXE\n",
                                "line 1: NOSUCH.EXE: program not found"},
                    FailingFile{"MissingInput", "VREX.EXE < nothere.txt\n", "line 1: nothere.txt"},
                    FailingFile{"InputIsADirectory", "VREX.EXE < .\nVREX.EXE\n",
                                "not a regular file"},
                    FailingFile{"BadRedirection", "REM\r\nVREX.EXE <\r\nVREX.EXE\r\n", "line 2:"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandProcessor, RefusesAMissingFileAndBadUsage)
{
    EXPECT_EQ(run("absent.cmd").exitCode, 1);
    EXPECT_EQ(test::runProgram({test::CommandProcessorPath}, dir.path()).exitCode, 1);
    EXPECT_EQ(test::runProgram({test::CommandProcessorPath, "/k", "x"}, dir.path()).exitCode, 1);
}

} // namespace
} // namespace vrex
