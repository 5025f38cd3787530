// The journal on its own: its order over threads, its capacity and indices, clearing, switching off and the
// two ways of recording (by text, by a kept name).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zelhost/Journal.h"

namespace zelhost {
namespace {

// "t3" and its running number, as the writers below record them.
struct Written {
    int thread;
    int number;
};
Written writtenBy(const JournalEntry& entry) {
    return {std::stoi(entry.object.substr(1)), std::stoi(entry.args)};
}

// Every thread's entries in the snapshot are its first ones, in the order it made them, none missing.
void expectEachThreadsPrefix(const std::vector<JournalEntry>& entries, int threads) {
    std::vector<int> seen(static_cast<std::size_t>(threads), 0);
    for (const JournalEntry& entry : entries) {
        const Written written = writtenBy(entry);
        ASSERT_GE(written.thread, 0);
        ASSERT_LT(written.thread, threads);
        ASSERT_EQ(written.number, seen[static_cast<std::size_t>(written.thread)]++)
            << "thread " << written.thread << " out of order or with a gap";
    }
}

TEST(Journal, ThreadsRecordingWhileOthersReadLoseNothingAndKeepEachThreadsOrder) {
    constexpr int kWriters = 6;
    constexpr int kPerWriter = 4'000;
    Journal journal;
    std::atomic<int> running{kWriters};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&, t] {
            // Half record by text, half under a kept name: both land in the same order.
            const std::string object = "t" + std::to_string(t);
            const Journal::Name name = journal.name(object);
            for (int i = 0; i < kPerWriter; ++i) {
                if (t % 2 == 0)
                    journal.record(object, "write", std::to_string(i));
                else
                    journal.record(name, "write", std::to_string(i));
            }
            running.fetch_sub(1);
        });
    }
    std::atomic<int> snapshots{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            do {
                const std::vector<JournalEntry> entries = journal.entries();
                expectEachThreadsPrefix(entries, kWriters);
                // A count taken after a snapshot never finds fewer entries than it.
                const std::size_t count = journal.count("", "write");
                EXPECT_GE(count, entries.size());
                snapshots.fetch_add(1);
            } while (running.load() > 0);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::thread& reader : readers) reader.join();

    EXPECT_GE(snapshots.load(), 2);
    const std::vector<JournalEntry> entries = journal.entries();
    ASSERT_EQ(entries.size(), std::size_t{kWriters} * kPerWriter);
    expectEachThreadsPrefix(entries, kWriters);
    for (int t = 0; t < kWriters; ++t)
        EXPECT_EQ(journal.count("t" + std::to_string(t), "write"), std::size_t{kPerWriter}) << t;
    EXPECT_EQ(journal.count("", "write"), std::size_t{kWriters} * kPerWriter);
    EXPECT_NE(journal.find("t0.write(" + std::to_string(kPerWriter - 1) + ")"), Journal::npos);
    EXPECT_EQ(journal.find("*.write", entries.size()), Journal::npos);
}

// Two threads taking turns: each call is made after the other thread's previous one, so the journal must
// show them strictly alternating.
TEST(Journal, CallsOrderedBetweenThreadsAppearInThatOrder) {
    constexpr int kTurns = 500;
    Journal journal;
    const Journal::Name ping = journal.name("ping");
    std::mutex mutex;
    std::condition_variable turned;
    int turn = 0;
    const auto player = [&](int me) {
        for (int i = 0; i < kTurns; ++i) {
            std::unique_lock lock(mutex);
            turned.wait(lock, [&] { return turn % 2 == me; });
            if (me == 0)
                journal.record(ping, "hit", std::to_string(turn));
            else
                journal.record("pong", "hit", std::to_string(turn));
            ++turn;
            turned.notify_all();
        }
    };
    std::thread first(player, 0);
    std::thread second(player, 1);
    first.join();
    second.join();

    const std::vector<JournalEntry> entries = journal.entries();
    ASSERT_EQ(entries.size(), std::size_t{2 * kTurns});
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].object, i % 2 == 0 ? "ping" : "pong") << i;
        EXPECT_EQ(entries[i].args, std::to_string(i)) << i;
    }
    EXPECT_TRUE(journal.containsInOrder({"ping.hit(0)", "pong.hit(1)", "ping.hit(2)", "pong.hit(999)"}));
    EXPECT_FALSE(journal.containsInOrder({"pong.hit(1)", "ping.hit(0)"}));
}

TEST(Journal, CapacityKeepsTheNewestEntriesWhileThreadsRecordAndIndicesCountTheDroppedOnes) {
    constexpr int kWriters = 4;
    constexpr int kPerWriter = 3'000;
    constexpr std::size_t kCapacity = 500;
    Journal journal;
    journal.setCapacity(kCapacity);
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&, t] {
            const std::string object = "t" + std::to_string(t);
            for (int i = 0; i < kPerWriter; ++i) journal.record(object, "write", std::to_string(i));
        });
    }
    for (std::thread& thread : threads) thread.join();

    const std::size_t total = std::size_t{kWriters} * kPerWriter;
    const std::vector<JournalEntry> entries = journal.entries();
    ASSERT_EQ(entries.size(), kCapacity);
    EXPECT_EQ(journal.count("", "write"), kCapacity);
    // The oldest kept entry has the index of the first of the newest kCapacity.
    EXPECT_EQ(journal.find("*.write"), total - kCapacity);
    EXPECT_EQ(journal.find("*.write", total - 1), total - 1);
    EXPECT_EQ(journal.find("*.write", total), Journal::npos);
    // Each thread's last entry is among the newest ones, and each thread's kept entries run to it.
    for (int t = 0; t < kWriters; ++t) {
        int last = -1;
        for (const JournalEntry& entry : entries) {
            const Written written = writtenBy(entry);
            if (written.thread != t) continue;
            if (last >= 0) {
                EXPECT_EQ(written.number, last + 1) << t;
            }
            last = written.number;
        }
        // A thread that finished early may have none left.
        if (last >= 0) {
            EXPECT_EQ(last, kPerWriter - 1) << t;
        }
    }
}

TEST(Journal, CapacityOnOneThread) {
    struct Case {
        const char* name;
        std::size_t capacity;
        int recorded;
        std::size_t kept;
    };
    const Case cases[] = {
        {"below capacity", 10, 4, 4},
        {"exactly full", 4, 4, 4},
        {"overflowing", 4, 11, 4},
        {"zero counts as one", 0, 3, 1},
    };
    for (const Case& c : cases) {
        Journal journal;
        journal.setCapacity(c.capacity);
        EXPECT_EQ(journal.capacity(), std::max<std::size_t>(c.capacity, 1)) << c.name;
        for (int i = 0; i < c.recorded; ++i) journal.record("o", "op", std::to_string(i));
        const std::vector<std::string> lines = journal.lines();
        ASSERT_EQ(lines.size(), c.kept) << c.name;
        const std::size_t firstKept = static_cast<std::size_t>(c.recorded) - c.kept;
        for (std::size_t i = 0; i < c.kept; ++i)
            EXPECT_EQ(lines[i], "o.op(" + std::to_string(firstKept + i) + ")") << c.name;
        EXPECT_EQ(journal.find("o.op"), firstKept) << c.name;
        EXPECT_EQ(journal.find("o.op(" + std::to_string(c.recorded - 1) + ")"),
                  static_cast<std::size_t>(c.recorded - 1))
            << c.name;
    }
}

// Argument texts from empty to far larger than the journal's blocks of storage, with the oldest dropped.
TEST(Journal, EntriesOfAnySizeComeBackWhole) {
    const std::size_t sizes[] = {0, 1, 100, 20'000, 3, 70'000, 5, 16'000, 0, 9};
    constexpr std::size_t kCapacity = 4;
    Journal journal;
    journal.setCapacity(kCapacity);
    std::vector<std::string> recorded;
    for (int round = 0; round < 3; ++round) {
        for (const std::size_t size : sizes) {
            recorded.push_back(std::string(size, static_cast<char>('a' + recorded.size() % 26)));
            journal.record("o", "op", recorded.back());
            const std::vector<JournalEntry> entries = journal.entries();
            const std::size_t kept = std::min(recorded.size(), kCapacity);
            ASSERT_EQ(entries.size(), kept);
            for (std::size_t i = 0; i < kept; ++i)
                ASSERT_EQ(entries[i].args, recorded[recorded.size() - kept + i])
                    << recorded.size() << " " << i;
        }
    }
    EXPECT_EQ(journal.find("o.op(" + recorded.back() + ")"), recorded.size() - 1);
}

TEST(Journal, ASmallerCapacityDropsTheOldestAtOnce) {
    Journal journal;
    for (int i = 0; i < 10; ++i) journal.record("o", "op", std::to_string(i));
    journal.setCapacity(3);
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"o.op(7)", "o.op(8)", "o.op(9)"}));
    EXPECT_EQ(journal.find("o.op"), 7u);
    EXPECT_EQ(journal.find("o.op(6)"), Journal::npos);
    // A larger capacity brings nothing back; new entries are kept up to it.
    journal.setCapacity(5);
    journal.record("o", "op", "10");
    EXPECT_EQ(journal.count("o", "op"), 4u);
    EXPECT_EQ(journal.find("o.op(10)"), 10u);
}

TEST(Journal, ClearingDropsEveryEntryAndStartsTheIndicesAgain) {
    Journal journal;
    const Journal::Name kept = journal.name("kept");
    for (int i = 0; i < 5; ++i) journal.record("gone", "op", std::to_string(i));
    journal.record(kept, "op", "before");
    journal.clear();
    EXPECT_TRUE(journal.entries().empty());
    EXPECT_EQ(journal.count("", "op"), 0u);
    EXPECT_EQ(journal.find("*.op"), Journal::npos);

    journal.record(kept, "op", "after");
    journal.record("gone", "op", "again");
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"kept.op(after)", "gone.op(again)"}));
    EXPECT_EQ(journal.find("kept.op"), 0u);
    EXPECT_EQ(journal.find("gone.op"), 1u);
    EXPECT_EQ(journal.count("gone", "op"), 1u);
}

TEST(Journal, SwitchedOffItRecordsNothingAndTakesNoIndex) {
    Journal journal;
    const Journal::Name name = journal.name("n");
    journal.record("o", "op", "0");
    journal.setEnabled(false);
    EXPECT_FALSE(journal.enabled());
    journal.record("o", "op", "1");
    journal.record(name, "op", "2");
    journal.setEnabled(true);
    journal.record(name, "op", "3");
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"o.op(0)", "n.op(3)"}));
    EXPECT_EQ(journal.find("n.op(3)"), 1u);
}

TEST(Journal, PatternsMatchObjectOperationAndArguments) {
    Journal journal;
    journal.record("scenario:Static1", "setBatchMode", "true");
    journal.record(journal.name("bench.listener"), "handleEvent", "");
    journal.record("session:1", "openProject", "Bracket,mode=6");
    struct Case {
        const char* pattern;
        std::size_t found;
    };
    const Case cases[] = {
        {"scenario:Static1.setBatchMode", 0},
        {"scenario:Static1.setBatchMode(true)", 0},
        {"scenario:Static1.setBatchMode(false)", Journal::npos},
        {"*.setBatchMode", 0},
        {"setBatchMode", 0},
        {"bench.listener.handleEvent", 1},
        {"bench.listener.handleEvent()", 1},
        {"listener.handleEvent", Journal::npos},
        {"session:1.openProject(Bracket,mode=6)", 2},
        {"session:1.openProject(Bracket", Journal::npos},
        {"session:1.openProject(Bracket)", Journal::npos},
        {"*.closeProject", Journal::npos},
    };
    for (const Case& c : cases) EXPECT_EQ(journal.find(c.pattern), c.found) << c.pattern;
    EXPECT_EQ(journal.count("", "handleEvent"), 1u);
    EXPECT_EQ(journal.count("bench.listener", "handleEvent"), 1u);
    EXPECT_EQ(journal.count("bench", "handleEvent"), 0u);
    EXPECT_TRUE(journal.containsInOrder({}));
    EXPECT_TRUE(journal.containsInOrder({"*.setBatchMode(true)", "*.openProject"}));
    EXPECT_FALSE(journal.containsInOrder({"*.openProject", "*.setBatchMode"}));
}

TEST(Journal, ArgumentTextsBuiltOnTheStackReadAsWritten) {
    struct Case {
        const char* name;
        std::string expected;
        std::function<void(Journal::Args&)> write;
    };
    const std::string longText(300, 'x');
    const Case cases[] = {
        {"numbers and separators", "31,1008,0",
         [](Journal::Args& args) { args << int64_t{31} << ',' << int32_t{1008} << ',' << 0; }},
        {"extremes", "-9223372036854775808,18446744073709551615",
         [](Journal::Args& args) {
             args << std::numeric_limits<int64_t>::min() << ',' << std::numeric_limits<uint64_t>::max();
         }},
        {"texts", "Solving the linear system,false",
         [](Journal::Args& args) { args << std::string("Solving the linear system") << ',' << "false"; }},
        {"nothing", "", [](Journal::Args&) {}},
        {"longer than the buffer", "7," + longText + ",8",
         [&](Journal::Args& args) { args << 7 << ',' << longText << ',' << 8; }},
    };
    for (const Case& c : cases) {
        Journal::Args args;
        c.write(args);
        EXPECT_EQ(args.text(), c.expected) << c.name;
        Journal journal;
        journal.record(journal.name("o"), "op", args.text());
        ASSERT_EQ(journal.entries().size(), 1u) << c.name;
        EXPECT_EQ(journal.entries()[0].args, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace zelhost
