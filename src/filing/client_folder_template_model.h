#pragma once
// The firm's client-folder template: the ordered first-level subfolder names a new client
// folder gets, kept in "client_folder_template.json" and once per process in memory.

#include "foundation/zorva_storage_runtime.h"

#include <QString>
#include <QStringList>

#include <boost/json/value.hpp>

namespace client_folder_template_model {

inline constexpr int TEMPLATE_VERSION = 1;
inline constexpr char TEMPLATE_FILE_NAME[] = "client_folder_template.json";

struct ClientFolderTemplate {
  int version = TEMPLATE_VERSION;
  QStringList subfolders = {};
  QString updated_at = {};  // local time of the last save to the second; empty before any save

  bool operator==(const ClientFolderTemplate&) const = default;
};

// The normal form of any value: an object's names trimmed, empty ones and repeats ignoring case
// dropped (the first stays), `updated_at` trimmed, version 1; anything else gives the empty record.
ClientFolderTemplate normalize_client_folder_template(const boost::json::value& value);
// The template file at its path: the empty record when it is missing, not a regular file,
// unreadable, not valid UTF-8 or not valid JSON.
ClientFolderTemplate read_client_folder_template_file();

// The kept copy; the first call reads the file.
ClientFolderTemplate load_client_folder_template_v0();
// Writes the record in normal form with the time of now and keeps it, first removing the
// temporary files older than `leftovers` that an interrupted save left. A system error reaches
// the caller and leaves the kept copy as it was.
ClientFolderTemplate save_client_folder_template_v0(const ClientFolderTemplate& record,
                                                    const zorva_storage_runtime::LeftoverAge& leftovers = {});
QStringList list_template_subfolders_v0();
// Replaces the names, saves, and answers the names as saved.
QStringList set_template_subfolders_v0(const QStringList& names);
// Appends the name unless it is empty once trimmed or present ignoring case (then nothing is written).
QStringList add_template_subfolder_v0(const QString& name);

}  // namespace client_folder_template_model
