// A second process holding a lock file for the tests.
#include "lock_holder.h"

#include "test_support.h"

namespace test_support {

LockHolder::LockHolder(const QString& lock_path) {
  process_.start(helper_program(QStringLiteral("helper_lock_holder")), {lock_path});
}

LockHolder::~LockHolder() {
  process_.closeWriteChannel();
  if (!process_.waitForFinished(10000)) process_.kill();
  process_.waitForFinished();
}

bool LockHolder::wait_until_locked() {
  while (!process_.canReadLine())
    if (!process_.waitForReadyRead(10000)) return false;
  return process_.readLine() == "locked\n";
}

}  // namespace test_support
