// The loop: ready fibers run one after another; when none is ready, one
// epoll_wait (edge-triggered: a descriptor is registered once, not per
// wait) collects what became readable or writable and the loop runs the
// fibers waiting for it, or those whose deadline passed.
#include "fiber_loop.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <deque>
#include <list>
#include <unordered_map>
#include <utility>

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>

#include "deadline_heap.hpp"

// Valgrind follows a switch to another stack only when told where the
// stacks lie; its header is all macros, which cost nothing outside it.
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define OV_FIBER_VALGRIND 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define OV_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define OV_FIBER_TSAN 1
#endif

namespace ov_sdk_client::detail {
namespace {

namespace ctx = boost::context;

// Only touched pages take memory; device work with its formatting and a
// name lookup stays well within this. The sanitizers' frames are larger.
#if defined(OV_FIBER_ASAN) || defined(OV_FIBER_TSAN)
constexpr std::size_t kStackSize = 1024 * 1024;
#else
constexpr std::size_t kStackSize = 256 * 1024;
#endif
constexpr int kEventsPerWait = 256;

// Where a fiber's stack lies, for the sanitizers.
struct StackBounds {
    const void *bottom = nullptr;
    std::size_t size = 0;
};

// Boost's guarded stack, with its bounds noted.
struct NotedStack {
    ctx::protected_fixedsize_stack inner{kStackSize};
    StackBounds *noted;
    unsigned valgrind_id = 0;

    ctx::stack_context allocate() {
        ctx::stack_context stack = inner.allocate();
        noted->bottom = static_cast<const char *>(stack.sp) - stack.size;
        noted->size = stack.size;
#if defined(OV_FIBER_VALGRIND)
        valgrind_id = VALGRIND_STACK_REGISTER(noted->bottom, stack.sp);
#endif
        return stack;
    }
    void deallocate(ctx::stack_context &stack) noexcept {
#if defined(OV_FIBER_VALGRIND)
        VALGRIND_STACK_DEREGISTER(valgrind_id);
#endif
        inner.deallocate(stack);
    }
};

thread_local FiberLoop *running_loop = nullptr;

}  // namespace

struct FiberLoop::Impl {
    struct Strand {
        ctx::fiber self;  // the fiber, while parked
        ctx::fiber loop;  // the loop, while the fiber runs
        std::function<void()> body;
        StackBounds stack;
        int fd = -1;  // the descriptor waited for, if any
        std::uint32_t wanted = 0;
        bool sleeping = false;
        bool queued = false;
        bool ended = false;
        Woken woken = Woken::Ready;
        Clock::time_point deadline{};  // while in `timers`
        std::size_t heap_at = DeadlineHeap<Strand>::kNowhere;
        void *asan_fake = nullptr;
        void *tsan = nullptr;
        std::list<std::unique_ptr<Strand>>::iterator place;  // in `strands`
    };

    // What epoll said of a descriptor since it was last found drained.
    struct Watched {
        // Nothing at first: registering reports what is ready already.
        std::uint32_t ready = 0;
        bool faulted = false;  // an error or hang-up was reported
        Strand *waiter = nullptr;
    };

    int epoll = -1;
    int event = -1;
    std::list<std::unique_ptr<Strand>> strands;
    std::deque<Strand *> runnable;
    std::unordered_map<int, Watched> fds;
    DeadlineHeap<Strand> timers;
    std::size_t sleepers = 0;
    Strand *current = nullptr;
    FiberLoop *owner = nullptr;
    // The loop's own stack and sanitizer state, while a fiber runs.
    StackBounds loop_stack;
    void *loop_tsan = nullptr;

    ~Impl() {
        if (epoll >= 0) ::close(epoll);
        if (event >= 0) ::close(event);
    }

    void make_runnable(Strand &s, Woken why) {
        if (s.queued) return;
        if (s.heap_at != DeadlineHeap<Strand>::kNowhere) timers.erase(s);
        if (s.fd >= 0) {
            if (auto w = fds.find(s.fd); w != fds.end() && w->second.waiter == &s) w->second.waiter = nullptr;
            s.fd = -1;
        }
        if (s.sleeping) {
            s.sleeping = false;
            --sleepers;
        }
        s.woken = why;
        s.queued = true;
        runnable.push_back(&s);
    }

    // From the loop into a fiber, until it parks or ends.
    void enter(Strand &s) {
        current = &s;
        running_loop = owner;
#if defined(OV_FIBER_TSAN)
        loop_tsan = __tsan_get_current_fiber();
        __tsan_switch_to_fiber(s.tsan, 0);
#endif
#if defined(OV_FIBER_ASAN)
        void *fake = nullptr;
        __sanitizer_start_switch_fiber(&fake, s.stack.bottom, s.stack.size);
#endif
        s.self = std::move(s.self).resume();
#if defined(OV_FIBER_ASAN)
        __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
        current = nullptr;
        if (!s.self) s.ended = true;
    }

    // From a fiber back to the loop, until the loop runs it again.
    void leave(Strand &s) {
#if defined(OV_FIBER_TSAN)
        __tsan_switch_to_fiber(loop_tsan, 0);
#endif
#if defined(OV_FIBER_ASAN)
        __sanitizer_start_switch_fiber(&s.asan_fake, loop_stack.bottom, loop_stack.size);
#endif
        s.loop = std::move(s.loop).resume();
#if defined(OV_FIBER_ASAN)
        __sanitizer_finish_switch_fiber(s.asan_fake, &loop_stack.bottom, &loop_stack.size);
#endif
    }

    Woken park(Strand &s, std::optional<Clock::time_point> deadline) {
        if (deadline) {
            s.deadline = *deadline;
            timers.insert(s);
        }
        s.queued = false;
        leave(s);
        return s.woken;
    }

    // Collects readiness and passed deadlines; blocks only when no fiber is
    // ready to run.
    void poll_kernel() {
        int timeout_ms = -1;
        if (!runnable.empty())
            timeout_ms = 0;
        else if (!timers.empty()) {
            const auto left = timers.first().deadline - Clock::now();
            // Rounded up: a fiber woken before its deadline would only park again.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            timeout_ms = static_cast<int>(std::clamp<std::int64_t>(ms, 0, 60'000));
        }
        epoll_event events[kEventsPerWait];
        const int n = ::epoll_wait(epoll, events, kEventsPerWait, timeout_ms);
        if (n < 0 && errno == EINTR) wake_all(Woken::Interrupted);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == event) {
                std::uint64_t count = 0;
                (void)!::read(event, &count, sizeof count);
                wake_sleepers();
                continue;
            }
            auto w = fds.find(fd);
            if (w == fds.end()) continue;
            std::uint32_t got = events[i].events;
            // An error or hang-up is seen by the next read or write.
            if (got & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) got |= EPOLLIN | EPOLLOUT;
            w->second.ready |= got & (EPOLLIN | EPOLLOUT);
            w->second.faulted = w->second.faulted || (got & (EPOLLERR | EPOLLHUP)) != 0;
            if (Strand *s = w->second.waiter; s && (s->wanted & w->second.ready)) make_runnable(*s, Woken::Ready);
        }
        const auto now = Clock::now();
        while (!timers.empty() && timers.first().deadline <= now) make_runnable(timers.first(), Woken::TimedOut);
    }

    void wake_sleepers() {
        if (sleepers == 0) return;
        for (auto &s : strands)
            if (s->sleeping) make_runnable(*s, Woken::Interrupted);
    }

    void wake_all(Woken why) {
        for (auto &s : strands)
            if (!s->queued && !s->ended && s.get() != current) make_runnable(*s, why);
    }
};

FiberLoop::FiberLoop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FiberLoop::~FiberLoop() = default;

std::unique_ptr<FiberLoop> FiberLoop::create() {
    auto impl = std::make_unique<Impl>();
    impl->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    impl->event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->epoll < 0 || impl->event < 0) return nullptr;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = impl->event;
    if (::epoll_ctl(impl->epoll, EPOLL_CTL_ADD, impl->event, &e) != 0) return nullptr;
    Impl *raw = impl.get();
    std::unique_ptr<FiberLoop> loop(new FiberLoop(std::move(impl)));
    raw->owner = loop.get();
    return loop;
}

FiberLoop *FiberLoop::current() { return running_loop; }

bool FiberLoop::spawn(std::function<void()> body) {
    auto strand = std::make_unique<Impl::Strand>();
    Impl::Strand &s = *strand;
    s.body = std::move(body);
    Impl &impl = *impl_;
    try {
#if defined(OV_FIBER_TSAN)
        // Creating the fiber runs its first lines on its stack already.
        s.tsan = __tsan_create_fiber(0);
        void *here = __tsan_get_current_fiber();
        __tsan_switch_to_fiber(s.tsan, 0);
#endif
        s.self = ctx::fiber(std::allocator_arg, NotedStack{{kStackSize}, &s.stack, 0},
                            [&s, &impl](ctx::fiber &&loop) {
                                s.loop = std::move(loop);
#if defined(OV_FIBER_ASAN)
                                __sanitizer_finish_switch_fiber(nullptr, &impl.loop_stack.bottom,
                                                                &impl.loop_stack.size);
#endif
                                s.body();
                                s.body = nullptr;
#if defined(OV_FIBER_TSAN)
                                __tsan_switch_to_fiber(impl.loop_tsan, 0);
#endif
#if defined(OV_FIBER_ASAN)
                                // The stack ends with the fiber: nothing to keep.
                                __sanitizer_start_switch_fiber(nullptr, impl.loop_stack.bottom, impl.loop_stack.size);
#endif
                                return std::move(s.loop);
                            });
#if defined(OV_FIBER_TSAN)
        __tsan_switch_to_fiber(here, 0);
#endif
    } catch (const std::exception &) {
#if defined(OV_FIBER_TSAN)
        __tsan_destroy_fiber(s.tsan);
#endif
        return false;
    }
    impl.strands.push_back(std::move(strand));
    s.place = std::prev(impl.strands.end());
    s.queued = true;
    impl.runnable.push_back(&s);
    return true;
}

void FiberLoop::run() {
    Impl &impl = *impl_;
    FiberLoop *const outer = running_loop;
    while (!impl.strands.empty()) {
        while (!impl.runnable.empty()) {
            Impl::Strand *s = impl.runnable.front();
            impl.runnable.pop_front();
            s->queued = false;
            impl.enter(*s);
            running_loop = outer;
            if (s->ended) {
#if defined(OV_FIBER_TSAN)
                __tsan_destroy_fiber(s->tsan);
#endif
                impl.strands.erase(s->place);
            }
        }
        if (impl.strands.empty()) break;
        impl.poll_kernel();
    }
}

FiberLoop::Woken FiberLoop::wait(int fd, std::uint32_t events, std::optional<Clock::time_point> deadline) {
    Impl &impl = *impl_;
    auto [w, added] = impl.fds.try_emplace(fd);
    if (added) {
        epoll_event e{};
        e.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        e.data.fd = fd;
        if (::epoll_ctl(impl.epoll, EPOLL_CTL_ADD, fd, &e) != 0 && errno != EEXIST) {
            // Not watchable: let the caller's read or write find out why.
            impl.fds.erase(w);
            return Woken::Ready;
        }
    }
    if (w->second.ready & events) return Woken::Ready;
    if (deadline && *deadline <= Clock::now()) return Woken::TimedOut;
    Impl::Strand &s = *impl.current;
    s.fd = fd;
    s.wanted = events;
    w->second.waiter = &s;
    return impl.park(s, deadline);
}

void FiberLoop::drained(int fd, std::uint32_t events) {
    if (auto w = impl_->fds.find(fd); w != impl_->fds.end()) w->second.ready &= ~events;
}

bool FiberLoop::faulted(int fd) const {
    const auto w = impl_->fds.find(fd);
    return w == impl_->fds.end() || w->second.faulted;
}

void FiberLoop::forget(int fd) {
    if (impl_->fds.erase(fd) > 0) ::epoll_ctl(impl_->epoll, EPOLL_CTL_DEL, fd, nullptr);
}

FiberLoop::Woken FiberLoop::sleep_until(std::optional<Clock::time_point> when) {
    Impl &impl = *impl_;
    if (when && *when <= Clock::now()) return Woken::TimedOut;
    Impl::Strand &s = *impl.current;
    s.sleeping = true;
    ++impl.sleepers;
    return impl.park(s, when);
}

void FiberLoop::notify() {
    const std::uint64_t one = 1;
    (void)!::write(impl_->event, &one, sizeof one);
}

}  // namespace ov_sdk_client::detail
