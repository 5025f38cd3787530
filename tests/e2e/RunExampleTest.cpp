// scripts/run-example in a tree of its own, with stand-ins for the build and the host program, run from
// another folder: the arguments reach the host program as given, in the caller's folder.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "E2ESupport.h"

namespace {

using namespace zel_e2e;
namespace fs = std::filesystem;

void writeProgram(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    writeFile(path.string(), text);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

struct ScriptRun {
    int exitCode = -1;
    std::string out;
};

// Runs the tree's scripts/run-example with the arguments in `directory`, the stand-ins first on PATH.
ScriptRun runScript(const fs::path& tree, const fs::path& tools, const fs::path& directory,
                    const std::vector<std::string>& args) {
    const std::string outPath = (tree / "script.out").string();
    std::vector<std::string> words{"bash", (tree / "scripts/run-example").string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const char* path = std::getenv("PATH");
    std::vector<std::string> variables{"PATH=" + tools.string() + ":" +
                                       (path != nullptr ? path : "/usr/bin:/bin")};
    std::vector<char*> env;
    for (std::string& variable : variables) env.push_back(variable.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = 0;
    ScriptRun run;
    const int spawned = posix_spawnp(&pid, "bash", &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readFile(outPath);
    return run;
}

TEST(RunExample, HandsTheArgumentsToTheHostProgramAsGivenInTheCallersFolder) {
    const fs::path tree = testFileName(".tree");
    const fs::path tools = testFileName(".tools");
    const fs::path caller = testFileName(".caller");
    fs::create_directories(caller);
    fs::create_directories(tree / "scripts");
    fs::copy_file(fs::path(ZEL_SOURCE_DIR) / "scripts/run-example", tree / "scripts/run-example");
    writeProgram(tree / "scripts/install-deps", "#!/usr/bin/env bash\n");
    writeProgram(tools / "cmake", "#!/bin/sh\n");
    // The host program says where it runs and what it got, one argument a line.
    writeProgram(tree / "build/default/bin/zelhost",
                 "#!/bin/sh\necho \"in $PWD\"\nfor a in \"$@\"; do echo \"arg $a\"; done\n");
    const std::string example = (tree / "examples/linear-statics.json").string();

    const struct {
        std::vector<std::string> args;
        std::vector<std::string> received;
    } cases[] = {
        {{"my.json"}, {"my.json"}},
        {{"my.json", "--async"}, {"my.json", "--async"}},
        {{"--solution-mode", "3"}, {"--solution-mode", "3", example}},
        {{"--solution-mode", "3", "sub/my.json"}, {"--solution-mode", "3", "sub/my.json"}},
        {{"--module=/elsewhere/m.so", "my.json"}, {"--module=/elsewhere/m.so", "my.json"}},
        {{"--version"}, {"--version"}},
        {{}, {example}},
    };
    for (const auto& c : cases) {
        std::string expected = "in " + caller.string() + "\n";
        for (const std::string& arg : c.received) expected += "arg " + arg + "\n";
        const ScriptRun run = runScript(tree, tools, caller, c.args);
        SCOPED_TRACE("output:\n" + run.out);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.out.ends_with(expected));
    }

    // From the repository's folder, the default study as README shows it.
    const ScriptRun run = runScript(tree, tools, tree, {});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.ends_with("run-example: build/default/bin/zelhost examples/linear-statics.json\nin " +
                                  tree.string() + "\narg examples/linear-statics.json\n"))
        << run.out;
}

}  // namespace
