#pragma once
// What a state file looks like from outside, without reading it: what is at its path (nothing,
// a regular file, something else), its identity on the volume, size, modification and change
// times. Two equal stamps of one path taken at different moments mean the same bytes, unless
// both writes fell within the file system's time granularity (see is_recent).

#include <QString>

#include <cstdint>
#include <optional>

namespace state_file_stamp {

struct FileStamp {
  bool exists = false;  // false: nothing at the path, every other field 0
  bool regular_file = false;
  std::uint64_t volume = 0;
  std::uint64_t identity = 0;  // inode or file index
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;  // since the Unix epoch
  std::int64_t changed_ns = 0;   // the change of the data or of the entry (rename, mode)
  bool operator==(const FileStamp&) const = default;
};

// The stamp of whatever is at the path, a link not followed; none when the system cannot tell
// (no access to the folder, an I/O error).
std::optional<FileStamp> stamp_of(const QString& path);

// Within this time of its last change, a second same-size write of a file may leave every
// time equal: the times of FAT and of some network shares count in steps of up to 2 s.
inline constexpr std::int64_t TIME_GRANULARITY_NS = 2'000'000'000;

// The file's last change is less than TIME_GRANULARITY_NS before `now_ns` (or after it): a
// write may still follow that leaves an equal stamp.
bool is_recent(const FileStamp& stamp, std::int64_t now_ns);
// The wall clock, in nanoseconds since the Unix epoch.
std::int64_t now_ns();

}  // namespace state_file_stamp
