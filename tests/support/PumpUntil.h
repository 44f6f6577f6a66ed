// Waiting on the GUI thread for something the workers bring about: pumps Qt events until `done`
// holds or `ms` milliseconds have passed, and returns whether it holds. The default is generous,
// so a loaded machine or a sanitizer build does not fail a wait for a server's answer; pass a
// short limit only where the wait itself is what is tested.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace pelio::test {

inline constexpr int kPumpLimitMs = 120000;

template <class Predicate> bool PumpUntil(Predicate done, int ms = kPumpLimitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

} // namespace pelio::test
