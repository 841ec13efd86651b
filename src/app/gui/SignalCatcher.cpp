/*
 * Turns SIGINT, SIGTERM and SIGHUP into calls on the main thread through a pipe: the handler
 * writes the signal's number as one byte into the non-blocking write end, a socket notifier on the
 * read end wakes the event loop, and onReadable reads the bytes and calls onSignal for each. The
 * write end lives at file scope because a signal handler can reach nothing else.
 */
#include "app/gui/SignalCatcher.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace orvane::gui {

namespace {

constexpr int CaughtSignals[] = {SIGINT, SIGTERM, SIGHUP};
int signalWriteEnd = -1;

void onSignalHandler(int signalNumber)
{
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    (void)!::write(signalWriteEnd, &byte, 1);
}

}  // namespace

SignalCatcher::SignalCatcher(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal))
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readEnd_ = fds[0];
    signalWriteEnd = fds[1];
    notifier_ = new QSocketNotifier(readEnd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { onReadable(); });
    struct sigaction action {};
    action.sa_handler = onSignalHandler;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : CaughtSignals) ::sigaction(signalNumber, &action, nullptr);
}

SignalCatcher::~SignalCatcher()
{
    if (readEnd_ < 0) return;
    for (const int signalNumber : CaughtSignals) std::signal(signalNumber, SIG_DFL);
    delete notifier_;
    ::close(readEnd_);
    ::close(signalWriteEnd);
    signalWriteEnd = -1;
}

void SignalCatcher::onReadable()
{
    unsigned char signalNumber = 0;
    // The read end is non-blocking, so once the pipe is empty read returns -1 instead of waiting;
    // several signals that arrive before one wake-up are each delivered here in turn.
    while (::read(readEnd_, &signalNumber, 1) == 1) {
        if (onSignal_) onSignal_(signalNumber);
    }
}

}  // namespace orvane::gui
