// Runs a fuzz target without libFuzzer: every file of the given corpus folders, then a fixed-seed series of
// pseudo-random inputs and of mutated corpus files, so that the readers run under g++'s sanitizer builds too.
//
//   fuzzreplay_<name> [-runs=N] [-seed=S] [-max_len=L] [-only=K] [-dump=FILE] [FILE|DIR]...
//
// Input K of a series is made from (seed, K) alone, so a failure reported as input K is reproduced with
// -only=K.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
// Present when a sanitizer runtime is linked in; lets us name the failing input before the process dies.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

struct Options {
    std::uint64_t runs = 20000;
    std::uint64_t seed = 0x5A454C2D46555A5AULL;
    std::size_t maxLen = 512;
    std::optional<std::uint64_t> only;
    std::optional<std::string> dump;
    std::vector<fs::path> paths;
};

// SplitMix64: tiny, and the same sequence on every standard library (std distributions are not).
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // Uniform enough in [0, bound] for input shapes; bound is small.
    std::uint64_t upTo(std::uint64_t bound) { return next() % (bound + 1); }

    std::uint8_t byte() { return static_cast<std::uint8_t>(next()); }

private:
    std::uint64_t state_;
};

// What runs now, for the death callback.
std::string gCurrentName;
const Bytes* gCurrentInput = nullptr;

void reportFailingInput() {
    if (gCurrentInput == nullptr) {
        return;
    }
    const char* file = "replay-failure.bin";
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(gCurrentInput->data()),
              static_cast<std::streamsize>(gCurrentInput->size()));
    std::cerr << "fuzzreplay: failing input: " << gCurrentName << " (" << gCurrentInput->size()
              << " bytes), written to " << (fs::current_path() / file).string() << '\n';
}

template <typename T>
bool parseNumber(std::string_view text, T& out) {
    int base = 10;
    if (text.size() > 2 && text.substr(0, 2) == "0x") {
        text.remove_prefix(2);
        base = 16;
    }
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out, base);
    return !text.empty() && ec == std::errc() && ptr == end;
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&](std::string_view flag) -> std::optional<std::string_view> {
            if (arg.size() > flag.size() && arg.substr(0, flag.size()) == flag) {
                return arg.substr(flag.size());
            }
            return std::nullopt;
        };
        bool ok = true;
        if (auto v = value("-runs=")) {
            ok = parseNumber(*v, options.runs);
        } else if (auto v = value("-seed=")) {
            ok = parseNumber(*v, options.seed);
        } else if (auto v = value("-max_len=")) {
            ok = parseNumber(*v, options.maxLen);
        } else if (auto v = value("-only=")) {
            std::uint64_t k = 0;
            ok = parseNumber(*v, k);
            options.only = k;
        } else if (auto v = value("-dump=")) {
            options.dump = std::string(*v);
        } else if (!arg.empty() && arg.front() == '-') {
            ok = false;
        } else {
            options.paths.emplace_back(arg);
        }
        if (!ok) {
            std::cerr << "fuzzreplay: bad argument '" << arg << "'\n"
                      << "usage: " << argv[0]
                      << " [-runs=N] [-seed=S] [-max_len=L] [-only=K] [-dump=FILE] [FILE|DIR]...\n";
            return std::nullopt;
        }
    }
    return options;
}

std::optional<Bytes> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Corpus files in a stable order, so that runs are alike on every machine.
std::optional<std::vector<fs::path>> corpusFiles(const std::vector<fs::path>& paths) {
    std::vector<fs::path> files;
    for (const auto& path : paths) {
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            for (const auto& entry : fs::recursive_directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
        } else if (fs::is_regular_file(path, ec)) {
            files.push_back(path);
        } else {
            std::cerr << "fuzzreplay: no such file or folder: " << path.string() << '\n';
            return std::nullopt;
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

Bytes randomInput(Random& rng, std::size_t maxLen) {
    Bytes input(rng.upTo(maxLen));
    for (auto& b : input) {
        b = rng.byte();
    }
    return input;
}

// A few edits of a corpus file: what gets past a reader's magic and header checks to its inner paths.
Bytes mutatedInput(Random& rng, const std::vector<Bytes>& seeds) {
    Bytes input = seeds[rng.upTo(seeds.size() - 1)];
    static constexpr std::uint8_t interesting[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
    const auto edits = 1 + rng.upTo(3);
    for (std::uint64_t e = 0; e < edits; ++e) {
        switch (rng.upTo(4)) {
        case 0:  // flip a bit
            if (!input.empty()) {
                input[rng.upTo(input.size() - 1)] ^= static_cast<std::uint8_t>(1U << rng.upTo(7));
            }
            break;
        case 1:  // a boundary value
            if (!input.empty()) {
                input[rng.upTo(input.size() - 1)] = interesting[rng.upTo(std::size(interesting) - 1)];
            }
            break;
        case 2:  // cut short
            input.resize(rng.upTo(input.size()));
            break;
        case 3: {  // random bytes in
            const auto at = rng.upTo(input.size());
            const auto count = 1 + rng.upTo(15);
            Bytes extra(count);
            for (auto& b : extra) {
                b = rng.byte();
            }
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
            break;
        }
        default: {  // a slice repeated; each edit adds at most 64 bytes
            if (!input.empty()) {
                const auto from = rng.upTo(input.size() - 1);
                const auto len = 1 + rng.upTo(std::min<std::uint64_t>(input.size() - from - 1, 63));
                Bytes slice(input.begin() + static_cast<std::ptrdiff_t>(from),
                            input.begin() + static_cast<std::ptrdiff_t>(from + len));
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(from), slice.begin(), slice.end());
            }
            break;
        }
        }
    }
    return input;
}

// Series index k: [0, runs) random inputs, [runs, 2 * runs) mutated corpus files when there is a corpus.
Bytes seriesInput(const Options& options, const std::vector<Bytes>& seeds, std::uint64_t k) {
    Random rng(options.seed ^ (k * 0xD6E8FEB86659FD93ULL));
    rng.next();
    if (k < options.runs || seeds.empty()) {
        return randomInput(rng, options.maxLen);
    }
    return mutatedInput(rng, seeds);
}

void runOne(const std::string& name, const Bytes& input) {
    gCurrentName = name;
    gCurrentInput = &input;
    // A buffer of exactly the input's size, never the vector's spare capacity, so that ASan sees a read past
    // the end; new[] of zero bytes still gives a distinct pointer, as libFuzzer does for the empty input.
    auto buffer = std::make_unique<std::uint8_t[]>(input.size());
    std::copy(input.begin(), input.end(), buffer.get());
    LLVMFuzzerTestOneInput(buffer.get(), input.size());
    gCurrentInput = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    const auto options = parseOptions(argc, argv);
    if (!options) {
        return 2;
    }
    const auto files = corpusFiles(options->paths);
    if (!files) {
        return 2;
    }
    if (__sanitizer_set_death_callback != nullptr) {
        __sanitizer_set_death_callback(reportFailingInput);
    }

    std::vector<Bytes> seeds;
    for (const auto& file : *files) {
        auto bytes = readFile(file);
        if (!bytes) {
            std::cerr << "fuzzreplay: cannot read " << file.string() << '\n';
            return 2;
        }
        seeds.push_back(std::move(*bytes));
    }

    const std::uint64_t seriesLength = seeds.empty() ? options->runs : 2 * options->runs;
    if (options->only) {
        if (*options->only >= seriesLength) {
            std::cerr << "fuzzreplay: -only=" << *options->only << " is past the series (" << seriesLength
                      << " inputs)\n";
            return 2;
        }
        const Bytes input = seriesInput(*options, seeds, *options->only);
        if (options->dump) {
            std::ofstream out(*options->dump, std::ios::binary);
            out.write(reinterpret_cast<const char*>(input.data()),
                      static_cast<std::streamsize>(input.size()));
            if (!out) {
                std::cerr << "fuzzreplay: cannot write " << *options->dump << '\n';
                return 2;
            }
        }
        runOne("series input " + std::to_string(*options->only), input);
        std::cout << "fuzzreplay: ran series input " << *options->only << '\n';
        return 0;
    }

    for (std::size_t i = 0; i < files->size(); ++i) {
        runOne((*files)[i].string(), seeds[i]);
    }
    for (std::uint64_t k = 0; k < seriesLength; ++k) {
        runOne("series input " + std::to_string(k) + " (reproduce with -only=" + std::to_string(k) + ")",
               seriesInput(*options, seeds, k));
    }
    std::cout << "fuzzreplay: ran " << files->size() << " corpus files and " << seriesLength
              << " series inputs (seed " << options->seed << ")\n";
    return 0;
}
