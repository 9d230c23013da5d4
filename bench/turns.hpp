// Two timed runs of one round, the one that goes first swapping every
// round: a run leaves work behind (the simulator closing its connections)
// that falls on whatever runs after it.
#pragma once

namespace ov_bench {

template <class A, class B>
void in_turns(int round, A &&a, B &&b) {
    if (round % 2 == 0) {
        a();
        b();
    } else {
        b();
        a();
    }
}

}  // namespace ov_bench
