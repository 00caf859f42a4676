// Creating files and folders inside the firm's folder tree.

#include "foundation/firm_tree_write.h"

#include "foundation/firm_tree_write_native.h"
#include "foundation/path_containment.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <utility>

namespace firm_tree_write {

namespace {

// QFileInfo::exists follows links and is false for a dangling one, so the link test keeps such an
// entry counted as present. Without it, the upward walks in resolved_path and make_folders would
// take a dangling link for a missing name and climb past it.
bool entry_exists(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

// Both paths must already have their links resolved, since the containment test is made on the
// paths as they are handed in.
bool within(const QString& resolved, const QString& resolved_root) {
  return path_containment::is_within(resolved, resolved_root, path_containment::platform_case_rule());
}

// A folder opened for creating entries in it, checked to lie inside the root when one is given.
struct CheckedFolder {
  // Stays -1 whenever refusal is set; otherwise the caller owns it and has to close it or hand it
  // on.
  int descriptor = -1;
  std::optional<QString> refusal{};
};

// Opens first and checks afterwards, so the folder that was checked is the very one the caller
// then creates entries in. An empty root skips the containment check altogether.
CheckedFolder open_checked(const QString& folder, const QString& root) {
  QString error;
  const int descriptor = native::open_folder(folder, &error);
  if (descriptor < 0) return {-1, QStringLiteral("Ouverture impossible de %1 : %2").arg(folder, error)};
  if (!root.isEmpty()) {
    const std::optional<QString> opened = native::opened_folder_path(descriptor, folder);
    const std::optional<QString> resolved_root = resolved_path(root);
    // A path that cannot be resolved counts as outside the root: an unknown location is refused,
    // not let through. The descriptor is closed before the refusal goes out, because the caller
    // receives only -1.
    if (!opened || !resolved_root || !within(*opened, *resolved_root)) {
      native::close_folder(descriptor);
      return {-1, outside_root_message(folder)};
    }
  }
  return {descriptor};
}

}  // namespace

QString outside_root_message(const QString& folder) {
  return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(OUTSIDE_ROOT), QDir::toNativeSeparators(folder));
}

// Climbs to the nearest existing ancestor, resolves that one and puts the missing names back in
// order. If /cabinet exists and /cabinet/A/B does not, existing ends as /cabinet, missing as [A,
// B], and the result is the resolved /cabinet followed by /A/B.
std::optional<QString> resolved_path(const QString& path) {
  const QString absolute = path_containment::normalized_absolute_path(path);
  QString existing = absolute;
  QStringList missing;
  while (!entry_exists(existing)) {
    const QFileInfo info(existing);
    // A file system root is its own parent, so arriving here means that not even the root exists;
    // without this exit the loop would never end.
    if (info.path() == existing) return std::nullopt;
    missing.prepend(info.fileName());
    existing = info.path();
  }
  // canonicalFilePath gives an empty text for a dangling link or a loop, which entry_exists let
  // through as an existing entry.
  QString resolved = QFileInfo(existing).canonicalFilePath();
  if (resolved.isEmpty()) return std::nullopt;
  for (const QString& name : missing) resolved = QDir(resolved).filePath(name);
  return resolved;
}

bool folder_inside_root(const QString& folder, const QString& root) {
  const std::optional<QString> resolved_folder = resolved_path(folder);
  const std::optional<QString> resolved_root = resolved_path(root);
  return resolved_folder && resolved_root && within(*resolved_folder, *resolved_root);
}

std::optional<QString> outside_root_error(const QString& folder, const QString& root) {
  if (folder_inside_root(folder, root)) return std::nullopt;
  return outside_root_message(folder);
}

NewFile::NewFile(Outcome outcome, QString error, int descriptor, int folder, QString name)
    : outcome_(outcome), error_(std::move(error)), descriptor_(descriptor), folder_(folder), name_(std::move(name)) {}

// The source is left with -1 in both descriptors, so its destructor closes nothing that now
// belongs to this object.
NewFile::NewFile(NewFile&& other) noexcept
    : outcome_(other.outcome_),
      error_(std::move(other.error_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      folder_(std::exchange(other.folder_, -1)),
      name_(std::move(other.name_)) {}

NewFile::~NewFile() {
  native::close_folder(descriptor_);
  native::close_folder(folder_);
}

int NewFile::take_descriptor() { return std::exchange(descriptor_, -1); }

// Needs only the folder and the name, so it still works after take_descriptor. A refused or
// name_taken result carries no folder, and the call then does nothing.
void NewFile::remove() {
  if (folder_ >= 0 && !name_.isEmpty()) native::remove_file_in(folder_, name_);
}

NewFile create_new_document(const QString& path, const QString& root) {
  const QFileInfo target(path_containment::normalized_absolute_path(path));
  const CheckedFolder folder = open_checked(target.path(), root);
  if (folder.refusal) return {Outcome::refused, *folder.refusal};
  const native::Creation created = native::create_file_in(folder.descriptor, target.fileName());
  if (created.made != native::Made::made) {
    // These outcomes carry no descriptors, so the folder has to be closed here; only a successful
    // creation passes it on to NewFile, which closes it in its destructor.
    native::close_folder(folder.descriptor);
    if (created.made == native::Made::exists) return {Outcome::name_taken, {}};
    return {Outcome::refused, QStringLiteral("Création impossible de %1 : %2").arg(target.filePath(), created.error)};
  }
  return {Outcome::created, {}, created.descriptor, folder.descriptor, target.fileName()};
}

// Climbs to the nearest existing folder, then makes the missing names one at a time from the top
// down, opening and checking each parent anew before anything is made in it.
std::optional<QString> make_folders(const QString& folder, const QString& root) {
  const QString absolute = path_containment::normalized_absolute_path(folder);
  QString current = absolute;
  QStringList missing;
  while (!entry_exists(current)) {
    const QFileInfo info(current);
    // Not even the root exists; the walk stops here and the first open_checked below reports the
    // system's reason.
    if (info.path() == current) break;
    missing.prepend(info.fileName());
    current = info.path();
  }
  for (const QString& name : missing) {
    const CheckedFolder parent = open_checked(current, root);
    if (parent.refusal) return parent.refusal;
    const native::Creation made = native::make_folder_in(parent.descriptor, name);
    native::close_folder(parent.descriptor);
    // An `exists` answer is accepted, since someone else may have made the folder after the walk
    // above; the next open_checked examines whatever stands there.
    if (made.made == native::Made::failed) return made.error;
    current = QDir(current).filePath(name);
  }
  // This last opening checks the target itself, which no pass of the loop has opened. It is also
  // the only check when nothing was missing. On refusal the descriptor is -1, which close_folder
  // ignores.
  const CheckedFolder made = open_checked(absolute, root);
  native::close_folder(made.descriptor);
  return made.refusal;
}

// With a umask of 022 this gives 0644.
int document_mode() { return 0666 & ~native::current_umask(); }

void give_document_mode(const QString& path) { native::set_mode(path, document_mode()); }

void give_document_mode(const QStringList& paths) {
  const int mode = document_mode();
  for (const QString& path : paths) native::set_mode(path, mode);
}

}  // namespace firm_tree_write
