#pragma once
// The dialog in which the lawyer files the pieces of one sender: the firm's root folder, the
// client folder proposed or chosen (or a new client), its subfolders at every depth and a new
// one, the pieces with a checkbox and a renamable target name each. It checks the destination,
// builds one filing entry per ticked piece and hands them to the batch callback, and stays open
// until at least one piece was filed. It works on copies of the pieces: the caller applies the
// outcomes to what it shows.

#include "foundation/widgets/filing_busy_visuals.h"
#include "filing/client_subfolders.h"
#include "filing/filing_records.h"
#include "filing/widgets/filing_notices.h"
#include "tracking/attachment_records.h"

#include <QDialog>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QWidget;

namespace persistent_window_geometry {
class PersistentWindowGeometry;
}

namespace ranging_plan_dialog {

using attachment_records::Attachment;
using filing_records::FilingEntry;

inline const QString NEW_CLIENT_CHOICE = QStringLiteral("➕ Nouveau client…");
inline const QString NEW_CLIENT_DATA = QStringLiteral("__zorva_new_client__");
using client_subfolders::DIRECT_CLIENT_SUBFOLDER;
using client_subfolders::NEW_SUBFOLDER_CHOICE;
inline const QString NEW_SUBFOLDER_BUTTON_TEXT = QStringLiteral("➕ Sous-dossier…");
inline const QString RANGING_VALIDATE_BUTTON_TEXT = QStringLiteral("Ranger la sélection");
inline const QString RANGING_IN_PROGRESS_BUTTON_TEXT = QStringLiteral("Rangement en cours…");
inline const QString GEOMETRY_KEY = QStringLiteral("window/ranging_plan");

// The key of a piece's target name: its attachment id, else "{message id}:{full name}".
QString piece_key(const Attachment& piece);
// The stem of the proposed target name, else the piece's own stem, else its full name.
QString initial_target_stem(const Attachment& piece);

// A refusal of the entry building: the warning's title and text.
struct Refusal {
  QString title;
  QString text;
};

// What the entries of one filing share.
struct EntryContext {
  QString cabinet_root{};
  QString client_name{};
  QString subfolder_name{};
  QString destination_folder{};
  QString sender_name{};
  QString sender_email{};
  QString account_scope{};
};

// One entry per ticked piece with its target stem, in order; a refusal hands over none.
std::variant<std::vector<FilingEntry>, Refusal> build_filing_entries(
    const std::vector<std::pair<Attachment, QString>>& ticked_with_stems, const EntryContext& context);

struct FilingPlanCallbacks {
  std::function<void(const QString& folder)> on_cabinet_changed = {};
  std::function<void(const Attachment& piece)> on_preview_attachment = {};
  bool real_ranging_v0 = false;
  // Files the entries in order and reports; may raise.
  std::function<filing_records::BatchReport(const std::vector<FilingEntry>& entries)> on_real_ranging_v0 = {};
};

// The dialog's questions and warnings; by default Qt's own dialogs.
struct FilingPlanPrompts {
  filing_notices::FilingNotices notices = filing_notices::qt_filing_notices();
  // A root folder chosen from `start`, links not resolved; empty when cancelled.
  std::function<QString(QWidget* parent, const QString& title, const QString& start)> choose_folder = {};
  // The name of a new subfolder (NewSubfolderNameDialog), none when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& parent_display)> ask_subfolder_name = {};
  // A new target stem (RenameAttachmentDialog), none when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const Attachment& piece, const QString& current_stem)>
      ask_target_stem = {};
  // Whether the process may read, or write into, a folder.
  std::function<bool(const QString& folder)> is_readable = {};
  std::function<bool(const QString& folder)> is_writable = {};
};

class RangingPlanDialog : public QDialog, public zorva_pj_dashboard_prototype::FilingBusyHost {
  Q_OBJECT

 public:
  RangingPlanDialog(std::vector<Attachment> attachments, attachment_records::Sender active_sender,
                    const QString& cabinet_root, FilingPlanCallbacks callbacks = {}, QWidget* parent = nullptr,
                    FilingPlanPrompts prompts = {});
  ~RangingPlanDialog() override;

  // The root in use when the dialog closed.
  QString cabinet_root_folder() const { return cabinet_root_; }
  // The report's entries of the filing that accepted the dialog.
  const std::vector<FilingEntry>& successful_entries() const { return successful_entries_; }
  QString account_scope() const { return account_scope_; }

  void end_ranging_processing_visuals() override;
  void suspend_ranging_wait_cursor() override;
  void resume_ranging_wait_cursor() override;

  // Every way the dialog ends (accepted, "Annuler", the close button) saves its geometry.
  void done(int result) override;

 private:
  struct Destination {
    QString folder;
    QString client;
    QString subfolder;
  };

  void build_layout();
  void fill_piece_list();
  void refresh_piece_rows();
  void fill_clients_with_preselection();
  void fill_subfolders();
  void on_client_text_changed(const QString& text);
  void on_subfolder_changed();
  void update_subfolder_button();
  void update_destination_label();
  void set_new_client_row_visible();
  void change_cabinet_root();
  void rename_highlighted();
  void create_subfolder();
  void range_selection();
  std::optional<Destination> validate_destination();
  void begin_busy();
  void end_busy();
  void warn(const QString& title, const QString& text);

  std::optional<QString> existing_client() const;
  bool is_new_client_state() const;
  bool is_new_subfolder_state() const;
  QString resolved_client_name() const;
  QString destination_folder() const;
  QString target_stem_of(const Attachment& piece) const;

  std::vector<Attachment> attachments_;
  attachment_records::Sender sender_;
  QString cabinet_root_;
  FilingPlanCallbacks callbacks_;
  FilingPlanPrompts prompts_;
  QString account_scope_;
  QHash<QString, QString> target_stems_;
  QStringList client_names_;
  QString remembered_parent_;
  std::vector<FilingEntry> successful_entries_;
  bool in_progress_ = false;
  bool wait_cursor_set_ = false;
  bool wait_cursor_suspended_ = false;
  std::unique_ptr<persistent_window_geometry::PersistentWindowGeometry> geometry_;

  QLabel* root_label_ = nullptr;
  QComboBox* client_combo_ = nullptr;
  QLabel* client_hint_ = nullptr;
  QWidget* new_client_row_ = nullptr;
  QLineEdit* new_client_edit_ = nullptr;
  QComboBox* subfolder_combo_ = nullptr;
  QPushButton* new_subfolder_button_ = nullptr;
  QWidget* new_subfolder_row_ = nullptr;
  QLineEdit* new_subfolder_edit_ = nullptr;
  QLabel* destination_label_ = nullptr;
  QListWidget* piece_list_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* validate_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
};

}  // namespace ranging_plan_dialog
