// Helpers of the end-to-end tests: the real module and host program, runs of the program with their output
// and exit code, and study files written into a temporary folder of the test program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace zel_e2e {

inline const std::string kModulePath = ZEL_COMPONENT_MODULE_PATH;
inline const std::string kExamplesDir = std::string(ZEL_SOURCE_DIR) + "/examples/";

struct HostRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// A folder of the test program's own in the system's temporary folder, made on first use and removed when
// the program ends, so that no run leaves files where it was started (a source tree, say).
class TestFolder {
public:
    static const std::string& path() {
        static TestFolder folder;
        return folder.path_;
    }

private:
    TestFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zel-e2e-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
        path_ = pattern;
    }
    ~TestFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    std::string path_;
};

// A file path for the running test, unique among the tests of the program (parameterised names hold '/').
inline std::string testFileName(const std::string& suffix) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    return TestFolder::path() + "/" + name + suffix;
}

#ifdef ZEL_HOST_PROGRAM_PATH
inline const std::string kHostProgram = ZEL_HOST_PROGRAM_PATH;

// Starts the host program with the arguments and the file actions; the error number of posix_spawn. The
// program starts with every signal's default action, whatever the test program ignores.
inline int spawnHost(const std::vector<std::string>& args, const posix_spawn_file_actions_t& actions,
                     pid_t& pid) {
    std::vector<std::string> words{kHostProgram};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int spawned = posix_spawn(&pid, kHostProgram.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

// Waits for the process's end: its exit code, or 128 + the signal that ended it.
inline int exitCodeOf(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Where a run's standard output goes: a file of the test; the same file as standard error (the run's `out`
// then holds both, in the order written); a device that is always full; nowhere (closed); a pipe whose
// reader is gone.
enum class Output { File, WithErrors, Full, Closed, BrokenPipe };

// Runs the host program with the arguments, its standard output as `output` says and standard error going
// to a file of the test; in `directory` when one is given.
inline HostRun runHost(const std::vector<std::string>& args, Output output = Output::File,
                       const std::string& directory = {}) {
    const std::string outPath = testFileName(".out");
    const std::string errPath = testFileName(".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeEnds[2] = {-1, -1};
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    switch (output) {
    case Output::File:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    case Output::WithErrors:
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        break;
    case Output::Full:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
        break;
    case Output::Closed:
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        break;
    case Output::BrokenPipe:
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return HostRun{-1, "", std::string("pipe: ") + std::strerror(errno)};
        }
        // Nobody reads: the reading end is closed before the program writes.
        close(pipeEnds[0]);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        break;
    }
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    HostRun run;
    pid_t pid = 0;
    const int spawned = spawnHost(args, actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeEnds[1] >= 0) close(pipeEnds[1]);
    if (spawned != 0) {
        run.err = "cannot start " + kHostProgram + ": " + std::strerror(spawned);
        return run;
    }
    run.exitCode = exitCodeOf(pid);
    if (output == Output::File) run.out = readFile(outPath);
    run.err = readFile(errPath);
    if (output == Output::WithErrors) run.out = std::exchange(run.err, {});
    return run;
}
#endif

}  // namespace zel_e2e
