#pragma once
// Creating files and folders inside the firm's folder tree. A new entry is made only in a folder
// that, links resolved, lies inside the resolved firm root; the check is made on the folder as
// opened for the creation, and the entry is created relative to that opened folder, so a folder
// swapped for a link after an earlier check is refused instead of written through. A new
// document gets the mode any program gives a new file (0666 less the umask); a new folder 0777
// less the umask.

#include <QString>
#include <QStringList>

#include <optional>

namespace firm_tree_write {

// The refusal of a destination that leads outside the firm root.
inline constexpr char OUTSIDE_ROOT[] = "Destination hors du dossier cabinet refusée.";

// The refusal naming the folder: "Destination hors du dossier cabinet refusée. (/cabinet/Client/Actes)".
QString outside_root_message(const QString& folder);

// The absolute path with links resolved; a missing tail is appended as written. None when an
// existing part cannot be resolved (a dangling link, a loop).
std::optional<QString> resolved_path(const QString& path);

// True when the folder, links resolved (its missing part as written), is the root or lies below
// the resolved root.
bool folder_inside_root(const QString& folder, const QString& root);

// `outside_root_message(folder)` when the folder is not inside the root; none otherwise.
std::optional<QString> outside_root_error(const QString& folder, const QString& root);

enum class Outcome { created, name_taken, refused };

// A new file, created exclusively (never over an existing entry, never through a final link).
// Owns the descriptor until it is taken.
class NewFile {
 public:
  NewFile(Outcome outcome, QString error, int descriptor = -1, int folder = -1, QString name = {});
  ~NewFile();
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  Outcome outcome() const { return outcome_; }
  const QString& error() const { return error_; }  // French reason when refused
  // The descriptor for QFile::open(fd, ..., QFileDevice::AutoCloseHandle); -1 once taken.
  int take_descriptor();
  // Removes the created file from the folder it was created in (also after a swap of its path).
  void remove();

 private:
  Outcome outcome_;
  QString error_;
  int descriptor_ = -1;
  int folder_ = -1;  // the folder it was created in, kept open for its removal
  QString name_;
};

// Creates the new document `path`. With a root, the folder that holds it must lie inside the
// root, checked on that folder as opened for the creation. The folder must exist.
NewFile create_new_document(const QString& path, const QString& root = {});

// Creates the missing folders down to `folder`, each one inside the root when a root is given
// (checked as above); none on success (also when it existed), else the French or system reason.
std::optional<QString> make_folders(const QString& folder, const QString& root = {});

// The mode of a new document: 0666 less the process's umask.
int document_mode();

// Gives a file written by other means (a temporary file, an outside program's output) the mode
// of a new document; a failure is ignored.
void give_document_mode(const QString& path);
// The same for several files, the mode found once.
void give_document_mode(const QStringList& paths);

}  // namespace firm_tree_write
