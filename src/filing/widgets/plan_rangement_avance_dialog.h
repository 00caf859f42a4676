#pragma once
// The advanced filing plan's widgets: the list whose closed value the wheel never changes, the
// label rule of the plan's dialogs, and the three companion dialogs (new subfolder, simulation
// summary, report of an executed plan) with the report's drawn icons.

#include "filing/plan_rangement_avance_model.h"
#include "filing/plan_rangement_execute_v0.h"

#include <QComboBox>
#include <QDialog>
#include <QPixmap>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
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

// How the plan's dialogs warn the user; by default a Qt warning box with plain text.
struct PlanNotices {
  std::function<void(QWidget* parent, const QString& title, const QString& text)> warn = {};
};
PlanNotices qt_plan_notices();

// An orange disc with a white exclamation mark on a transparent square.
QPixmap plan_warning_icon_pixmap_v0(int size = 64);

// A location of the new-subfolder dialog: a relative path and whether the plan creates it.
using LocationOption = std::pair<QString, bool>;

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

}  // namespace plan_rangement_avance_dialog
