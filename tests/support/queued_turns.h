#pragma once
// Waits for the calls already queued on the event loop (0-ms single shots, queued signals,
// posted layout requests) instead of a fixed delay: each turn posts a marker behind what is
// queued and runs the loop until the marker is reached, so the calls those calls queue in turn
// are run by the next turn.

#include <QCoreApplication>
#include <QMetaObject>
#include <QTest>

namespace test_support {

// True once the given number of turns ran; false if a marker was not reached within the
// usual QTest bound (the loop is stuck).
inline bool run_queued_turns(int turns = 1) {
  for (int turn = 0; turn < turns; ++turn) {
    bool reached = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    if (!QTest::qWaitFor([&reached] { return reached; })) return false;
  }
  return true;
}

}  // namespace test_support
