#pragma once
// Answers the next modal box from a timer, the way an operator would: it
// waits (at most a bounded time) until a modal widget is open and the
// condition holds, then hands the widget to the answer, which closes it.
// Arm it before the call that opens the box.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace orvane::test {

class ModalAnswer {
public:
    using Answer = std::function<void(QWidget*)>;

    explicit ModalAnswer(Answer answer, std::function<bool()> ready = {}, int limitMs = 5000)
        : answer_(std::move(answer)), ready_(std::move(ready)), limitMs_(limitMs)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        clock_.start();
        timer_.start(5);
    }

    // A modal widget was found with the condition holding, and answered.
    [[nodiscard]] bool answered() const { return answered_; }
    // The limit passed first; any modal widget still open was closed.
    [[nodiscard]] bool timedOut() const { return timedOut_; }
    // The class of the widget answered: the widget itself is usually gone
    // by the time the test looks.
    [[nodiscard]] const QMetaObject* answeredType() const { return answeredType_; }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && (!ready_ || ready_())) {
            timer_.stop();
            answered_ = true;
            answeredType_ = modal->metaObject();
            answer_(modal);
            return;
        }
        if (clock_.elapsed() > limitMs_) {
            timer_.stop();
            timedOut_ = true;
            if (modal != nullptr) {
                modal->close();  // never leave a test hanging in a box
            }
        }
    }

    Answer answer_;
    std::function<bool()> ready_;
    int limitMs_;
    QTimer timer_;
    QElapsedTimer clock_;
    bool answered_ = false;
    bool timedOut_ = false;
    const QMetaObject* answeredType_ = nullptr;
};

}  // namespace orvane::test
