// The windowed file input: the window is re-read from the file whenever a read falls outside it.

#include "documents/qpdf_file_input.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qpdf_file_input {

namespace {

// Gives qpdf a seekable input whose position is a mere number until bytes are needed. Reads and
// the search for line ends look in window_, which load_window refills from the wanted offset
// through read_at, while a request of WINDOW_BYTES or more goes straight into the caller's buffer.
// These methods share position_, window_ and window_start_ without a lock, so one object must not
// be used by two threads at once.
constexpr qint64 WINDOW_BYTES = 64 * 1024;

class WindowedFileInput : public InputSource {
 public:
  explicit WindowedFileInput(const QString& path) : file_(path), name_(QFile::encodeName(path).toStdString()) {
    if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
      throw std::runtime_error("open " + name_ + ": " + file_.errorString().toStdString());
    }
    size_ = file_.size();
  }

  // Returns the offset of the first line end at or after the position and leaves the position
  // behind the whole run of them. In "ab\r\n\ncd" read from 0 it returns 2 and stops at 5.
  qpdf_offset_t findAndSkipNextEOL() override {
    while (position_ < end()) {
      if (!window_holds(position_)) load_window(position_);
      const char* start = window_.constData() + (position_ - window_start_);
      const char* stop = window_.constData() + window_.size();
      const char* eol = std::find_if(start, stop, [](char c) { return c == '\r' || c == '\n'; });
      position_ += eol - start;
      // No line end in the rest of the window: the position now stands just past it, so the next
      // turn loads the following stretch.
      if (eol == stop) continue;
      const qpdf_offset_t found = position_;
      char next = 0;
      do {
        ++position_;
      } while (byte_at(position_, next) && (next == '\r' || next == '\n'));
      return found;
    }
    position_ = end();
    return position_;
  }

  std::string const& getName() const override { return name_; }

  qpdf_offset_t tell() override { return position_; }

  // A target beyond the end is accepted, and a read from there copies nothing.
  void seek(qpdf_offset_t offset, int whence) override {
    qpdf_offset_t target = offset;
    if (whence == SEEK_CUR) target += position_;
    if (whence == SEEK_END) target += end();
    if (target < 0) throw std::runtime_error(name_ + ": seek before the beginning of the file");
    position_ = target;
  }

  void rewind() override { position_ = 0; }

  size_t read(char* buffer, size_t length) override {
    // Recorded before the position moves, because qpdf asks the input afterwards where its last
    // read began.
    setLastOffset(std::min(position_, end()));
    size_t copied = 0;
    while (copied < length && position_ < end()) {
      const qint64 wanted = static_cast<qint64>(length - copied);
      if (wanted >= WINDOW_BYTES) {
        const qint64 read = read_at(position_, buffer + copied, wanted);
        if (read <= 0) break;
        copied += static_cast<size_t>(read);
        position_ += read;
        continue;
      }
      if (!window_holds(position_) && !load_window(position_)) break;
      // A read may cross windows: with one starting at 0, 100 bytes from 65,500 take 36 here, then
      // 64 from a new window at 65,536.
      const qint64 available = window_start_ + window_.size() - position_;
      const qint64 taken = std::min(available, wanted);
      std::memcpy(buffer + copied, window_.constData() + (position_ - window_start_), static_cast<size_t>(taken));
      copied += static_cast<size_t>(taken);
      position_ += taken;
    }
    return copied;
  }

  void unreadCh(char) override {
    if (position_ > 0) --position_;
  }

 private:
  // The size at opening: asking the system again would cost what the window saves.
  qint64 end() const { return size_; }

  // The end is excluded, so the empty window of a new object holds no offset and the first small
  // read loads one.
  bool window_holds(qint64 offset) const { return offset >= window_start_ && offset < window_start_ + window_.size(); }

  // The window from `offset` on; false when nothing is left there.
  bool load_window(qint64 offset) {
    window_.resize(WINDOW_BYTES);
    const qint64 read = read_at(offset, window_.data(), WINDOW_BYTES);
    // Cut to the bytes really read; otherwise window_holds would count the unfilled tail near the
    // end of the file as content.
    window_.resize(std::max<qint64>(read, 0));
    window_start_ = offset;
    return read > 0;
  }

  qint64 read_at(qint64 offset, char* buffer, qint64 length) {
    if (!file_.seek(offset)) return 0;
    const qint64 read = file_.read(buffer, length);
    if (read < 0) throw std::runtime_error("read " + name_ + ": " + file_.errorString().toStdString());
    return read;
  }

  bool byte_at(qint64 offset, char& byte) {
    if (offset >= end()) return false;
    if (!window_holds(offset) && !load_window(offset)) return false;
    byte = window_.at(offset - window_start_);
    return true;
  }

  QFile file_;
  std::string name_;
  qint64 size_ = 0;
  qpdf_offset_t position_ = 0;
  QByteArray window_;
  qint64 window_start_ = 0;
};

}  // namespace

std::shared_ptr<InputSource> open_file_input(const QString& path) { return std::make_shared<WindowedFileInput>(path); }

}  // namespace qpdf_file_input
