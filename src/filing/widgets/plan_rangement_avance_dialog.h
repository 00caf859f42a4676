#pragma once
// The advanced filing plan's widgets: the plan dialog itself, the list whose closed value the
// wheel never changes, the label rule of the plan's dialogs, and the three companion dialogs
// (new subfolder, simulation summary, report of an executed plan) with the report's drawn icons.

#include "filing/plan_rangement_avance_model.h"
#include "filing/plan_rangement_execute_v0.h"

#include <QComboBox>
#include <QDialog>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWheelEvent;

namespace plan_rangement_avance_dialog {

// A list whose wheel, while the popup is closed, scrolls the nearest enclosing scroll area
// instead of changing the value (and does nothing outside one).
class PlanWheelSafeComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit PlanWheelSafeComboBox(QWidget* parent = nullptr);

 protected:
  void wheelEvent(QWheelEvent* event) override;
};

struct PlanLabelOptions {
  int pixel_size = 12;
  bool bold = false;
  bool secondary = false;
  bool word_wrap = true;
};
// A plain-text label in the plan's text (or secondary) colour on a transparent background.
QLabel* make_plan_label(const QString& text, const PlanLabelOptions& options = {}, QWidget* parent = nullptr);

// A location of the new-subfolder dialog: a relative path and whether the plan creates it.
using LocationOption = std::pair<QString, bool>;

// How the plan's dialogs talk to the user; by default Qt boxes with plain text and the real
// companion dialogs. Tests answer in their place.
struct PlanNotices {
  using Box = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
  Box warn = {};
  Box inform = {};
  Box critical = {};
  // Yes or No, No by default.
  std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask = {};
  // A line of text, or nothing when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& label,
                                       const QString& initial, const QString& accept_text)>
      input_text = {};
  // The new-subfolder dialog: (name, location) after acceptance.
  std::function<std::optional<std::pair<QString, QString>>(QWidget* parent, const QString& client_label,
                                                           const std::vector<LocationOption>& locations,
                                                           const QString& initial_parent_rel)>
      new_subfolder = {};
  // The simulation summary: accepted with "Fermer".
  std::function<bool(QWidget* parent, const PlanSummary& summary, const QString& client_label)> simulation = {};
  std::function<void(QWidget* parent, const plan_rangement_execute_v0::PlanExecuteResult& result)> report = {};
};
PlanNotices qt_plan_notices();

// An orange disc with a white exclamation mark on a transparent square.
QPixmap plan_warning_icon_pixmap(int size = 64);

// "Créer un sous-dossier": where and under which name a subfolder joins the plan. Writes nothing.
class CreateSubfolderDialog : public QDialog {
  Q_OBJECT

 public:
  CreateSubfolderDialog(const QString& client_label, const std::vector<LocationOption>& location_options,
                        const QString& initial_parent_rel, QWidget* parent = nullptr,
                        PlanNotices notices = qt_plan_notices());

  // After acceptance: the trimmed name and the chosen location (empty: the client folder).
  const QString& folder_name() const { return folder_name_; }
  const QString& parent_rel() const { return parent_rel_; }

 private:
  void try_accept();

  PlanNotices notices_;
  PlanWheelSafeComboBox* location_ = nullptr;
  QLineEdit* name_ = nullptr;
  QString folder_name_;
  QString parent_rel_;
};

// "RANGEMENT PRÊT / SIMULATION": the plan's counters; "Fermer" accepts, "Retour au plan" rejects.
class PlanSimulationDialog : public QDialog {
  Q_OBJECT

 public:
  PlanSimulationDialog(const PlanSummary& summary, const QString& client_label, QWidget* parent = nullptr);
};

// The counters' line of the simulation summary, joined by " · ".
QString plan_simulation_counts_line(const PlanSummary& summary);

// The report of a plan that ran: its icon, title, report lines and at most 12 error lines.
class PlanBilanDialog : public QDialog {
  Q_OBJECT

 public:
  explicit PlanBilanDialog(const plan_rangement_execute_v0::PlanExecuteResult& result, QWidget* parent = nullptr);
};

// "- {file name or key} : {error}" for the first 12 failed pieces with an error text.
QStringList plan_bilan_error_lines(const plan_rangement_execute_v0::PlanExecuteResult& result);

// ----- the plan dialog ---------------------------------------------------------------------------

// What the plan dialog is given; the last three may be absent.
struct PlanDialogOperations {
  std::function<QStringList()> list_clients = {};
  // The relative paths of a client's existing subfolders, all levels.
  std::function<QStringList(const QString& client)> list_subfolders = {};
  std::function<QString(const QString& sender_name)> propose_client_name = {};
  std::function<std::optional<QString>(const QString& sender_name, const QStringList& folders,
                                       const QString& sender_email)>
      match_client = {};
  std::function<void(const attachment_records::Attachment&)> open_attachment = {};
  std::function<plan_rangement_execute_v0::PlanExecuteResult(const plan_rangement_execute_v0::PlanExecuteRequest&)>
      execute = {};
};

// "Plan de rangement": a client, and per ticked piece an action, a destination and a new name.
// Nothing is written while the plan is edited; validation hands the request to the execute
// operation once the busy state is painted (simulation mode without one, or when asked).
class PlanRangementAvanceDialog : public QDialog {
  Q_OBJECT

 public:
  PlanRangementAvanceDialog(std::vector<attachment_records::Attachment> attachments, const QString& sender_name,
                            const QString& sender_email, const QString& cabinet_root, PlanDialogOperations operations,
                            bool prototype_only = true, QWidget* parent = nullptr,
                            PlanNotices notices = qt_plan_notices());

  plan_rangement_execute_v0::PlanExecuteRequest build_execute_request() const;
  const std::vector<PlanPieceState>& pieces() const { return pieces_; }
  const std::optional<plan_rangement_execute_v0::PlanExecuteResult>& last_result() const { return last_result_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 public Q_SLOTS:
  // Refused while a plan runs (the close button, Escape): the dialog stays open until it ends.
  void reject() override;

 private:
  struct RowWidgets {
    QFrame* frame = nullptr;
    QLabel* name = nullptr;
    PlanWheelSafeComboBox* action = nullptr;
    PlanWheelSafeComboBox* destination = nullptr;
  };

  void build_layout();
  void fill_client_section();
  void suggest_initial_destinations();
  void rebuild_rows();
  QFrame* make_row(const PlanPieceState& piece);

  bool is_new_client() const;
  // The new client's trimmed name, the chosen existing one, or nothing.
  QString chosen_client() const;
  std::vector<LocationOption> available_destinations() const;
  bool is_to_create(const QString& rel) const;
  QString suggestion_for(const PlanPieceState& piece, const QStringList& paths) const;
  PlanPieceState* piece_by_key(const QString& key);

  void update_header();
  void update_template_preview();
  void update_summary();
  void update_name_cell(const PlanPieceState& piece);
  void fill_destination_list(PlanPieceState& piece);
  void sync_row(const PlanPieceState& piece);

  void on_client_changed();
  void on_action_changed(const QString& key, const QString& action);
  void on_destination_changed(const QString& key);
  void start_new_subfolder(const QString& key);
  void rename_piece(const QString& key);
  void open_piece(const QString& key);
  void validate();
  void run_pending_execution();
  void set_busy(bool busy);

  const std::vector<attachment_records::Attachment> attachments_;
  const QString sender_name_;
  const QString sender_email_;
  const QString cabinet_root_;
  const PlanDialogOperations operations_;
  const bool simulation_;
  const PlanNotices notices_;

  std::vector<PlanPieceState> pieces_;
  QStringList client_names_;
  QStringList new_subfolders_;      // in the order they were added
  QStringList template_additions_;  // in order, without repeats
  QHash<QString, QString> remembered_actions_;
  QHash<QString, RowWidgets> rows_;
  bool action_sync_guard_ = false;
  bool execution_started_ = false;
  bool busy_ = false;
  std::optional<plan_rangement_execute_v0::PlanExecuteRequest> pending_request_;
  std::optional<plan_rangement_execute_v0::PlanExecuteResult> last_result_;

  QLabel* header_ = nullptr;
  PlanWheelSafeComboBox* client_list_ = nullptr;
  QWidget* new_client_block_ = nullptr;
  QLineEdit* new_client_name_ = nullptr;
  QLabel* template_preview_ = nullptr;
  QLabel* client_hint_ = nullptr;
  QWidget* rows_host_ = nullptr;
  QVBoxLayout* rows_layout_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* busy_line_ = nullptr;
  QProgressBar* busy_bar_ = nullptr;
  QPushButton* validate_ = nullptr;
};

// Runs the plan dialog modally; true when it was accepted.
bool open_plan_rangement_avance_dialog_v0(
    QWidget* parent, std::vector<attachment_records::Attachment> attachments, const QString& sender_name,
    const QString& sender_email, const QString& cabinet_root, std::function<QStringList()> list_clients_fn,
    std::function<QStringList(const QString&)> list_subfolders_fn,
    std::function<QString(const QString&)> propose_client_name_fn,
    std::function<std::optional<QString>(const QString&, const QStringList&, const QString&)> match_client_fn,
    std::function<void(const attachment_records::Attachment&)> open_attachment_fn,
    std::function<plan_rangement_execute_v0::PlanExecuteResult(const plan_rangement_execute_v0::PlanExecuteRequest&)>
        on_execute_fn,
    bool prototype_only = true);

}  // namespace plan_rangement_avance_dialog
