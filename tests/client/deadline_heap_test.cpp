// The heap of fiber deadlines against a sorted multiset, through random
// inserts, early leaves from any place and removals of the soonest.
#include "deadline_heap.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

struct Waiter {
    int deadline = 0;
    std::size_t heap_at = ov_sdk_client::detail::DeadlineHeap<Waiter>::kNowhere;
};

TEST(DeadlineHeap, FollowsASortedSetThroughInsertsAndLeavesAnywhere) {
    using Heap = ov_sdk_client::detail::DeadlineHeap<Waiter>;
    std::mt19937 random(7);
    std::vector<Waiter> waiters(200);
    std::multiset<std::pair<int, Waiter *>> expected;
    Heap heap;
    for (int step = 0; step < 20'000; ++step) {
        Waiter &w = waiters[random() % waiters.size()];
        const bool in = w.heap_at != Heap::kNowhere;
        switch (random() % 3) {
        case 0:  // park with a deadline; few distinct ones, so ties are common
            if (in) break;
            w.deadline = static_cast<int>(random() % 50);
            heap.insert(w);
            expected.emplace(w.deadline, &w);
            break;
        case 1:  // woken early, from wherever it sits
            if (!in) break;
            heap.erase(w);
            expected.erase(expected.find({w.deadline, &w}));
            break;
        default:  // the soonest times out
            if (heap.empty()) break;
            Waiter &first = heap.first();
            ASSERT_EQ(first.deadline, expected.begin()->first);
            heap.erase(first);
            expected.erase(expected.find({first.deadline, &first}));
        }
        ASSERT_EQ(heap.size(), expected.size());
        for (Waiter &each : waiters)
            ASSERT_EQ(each.heap_at != Heap::kNowhere, expected.count({each.deadline, &each}) == 1);
    }
    while (!heap.empty()) {
        ASSERT_EQ(heap.first().deadline, expected.begin()->first);
        expected.erase(expected.find({heap.first().deadline, &heap.first()}));
        heap.erase(heap.first());
    }
    EXPECT_TRUE(expected.empty());
}

}  // namespace
