// Benchmarks of the host program at study scale, each run as its own process on studies written here: the
// cost per scenario of a large study against a small one in solution modes 0, 1 and 3, for two shapes of
// scenario, and the peak memory of a long script above the program's own against the size of its file.
//
// The smoke run takes 250 and 2,000 scenarios; ZEL_BENCH_FULL=1 in the environment takes 1,000 and 8,000.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Compare.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

bool fullScale() {
    const char* full = std::getenv("ZEL_BENCH_FULL");
    return full != nullptr && std::string(full) == "1";
}

// The studies go to a folder of their own, left behind by neither a run by hand nor the smoke run.
class StudyFolder {
public:
    StudyFolder() : path_(fs::temp_directory_path() / ("zel-host-scale-" + std::to_string(::getpid()))) {
        fs::create_directories(path_);
    }
    ~StudyFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    StudyFolder(const StudyFolder&) = delete;
    StudyFolder& operator=(const StudyFolder&) = delete;

    // Writes the text as the file and answers its path.
    std::string write(const std::string& name, const std::string& text) const {
        const fs::path file = path_ / name;
        std::ofstream out(file, std::ios::binary);
        out << text;
        if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
        return file.string();
    }

private:
    fs::path path_;
};

const StudyFolder& folder() {
    static const StudyFolder studies;
    return studies;
}

// The shapes of a scenario in the studies written here.
enum class Shape {
    // Its own channel, a progress bar, one process and progress steps.
    Progress,
    // The statics example's: status rows, an upstream object, a sub-case and a raw result data set that
    // names it, a transient step and a chained run result.
    Statics,
};

// Scenario i of the shape, one line of the study's "scenarios" array or more, as the examples lay them out.
std::string scenarioText(Shape shape, std::size_t i, std::size_t steps) {
    const std::string n = std::to_string(i);
    const std::string head =
        "    {\"name\": \"S" + n +
        "\", \"kind\": \"linearStatics\", \"settings\": {\"eventChannel\": " + std::to_string(100 + i) +
        "},\n";
    if (shape == Shape::Statics)
        return head +
               "     \"status\": {\"rows\": [{\"2\": \"Ready\", \"3\": \"\", \"4\": 0}]},\n"
               "     \"globalProcessData\": {\"progressBar\": true, \"resultControls\": true, \"processes\": "
               "[\n"
               "       {\"name\": \"assemble" +
               n +
               "\", \"type\": \"Process::AssembleProcess\"},\n"
               "       {\"name\": \"statics" +
               n +
               "\", \"type\": \"Process::LinearStaticsProcess\", "
               "\"upstream\": [\"mesh" +
               n +
               "\"]}]},\n"
               "     \"boundarySolution\": {\"solverDatabase\": \"s.sdb\", \"resultFiles\": [\"s.op2\"]},\n"
               "     \"objects\": [{\"name\": \"mesh" +
               n +
               "\", \"type\": \"Mesh::FEModel\"}],\n"
               "     \"subCases\": [{\"name\": \"S" +
               n +
               ".Load1\", \"caseIds\": [1], \"integerParameter\": 42}],\n"
               "     \"script\": [\n"
               "      {\"step\": \"progress\", \"increment\": 30, \"text\": \"Assembling\"},\n"
               "      {\"step\": \"statusRow\", \"cells\": {\"2\": \"Assembled\", \"3\": \"step 1 of 2\", "
               "\"4\": 30}},\n"
               "      {\"step\": \"progress\", \"increment\": 70, \"text\": \"Solving\"},\n"
               "      {\"step\": \"transient\", \"hasResults\": true, \"hasRunData\": true},\n"
               "      {\"step\": \"runResult\", \"result\": [{\"code\": 5, \"table\": \"JXRSolverMsg\", "
               "\"message\": 5000}]},\n"
               "      {\"step\": \"rawResult\", \"name\": \"S" +
               n +
               ".Displacements\", \"resultIds\": [1, 2, 3], "
               "\"scenarios\": [\"S" +
               n +
               ".Load1\"], \"scenarioCounts\": [1]}\n"
               "     ]}";
    std::string text = head +
                       "     \"globalProcessData\": {\"progressBar\": true, \"processes\": [{\"name\": \"ls" +
                       n + "\", \"type\": \"Process::LinearStaticsProcess\"}]},\n     \"script\": [\n";
    char increment[32];
    std::snprintf(increment, sizeof increment, "%g", 100.0 / static_cast<double>(steps));
    for (std::size_t s = 0; s < steps; ++s)
        text += std::string("      {\"step\": \"progress\", \"increment\": ") + increment +
                ", \"text\": \"Solving\"}" + (s + 1 < steps ? ",\n" : "\n");
    return text + "     ]}";
}

std::string studyText(std::size_t scenarios, std::size_t steps, Shape shape = Shape::Progress) {
    std::string text =
        "{\n  \"format\": \"zelhost-study/1\",\n  \"project\": {\"name\": \"Fleet\"},\n"
        "  \"models\": [{\"name\": \"M\"}],\n  \"scenarios\": [\n";
    for (std::size_t i = 0; i < scenarios; ++i)
        text += scenarioText(shape, i, steps) + (i + 1 < scenarios ? ",\n" : "\n");
    return text + "  ]\n}\n";
}

struct ProgramRun {
    double seconds = 0;
    // The program's own peak resident set: that of its image alone, from its start to its exit.
    long peakKilobytes = 0;
};

// VmHWM of a process that is still there, in kilobytes; 0 when it is not shown.
long highWaterKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Runs the host program on the study in the solution mode, its output thrown away. The child's peak is read
// when it stops on its way out, traced: the resource usage that wait reports would also count the pages of
// this process, which the child holds until its exec.
ProgramRun runHost(const std::string& study, int mode) {
    const std::string modeText = std::to_string(mode);
    std::vector<std::string> args = {ZEL_HOST_PROGRAM_PATH, "--solution-mode", modeText, study};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot start " + std::string(ZEL_HOST_PROGRAM_PATH));
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execv(ZEL_HOST_PROGRAM_PATH, argv.data());
        ::_exit(127);
    }
    ProgramRun run;
    int status = 0;
    bool first = true;
    for (;;) {
        if (::waitpid(pid, &status, 0) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("cannot wait for the host program");
        }
        if (!WIFSTOPPED(status)) break;
        int forward = 0;
        if (first) {
            // Stopped at its exec: from here on, only its exit is of interest.
            ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
            first = false;
        } else if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            run.peakKilobytes = highWaterKilobytes(pid);
        } else {
            forward = WSTOPSIG(status);
        }
        ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(forward)));
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the host program failed on " + study);
    return run;
}

// Cost per scenario of a large study against a small one, in one solution mode and scenario shape; a
// one-scenario run taken off both sides removes the program's start and end.
void PerScenario_LargeStudy_vs_SmallStudy(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const auto shape = static_cast<Shape>(state.range(1));
    const std::size_t small = fullScale() ? 1'000 : 250;
    const std::size_t large = fullScale() ? 8'000 : 2'000;
    const std::string one = folder().write("one.json", studyText(1, 10, shape));
    const std::string smallStudy = folder().write("small.json", studyText(small, 10, shape));
    const std::string largeStudy = folder().write("large.json", studyText(large, 10, shape));
    std::vector<double> ratios;
    for (auto _ : state) {
        const double start = runHost(one, mode).seconds;
        const double perSmall = (runHost(smallStudy, mode).seconds - start) / static_cast<double>(small - 1);
        const double perLarge = (runHost(largeStudy, mode).seconds - start) / static_cast<double>(large - 1);
        ratios.push_back(perLarge / perSmall);
        state.counters["us_per_scenario_small"] = perSmall * 1e6;
        state.counters["us_per_scenario_large"] = perLarge * 1e6;
    }
    ZELBench::recordOutcome("zelhost mode " + std::to_string(mode) +
                                (shape == Shape::Statics ? ", statics scenarios" : ", progress scenarios") +
                                ": per scenario at " + std::to_string(large) + " / at " +
                                std::to_string(small),
                            ZELBench::median(ratios), 1.5);
}
BENCHMARK(PerScenario_LargeStudy_vs_SmallStudy)
    ->ArgNames({"mode", "shape"})
    ->ArgsProduct({{0, 1, 3}, {static_cast<int64_t>(Shape::Progress), static_cast<int64_t>(Shape::Statics)}})
    ->Iterations(fullScale() ? 3 : 1)
    ->Unit(benchmark::kMillisecond);

// Peak resident memory of one scenario with a 100,000-step script, above that of a one-step study, against
// the size of the study file.
void PeakMemory_100kStepScript_vs_StudyFile(benchmark::State& state) {
    const std::string one = folder().write("one-step.json", studyText(1, 1));
    const std::string longText = studyText(1, 100'000);
    const std::string longScript = folder().write("long-script.json", longText);
    const double fileMegabytes = static_cast<double>(longText.size()) / 1e6;
    std::vector<double> ratios;
    for (auto _ : state) {
        const long own = runHost(one, 0).peakKilobytes;
        const long peak = runHost(longScript, 0).peakKilobytes;
        const double aboveMegabytes = static_cast<double>(peak - own) * 1024 / 1e6;
        ratios.push_back(aboveMegabytes / fileMegabytes);
        state.counters["study_MB"] = fileMegabytes;
        state.counters["program_MB"] = static_cast<double>(own) * 1024 / 1e6;
        state.counters["above_program_MB"] = aboveMegabytes;
    }
    ZELBench::recordOutcome("zelhost 100k-step script: peak memory above the program's / study file",
                            ZELBench::median(ratios), 10.0);
}
BENCHMARK(PeakMemory_100kStepScript_vs_StudyFile)
    ->Iterations(fullScale() ? 3 : 1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!ZELBench::runSpecifiedBenchmarks(argc, argv)) return 1;
    ZELBench::printOutcomes();
    if (!fullScale()) std::printf("  (smoke sizes; ZEL_BENCH_FULL=1 runs 1000 and 8000 scenarios)\n");
    benchmark::Shutdown();
    return 0;
}
