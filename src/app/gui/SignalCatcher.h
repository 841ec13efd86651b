#pragma once
// SIGINT, SIGTERM and SIGHUP for the window program: the handler only writes
// the signal's number into a pipe, and the main thread hears of it through
// the event loop, where the run can end its trace and the window can write
// update.ini before the program ends.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace orvane::gui {

class SignalCatcher : public QObject {
    Q_OBJECT
public:
    // onSignal gets the signal's number, on the main thread, once per signal.
    explicit SignalCatcher(std::function<void(int)> onSignal, QObject* parent = nullptr);
    ~SignalCatcher() override;
    SignalCatcher(const SignalCatcher&) = delete;
    SignalCatcher& operator=(const SignalCatcher&) = delete;

    // False when the pipe could not be made; the signals then keep their
    // default action (the program ends at once).
    [[nodiscard]] bool catching() const { return readEnd_ >= 0; }

private:
    void onReadable();

    std::function<void(int)> onSignal_;
    int readEnd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace orvane::gui
