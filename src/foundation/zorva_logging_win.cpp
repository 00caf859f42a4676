// Windows: the event log's lines go to the standard error handle.
#include "foundation/zorva_logging_stream.h"

#include <windows.h>

namespace zorva_logging {

void write_to_standard_error(const QByteArray& bytes) noexcept {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;  // no console: the line is dropped
  const char* data = bytes.constData();
  DWORD left = DWORD(bytes.size());
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, data, left, &written, nullptr) || written == 0) return;
    data += written;
    left -= written;
  }
}

}  // namespace zorva_logging
