// Containment of a path below a root folder, by text only.
#include "filing/helpers/path_under_root.h"

#include "foundation/path_containment.h"

namespace path_under_root {

bool is_path_under_root(const QString& path, const QString& root) {
  return path_containment::is_within(path, root, Qt::CaseSensitive);
}

}  // namespace path_under_root
