// The deadlines of parked fibers, soonest first: a binary heap whose items
// know their place in it. Most waits end on readiness long before their
// deadline, so leaving early must be cheap: no search and no allocation
// (a tree of deadlines allocated and rebalanced for every exchange).
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace ov_sdk_client::detail {

// T has `deadline` (ordered by <) and `heap_at` (the item's place, kNowhere
// while outside). The heap holds pointers: items outlive their stay.
template <class T>
class DeadlineHeap {
public:
    static constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);

    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    // The soonest; the heap is not empty.
    T &first() const { return *items_.front(); }

    void insert(T &item) {
        item.heap_at = items_.size();
        items_.push_back(&item);
        up(item.heap_at);
    }

    // The item is in the heap.
    void erase(T &item) {
        const std::size_t at = item.heap_at;
        item.heap_at = kNowhere;
        T *last = items_.back();
        items_.pop_back();
        if (last == &item) return;
        items_[at] = last;
        last->heap_at = at;
        up(at);
        down(last->heap_at);
    }

private:
    bool before(std::size_t a, std::size_t b) const { return items_[a]->deadline < items_[b]->deadline; }

    void swap_places(std::size_t a, std::size_t b) {
        std::swap(items_[a], items_[b]);
        items_[a]->heap_at = a;
        items_[b]->heap_at = b;
    }

    void up(std::size_t at) {
        while (at > 0) {
            const std::size_t parent = (at - 1) / 2;
            if (!before(at, parent)) return;
            swap_places(at, parent);
            at = parent;
        }
    }

    void down(std::size_t at) {
        for (;;) {
            std::size_t soonest = at;
            const std::size_t left = 2 * at + 1, right = left + 1;
            if (left < items_.size() && before(left, soonest)) soonest = left;
            if (right < items_.size() && before(right, soonest)) soonest = right;
            if (soonest == at) return;
            swap_places(at, soonest);
            at = soonest;
        }
    }

    std::vector<T *> items_;
};

}  // namespace ov_sdk_client::detail
