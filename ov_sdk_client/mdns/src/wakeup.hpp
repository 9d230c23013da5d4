// An eventfd that wakes a thread blocked in poll(), so that stopping a
// browser or responder takes effect at once instead of after a timeout.
#pragma once

namespace ov_mdns {

class Wakeup {
public:
    Wakeup();
    Wakeup(const Wakeup &) = delete;
    Wakeup &operator=(const Wakeup &) = delete;
    ~Wakeup();

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void signal();
    void drain();

private:
    int fd_ = -1;
};

}  // namespace ov_mdns
