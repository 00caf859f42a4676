// SHA-256 of a file's bytes, read in chunks.
#include "filing/helpers/file_sha256.h"

namespace file_sha256 {

QString sha256_file(const QString& path) { return zorva_file_digest::sha256_file_in_chunks(path, 65536); }

}  // namespace file_sha256
