#pragma once
// How many receivers a signal of an object has (QObject's protected count), read through a
// pointer to the member so that no object is cast to a class it is not an instance of.

#include <QObject>

namespace test_support {

class ReceiverCount : public QObject {
 public:
  // `signal` as given by SIGNAL(), e.g. SIGNAL(textChanged(QString)).
  static int of(const QObject* object, const char* signal) {
    constexpr auto receivers = &ReceiverCount::receivers;
    return (object->*receivers)(signal);
  }
};

}  // namespace test_support
