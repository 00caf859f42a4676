// What a state file looks like from outside: the parts shared by every system.
#include "tracking/state/state_file_stamp.h"

#include <QDateTime>

#include <algorithm>

namespace state_file_stamp {

bool is_recent(const FileStamp& stamp, std::int64_t now) {
  if (!stamp.exists) return false;
  const std::int64_t latest = std::max(stamp.modified_ns, stamp.changed_ns);
  return now - latest < TIME_GRANULARITY_NS;
}

std::int64_t now_ns() { return QDateTime::currentMSecsSinceEpoch() * 1'000'000; }

}  // namespace state_file_stamp
