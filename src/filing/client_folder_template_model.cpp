// The client-folder template file and its process-wide kept copy.

#include "filing/client_folder_template_model.h"

#include "foundation/zorva_json_text.h"
#include "foundation/zorva_storage_runtime.h"
#include "mail/accounts/json_value_text.h"
#include "tracking/tracked_record.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <optional>

namespace client_folder_template_model {

namespace {

// Keeps the template's subfolder names in a JSON file and in one copy shared by the whole process.
// The copy is filled from the file on first use and replaced after each save. Loading and saving
// both pass through normal_form, so names are trimmed, not empty and unique regardless of case.
// This mutex guards the copy and is also held during the first read and each write; callers
// receive copies, never a reference to the shared record.
std::mutex& kept_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by kept_mutex(); none until the first load.
std::optional<ClientFolderTemplate>& kept_template() {
  static std::optional<ClientFolderTemplate> kept;
  return kept;
}

QString template_path() {
  return zorva_storage_runtime::write_path_for_managed_file(QString::fromLatin1(TEMPLATE_FILE_NAME));
}

bool contains_ignoring_case(const QStringList& names, const QString& name) {
  return names.contains(name, Qt::CaseInsensitive);
}

// The first spelling wins and order is kept: "Courrier", " courrier " and "" leave only
// "Courrier".
QStringList normal_names(const QStringList& names) {
  QStringList kept;
  for (const QString& raw : names)
    if (const QString name = raw.trimmed(); !name.isEmpty() && !contains_ignoring_case(kept, name)) kept << name;
  return kept;
}

ClientFolderTemplate normal_form(const ClientFolderTemplate& record) {
  // The version is always the current constant, whatever the given record carries.
  return {.version = TEMPLATE_VERSION, .subfolders = normal_names(record.subfolders),
          .updated_at = record.updated_at.trimmed()};
}

boost::json::object as_json(const ClientFolderTemplate& record) {
  boost::json::array names;
  for (const QString& name : record.subfolders) names.emplace_back(name.toStdString());
  // These keys must stay the same as those normalize_client_folder_template looks up.
  return {{"version", record.version}, {"subfolders", std::move(names)}, {"updated_at", record.updated_at.toStdString()}};
}

// The kept copy, read from the file the first time. Called with kept_mutex() held.
ClientFolderTemplate& kept_locked() {
  // An empty result from a missing or invalid file is kept too, so the file is not read again. The
  // reader must not take kept_mutex(), which is not recursive.
  if (!kept_template()) kept_template() = read_client_folder_template_file();
  return *kept_template();
}

}  // namespace

// Tolerates wrong shapes: a value that is no object gives the default record, and subfolders that
// are no array give no names.
ClientFolderTemplate normalize_client_folder_template(const boost::json::value& value) {
  if (!value.is_object()) return {};
  const boost::json::object& object = value.get_object();
  QStringList names;
  if (const auto* subfolders = object.if_contains("subfolders"); subfolders && subfolders->is_array())
    for (const auto& item : subfolders->get_array()) names << json_value_text::value_text(item);
  const auto* updated = object.if_contains("updated_at");
  return normal_form({.subfolders = names, .updated_at = updated ? json_value_text::value_text(*updated) : QString()});
}

ClientFolderTemplate read_client_folder_template_file() {
  const QString path = template_path();
  if (!QFileInfo(path).isFile()) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  try {
    // Only a parse error is turned into the default record; other exceptions reach the caller.
    return normalize_client_folder_template(zorva_json_text::parse_strict(file.readAll()));
  } catch (const zorva_json_text::JsonParseError&) {
    return {};
  }
}

ClientFolderTemplate load_client_folder_template_v0() {
  const std::lock_guard lock(kept_mutex());
  // The copy returned is made while the lock is still held.
  return kept_locked();
}

ClientFolderTemplate save_client_folder_template_v0(const ClientFolderTemplate& record,
                                                    const zorva_storage_runtime::LeftoverAge& leftovers) {
  ClientFolderTemplate saved = normal_form(record);
  // Replaces the caller's updated_at, so the stamp tells when the record was saved.
  saved.updated_at = tracked_record::local_now_text();
  const std::lock_guard lock(kept_mutex());
  // No lock is shared with another running copy: only a temporary file older than any write goes.
  zorva_storage_runtime::write_managed_json(
      QString::fromLatin1(TEMPLATE_FILE_NAME), as_json(saved),
      {.leftover_sweep = zorva_storage_runtime::LeftoverSweep::aged, .leftover_age = leftovers});
  // Set only after the write, so an exception from it leaves the previous copy in place.
  kept_template() = saved;
  return saved;
}

QStringList list_template_subfolders_v0() { return load_client_folder_template_v0().subfolders; }

QStringList set_template_subfolders_v0(const QStringList& names) {
  ClientFolderTemplate record = load_client_folder_template_v0();
  record.subfolders = names;
  // Returns the names as saved, which may be fewer than those given once blanks and duplicates are
  // dropped.
  return save_client_folder_template_v0(record).subfolders;
}

QStringList add_template_subfolder_v0(const QString& name) {
  ClientFolderTemplate record = load_client_folder_template_v0();
  const QString trimmed = name.trimmed();
  // Nothing is written for a blank or known name, so the time stamp stays as it was: "courrier"
  // adds nothing beside "Courrier".
  if (trimmed.isEmpty() || contains_ignoring_case(record.subfolders, trimmed)) return record.subfolders;
  record.subfolders << trimmed;
  return save_client_folder_template_v0(record).subfolders;
}

}  // namespace client_folder_template_model
