#pragma once
// A second process (helper_lock_holder) holding an exclusive lock on a lock file until this
// object is destroyed.

#include <QProcess>
#include <QString>

namespace test_support {

class LockHolder {
 public:
  explicit LockHolder(const QString& lock_path);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // True once the other process reports that it holds the lock.
  bool wait_until_locked();

 private:
  QProcess process_;
};

}  // namespace test_support
