// The loops the thread team runs: every iteration runs once, what the threads gather arrives
// whole, a reduction combines every range in order, and a contested mark is claimed by exactly
// one of them.
#include "parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace scene {
namespace {

// Counts below, at and far above the grain, so both the plain loop and the team are used.
class GatherTest : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(GatherTest, GathersEveryIterationsItemsOnceEvenOrUneven) {
  const std::int64_t count = GetParam();
  for (const bool uneven : {false, true}) {
    std::vector<std::int64_t> out{-1};  // what was there stays first
    // Iteration i gives i % 3 items, so some threads collect nothing.
    Gather(
        count, out,
        [](std::int64_t i, std::vector<std::int64_t>& list) {
          for (std::int64_t k = 0; k < i % 3; ++k) list.push_back(i * 3 + k);
        },
        64, uneven ? Schedule::kOneAtATime : Schedule::kRanges);
    ASSERT_EQ(out.front(), -1);
    std::vector<std::int64_t> expected;
    for (std::int64_t i = 0; i < count; ++i)
      for (std::int64_t k = 0; k < i % 3; ++k) expected.push_back(i * 3 + k);
    std::vector<std::int64_t> got(out.begin() + 1, out.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << (uneven ? "uneven" : "even");
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, GatherTest, ::testing::Values(0, 1, 63, 64, 100000),
                         [](const ::testing::TestParamInfo<std::int64_t>& info) {
                           return "N" + std::to_string(info.param);
                         });

TEST(ParallelTest, EachContestedMarkIsClaimedByExactlyOneIteration) {
  // Every mark is wanted by eight iterations spread over the range; the winners must be one
  // per mark, and a mark already holding the value is never claimed again.
  constexpr std::int64_t kMarks = 20000, kWanting = 8;
  std::vector<std::uint32_t> marks(kMarks, 0);
  marks[7] = 5;
  std::vector<std::int64_t> winners;
  Gather(
      kMarks * kWanting, winners,
      [&](std::int64_t i, std::vector<std::int64_t>& list) {
        const std::int64_t mark = i % kMarks;
        if (SharedMarks::Claim(marks[static_cast<std::size_t>(mark)], 5)) list.push_back(mark);
      },
      1024);
  std::sort(winners.begin(), winners.end());
  std::vector<std::int64_t> expected(kMarks);
  std::iota(expected.begin(), expected.end(), 0);
  expected.erase(expected.begin() + 7);
  EXPECT_EQ(winners, expected);
  EXPECT_TRUE(std::all_of(marks.begin(), marks.end(), [](std::uint32_t m) { return m == 5; }));
}

// An exception in one iteration reaches the caller, once the rest of the loop has run when the
// loop was shared out, rather than ending the process. The iterations throwing sit in the middle
// and at the very end, so a helper (not the calling thread) is likely to meet one. (On a machine
// that gives the team one thread, the plain loops are what this covers.)
TEST(ParallelTest, AnIterationsExceptionReachesTheCaller) {
  constexpr std::int64_t kCount = 100000;
  const std::vector<std::pair<const char*, std::function<void(std::function<void(std::int64_t)>)>>> loops = {
      {"ForEachIndex", [](auto body) { ForEachIndex(kCount, body, 64); }},
      {"ForEachTask", [](auto body) { ForEachTask(kCount, body); }},
      {"Gather in ranges",
       [](auto body) {
         std::vector<int> out;
         Gather(
             kCount, out, [&](std::int64_t i, std::vector<int>&) { body(i); }, 64);
       }},
      {"Gather one at a time",
       [](auto body) {
         std::vector<int> out;
         Gather(
             kCount, out, [&](std::int64_t i, std::vector<int>&) { body(i); }, 64, Schedule::kOneAtATime);
       }},
      {"ForEachRange",
       [](auto body) {
         ForEachRange(kCount, 64, [&](int thread, std::int64_t begin, std::int64_t end) {
           if (thread < 0 || thread >= TeamSize()) throw std::logic_error("thread out of range");
           for (std::int64_t i = begin; i < end; ++i) body(i);
         });
       }},
      {"Reduce",
       [](auto body) {
         Reduce(
             kCount, 64, std::int64_t{0},
             [&](std::int64_t begin, std::int64_t end) {
               for (std::int64_t i = begin; i < end; ++i) body(i);
               return end - begin;
             },
             [](std::int64_t a, std::int64_t b) { return a + b; });
       }},
  };
  for (const auto& [name, loop] : loops) {
    std::vector<std::atomic<int>> ran(kCount);
    try {
      loop([&](std::int64_t i) {
        if (i == kCount - 1 || i == kCount / 2) throw std::length_error("iteration " + std::to_string(i));
        ran[static_cast<std::size_t>(i)].fetch_add(1);
      });
      ADD_FAILURE() << name << ": nothing was thrown";
    } catch (const std::length_error& e) {
      const std::string what = e.what();
      EXPECT_TRUE(what == "iteration 99999" || what == "iteration 50000") << name << ": " << what;
    }
    std::int64_t once = 0;
    for (const std::atomic<int>& count : ran) {
      ASSERT_LE(count.load(), 1) << name;
      once += count.load();
    }
    // Shared out, only what followed a throw in its own chunk is left out: two chunks at most,
    // each a part of the loop that shrinks as the team grows.
    if (TeamSize() > 1) {
      const std::int64_t share =
          (kCount + kTuning.chunksPerThread * TeamSize() - 1) / (kTuning.chunksPerThread * TeamSize());
      EXPECT_GE(once, kCount - 2 - 2 * share) << name;
      EXPECT_GT(once, kCount / 2) << name;
    }
  }
}

// The ranges' results are combined in the ranges' order, whatever thread ran each: a combine
// that only associates (joining strings of the indices) gives the plain loop's answer.
TEST(ParallelTest, ReduceCombinesTheRangesInOrder) {
  for (const std::int64_t count : {std::int64_t{0}, std::int64_t{1}, std::int64_t{63}, std::int64_t{20000}}) {
    const std::vector<std::int64_t> all = Reduce(
        count, 64, std::vector<std::int64_t>{},
        [](std::int64_t begin, std::int64_t end) {
          std::vector<std::int64_t> part;
          for (std::int64_t i = begin; i < end; ++i) part.push_back(i);
          return part;
        },
        [](std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
          a.insert(a.end(), b.begin(), b.end());
          return a;
        });
    std::vector<std::int64_t> expected(static_cast<std::size_t>(count));
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(all, expected) << count;
  }
}

// A loop started after the helpers have gone to sleep (an idle pause longer than their spin)
// wakes them, and a burst of loops with pauses around the spin's length loses no iteration.
TEST(ParallelTest, LoopsAfterTheHelpersSleptRunEveryIterationOnce) {
  constexpr std::int64_t kCount = 50000;
  for (const auto pause : {std::chrono::microseconds(0), kTuning.helperSpin, 3 * kTuning.helperSpin,
                           std::chrono::microseconds(20000)}) {
    for (int round = 0; round < 5; ++round) {
      std::this_thread::sleep_for(pause);
      std::vector<std::atomic<int>> hits(kCount);
      ForEachIndex(
          kCount, [&](std::int64_t i) { hits[static_cast<std::size_t>(i)].fetch_add(1); }, 256);
      for (const std::atomic<int>& hit : hits) ASSERT_EQ(hit.load(), 1) << pause.count() << " us";
    }
  }
}

// Loops started from several threads at once (one holds the helpers, the others run alone) and
// loops inside a loop's iterations each run every iteration once.
TEST(ParallelTest, ConcurrentAndNestedLoopsRunEveryIterationOnce) {
  constexpr std::int64_t kOuter = 64, kInner = 5000;
  std::vector<std::atomic<int>> hits(kOuter * kInner);
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      ForEachIndex(
          kOuter / 4,
          [&](std::int64_t o) {
            const std::int64_t outer = t * (kOuter / 4) + o;
            ForEachIndex(
                kInner, [&](std::int64_t i) { hits[outer * kInner + i].fetch_add(1); }, 16);
          },
          1);
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (const std::atomic<int>& hit : hits) ASSERT_EQ(hit.load(), 1);
}

}  // namespace
}  // namespace scene
