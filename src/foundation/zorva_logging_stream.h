#pragma once
// The event log's one platform call, one implementation per system beside the logging module.

#include <QByteArray>

namespace zorva_logging {

// Writes the bytes to the standard error stream; a closed stream drops them. Never throws.
void write_to_standard_error(const QByteArray& bytes) noexcept;

}  // namespace zorva_logging
