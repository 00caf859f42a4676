#pragma once
// Where the installed program keeps what it ships beside itself: its own folder (the one that
// holds its code, as the storage runtime defines it), the executable's folder, and the resource
// roots searched for certificates and translation catalogues.

#include <QString>
#include <QStringList>

namespace runtime_env {

// The program's own folder: zorva_storage_runtime::default_legacy_work_root().
QString program_folder();

// The folder of the running executable (the program's own folder before the application exists).
QString executable_folder();

// In order, duplicates removed: the program's own folder, its "resources" subfolder, then the
// executable's folder and its "resources" subfolder.
QStringList resource_roots();

}  // namespace runtime_env
