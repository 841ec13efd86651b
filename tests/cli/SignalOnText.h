#pragma once
// A signal arriving at a chosen point of a run, in-process: the program's
// handler puts the signal's number on a pipe, and these put it there.

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>

namespace orvane::cli {

// Standard output that, the first time a text appears in it, puts a signal's
// number on the pipe as the program's handler does: a signal arriving at
// that very point of the run.
class SignalOnText : public std::stringbuf {
public:
    void arm(std::string text, int fd, unsigned char signalNumber)
    {
        text_ = std::move(text);
        fd_ = fd;
        signal_ = signalNumber;
    }
    [[nodiscard]] bool fired() const { return fired_; }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        const std::streamsize put = std::stringbuf::xsputn(s, n);
        check();
        return put;
    }
    int_type overflow(int_type c) override
    {
        const int_type put = std::stringbuf::overflow(c);
        check();
        return put;
    }

private:
    void check()
    {
        if (fired_ || fd_ < 0 || str().find(text_) == std::string::npos) return;
        fired_ = true;
        EXPECT_EQ(::write(fd_, &signal_, 1), 1);
    }
    std::string text_;
    int fd_ = -1;
    unsigned char signal_ = 0;
    bool fired_ = false;
};

// The pipe the program's signal handler writes to.
struct SignalPipe {
    int fds[2] = {-1, -1};
    SignalPipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~SignalPipe()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void send(unsigned char signalNumber) const { EXPECT_EQ(::write(fds[1], &signalNumber, 1), 1); }
};

}  // namespace orvane::cli
