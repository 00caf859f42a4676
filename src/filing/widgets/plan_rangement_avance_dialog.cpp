// The advanced filing plan's wheel-safe list, label rule and companion dialogs.

#include "filing/widgets/plan_rangement_avance_dialog.h"

#include "foundation/widgets/filing_busy_visuals.h"
#include "foundation/widgets/toolbox_ux_styles.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace plan_rangement_avance_dialog {

using plan_rangement_execute_v0::PlanExecuteResult;
using plan_rangement_execute_v0::PlanPieceResult;

namespace {

QString color(const char* hex) { return QString::fromLatin1(hex); }

// The look of the new-subfolder dialog's list and field: card, thin border, primary when focused.
QString field_stylesheet(const char* widget, const char* padding) {
  // All six values go into one arg call, so a percent sign inside an inserted value is not read as
  // a placeholder. %1 occurs twice, for the normal and the focused rule, and both are replaced.
  return QStringLiteral("%1 { background: %2; border: 1px solid %3; border-radius: 8px; padding: %4; font-size: 12px;"
                        " color: %5; } %1:focus { border: 1px solid %6; }")
      .arg(QString::fromLatin1(widget), color(PLAN_COLORS.card), color(PLAN_COLORS.border), QString::fromLatin1(padding),
           color(PLAN_COLORS.text), color(PLAN_COLORS.primary));
}

QPushButton* add_button(QDialogButtonBox& box, const QString& text, QDialogButtonBox::ButtonRole role) {
  QPushButton* button = box.addButton(text, role);
  // An auto-default button takes over Enter as soon as it has the focus. With that off, Enter
  // stays with the default the button box picks when shown, its first button with the accept role.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

PlanWheelSafeComboBox::PlanWheelSafeComboBox(QWidget* parent) : QComboBox(parent) {
  // A combo box by default also takes the focus on a wheel turn. Strong focus keeps Tab and click
  // only, so scrolling across the list does not move the focus into it.
  setFocusPolicy(Qt::StrongFocus);
}

void PlanWheelSafeComboBox::wheelEvent(QWheelEvent* event) {
  // With the popup open the wheel is meant for its entries, so the standard handling stays.
  if (view() != nullptr && view()->isVisible()) {
    QComboBox::wheelEvent(event);
    return;
  }
  // Climbs from parent to parent, so the innermost scroll area around the list wins when several
  // are nested.
  for (QWidget* ancestor = parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(ancestor)) {
      // The event goes to the viewport because a scroll area receives wheel input through it.
      // sendEvent delivers at once, before this handler returns.
      QCoreApplication::sendEvent(area->viewport(), event);
      return;
    }
  }
  // An ignored wheel event is passed on to the parent widget, and the selected value stays as it
  // is.
  event->ignore();
}

QLabel* make_plan_label(const QString& text, const PlanLabelOptions& options, QWidget* parent) {
  auto* label = new QLabel(parent);
  // With its default automatic format a label shows text that looks like HTML as formatted text.
  // File names and client names must appear character by character.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(options.word_wrap);
  QFont font = label->font();
  font.setPixelSize(options.pixel_size);
  font.setWeight(options.bold ? QFont::DemiBold : QFont::Normal);
  label->setFont(font);
  // The sheet sets only colour and background, which leaves size and weight to the font applied
  // above.
  label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }")
                           .arg(color(options.secondary ? PLAN_COLORS.secondary : PLAN_COLORS.text)));
  return label;
}

PlanNotices qt_plan_notices() {
  // The outer lambda fixes the icon and returns the function that shows the box, so the three
  // notices differ in nothing but their icon. Each call blocks until the box is closed.
  const auto box = [](QMessageBox::Icon icon) {
    return [icon](QWidget* parent, const QString& title, const QString& text) {
      QMessageBox message(icon, title, text, QMessageBox::Ok, parent);
      message.setTextFormat(Qt::PlainText);
      message.exec();
    };
  };
  return {.warn = box(QMessageBox::Warning),
          .inform = box(QMessageBox::Information),
          .critical = box(QMessageBox::Critical),
          .ask =
              [](QWidget* parent, const QString& title, const QString& text) {
                QMessageBox question(QMessageBox::Question, title, text, QMessageBox::No | QMessageBox::Yes, parent);
                question.setTextFormat(Qt::PlainText);
                // Enter therefore answers No. Escape does too, since No is the single button with
                // the "no" role, so only a deliberate Yes returns true.
                question.setDefaultButton(QMessageBox::No);
                return question.exec() == QMessageBox::Yes;
              },
          .input_text = [](QWidget* parent, const QString& title, const QString& label, const QString& initial,
                           const QString& accept_text) -> std::optional<QString> {
            QInputDialog input(parent);
            input.setWindowTitle(title);
            input.setLabelText(label);
            input.setTextValue(initial);
            input.setOkButtonText(accept_text);
            input.setCancelButtonText(QStringLiteral("Annuler"));
            // Cancelling and accepting an empty line stay distinct: the first gives nothing, the
            // second an empty string. The text is returned untrimmed, and the caller decides about
            // blanks.
            if (input.exec() != QDialog::Accepted) return std::nullopt;
            return input.textValue();
          },
          .new_subfolder = [](QWidget* parent, const QString& client_label, const std::vector<LocationOption>& locations,
                              const QString& initial_parent_rel) -> std::optional<std::pair<QString, QString>> {
            // The dialog builds its own default notices by calling qt_plan_notices() again. That
            // does not recurse without end, because this body runs only when the callback is used.
            CreateSubfolderDialog dialog(client_label, locations, initial_parent_rel, parent);
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            // The getters return references into the local dialog. std::pair copies both strings
            // before the dialog is destroyed.
            return std::pair(dialog.folder_name(), dialog.parent_rel());
          },
          .simulation =
              [](QWidget* parent, const PlanSummary& summary, const QString& client_label) {
                return PlanSimulationDialog(summary, client_label, parent).exec() == QDialog::Accepted;
              },
          .report = [](QWidget* parent, const PlanExecuteResult& result) { PlanBilanDialog(result, parent).exec(); }};
}

QPixmap plan_warning_icon_pixmap(int size) {
  using zorva_pj_dashboard_prototype::filing_round_icon_pixmap;
  // The stroke grows with the icon but stays at least 3 wide: size 64 gives 64 / 14 = 4, while
  // size 28 gives 2 and is raised to 3. The longer line is the bar of the mark, the short one
  // below it the dot.
  return filing_round_icon_pixmap(size, {.disc = QColor(color(PLAN_COLORS.orange)),
                                             .pen_width = std::max(3, size / 14),
                                             .polylines = {{QPointF(0.5, 0.28), QPointF(0.5, 0.58)},
                                                           {QPointF(0.5, 0.68), QPointF(0.5, 0.74)}}});
}

// ----- new subfolder -----------------------------------------------------------------------------

CreateSubfolderDialog::CreateSubfolderDialog(const QString& client_label,
                                             const std::vector<LocationOption>& location_options,
                                             const QString& initial_parent_rel, QWidget* parent, PlanNotices notices)
    : QDialog(parent), notices_(std::move(notices)) {
  setWindowTitle(QStringLiteral("Créer un sous-dossier"));
  setMinimumWidth(440);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(10);
  // The labels are created without a parent. Adding them to the layout installed on this dialog
  // gives them to the dialog, which then deletes them.
  layout->addWidget(make_plan_label(QStringLiteral("Créer un sous-dossier"), {.pixel_size = 13, .bold = true}));
  layout->addWidget(make_plan_label(QStringLiteral("Emplacement :"), {.bold = true}));

  location_ = new PlanWheelSafeComboBox(this);
  location_->setStyleSheet(field_stylesheet("QComboBox", "6px 8px") + toolbox_ux_styles::zorva_combo_arrow_qss());
  // The first item stands for the client folder itself. It becomes the current item on insertion
  // and remains so unless a listed location equals the initial one.
  location_->addItem(client_label.isEmpty() ? QStringLiteral("Client") : client_label, ROOT_DESTINATION);
  // Both the initial path and the listed ones go through the same cleaning, otherwise two
  // spellings of one folder would not compare equal below.
  const QString initial = clean_relative_path(initial_parent_rel);
  QSet<QString> listed;
  for (const auto& [path, to_create] : location_options) {
    const QString cleaned = clean_relative_path(path);
    // A path that cleans to nothing would repeat the client folder item, and two options that
    // clean to the same path give a single item.
    if (cleaned.isEmpty() || listed.contains(cleaned)) continue;
    listed.insert(cleaned);
    location_->addItem(cleaned, cleaned);
    // The item was just appended, so its index is count() - 1.
    if (cleaned == initial) location_->setCurrentIndex(location_->count() - 1);
  }
  layout->addWidget(location_);

  layout->addWidget(make_plan_label(QStringLiteral("Nom du sous-dossier :"), {.bold = true}));
  name_ = new QLineEdit(this);
  name_->setPlaceholderText(QStringLiteral("Expertise médicale"));
  name_->setStyleSheet(field_stylesheet("QLineEdit", "8px 10px"));
  layout->addWidget(name_);

  auto* buttons = new QDialogButtonBox(this);
  connect(add_button(*buttons, QStringLiteral("Créer"), QDialogButtonBox::AcceptRole), &QPushButton::clicked, this,
          &CreateSubfolderDialog::try_accept);
  connect(add_button(*buttons, QStringLiteral("Annuler"), QDialogButtonBox::RejectRole), &QPushButton::clicked,
          this, &QDialog::reject);
  layout->addWidget(buttons);
  // The name is the one thing that must be typed, so the cursor starts there although the location
  // list comes first.
  name_->setFocus();
}

void CreateSubfolderDialog::try_accept() {
  // The trimmed text is what gets checked and later stored, so the accepted name is exactly the
  // one that passed. A name made of blanks alone counts as missing.
  const QString name = name_->text().trimmed();
  if (name.isEmpty()) {
    notices_.warn(this, QStringLiteral("Nom requis"), QStringLiteral("Indiquez un nom de sous-dossier."));
    return;
  }
  // The strict rule returns the refusal text, or nothing when the name can be used. After a
  // refusal the dialog stays open with the typed text.
  if (auto error = plan_rangement_execute_v0::validate_path_component_strict_v0(
          name, plan_rangement_execute_v0::LABEL_NEW_SUBFOLDER_NAME)) {
    notices_.warn(this, QStringLiteral("Nom invalide"), *error);
    return;
  }
  // Both results are filled only here, after the checks, so they are still empty when the dialog
  // is cancelled.
  folder_name_ = name;
  // Reads the item's data, not its text: the first item shows the client's name but stands for the
  // root destination.
  parent_rel_ = location_->currentData().toString();
  accept();
}

// ----- simulation summary ------------------------------------------------------------------------

QString plan_simulation_counts_line(const PlanSummary& summary) {
  // The first six counters appear even at zero, while the new client is mentioned only when there
  // is one. With 3 pieces of which 2 are to file, the line begins "3 pièce(s) · 2 à ranger".
  QStringList parts{QStringLiteral("%1 pièce(s)").arg(summary.total),
                    QStringLiteral("%1 à ranger").arg(summary.to_range),
                    QStringLiteral("%1 PDF + original").arg(summary.to_convert),
                    QStringLiteral("%1 déjà rangées").arg(summary.already_ranged),
                    QStringLiteral("%1 ignorée(s)").arg(summary.ignored),
                    QStringLiteral("%1 dossier(s) à créer").arg(summary.pending_subfolders)};
  if (summary.pending_client) parts << QStringLiteral("1 nouveau client");
  return parts.join(QStringLiteral(" · "));
}

PlanSimulationDialog::PlanSimulationDialog(const PlanSummary& summary, const QString& client_label, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Rangement prêt / Simulation"));
  setMinimumWidth(480);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);
  layout->addWidget(make_plan_label(QStringLiteral("RANGEMENT PRÊT / SIMULATION"), {.pixel_size = 14, .bold = true}));
  layout->addWidget(make_plan_label(QStringLiteral("Client : %1").arg(client_label), {.secondary = true}));
  layout->addWidget(make_plan_label(plan_simulation_counts_line(summary)));
  layout->addWidget(make_plan_label(QStringLiteral("Aucune modification réelle effectuée. Le branchement sur les moteurs "
                                                   "de rangement viendra après validation."),
                                    {.secondary = true}));
  auto* buttons = new QDialogButtonBox(this);
  // The buttons only set the result of exec(). In simulation the plan dialog closes itself on
  // acceptance and stays open on rejection, so Escape, which rejects, leads back to the plan like
  // this button.
  connect(add_button(*buttons, QStringLiteral("Retour au plan"), QDialogButtonBox::RejectRole),
          &QPushButton::clicked, this, &QDialog::reject);
  connect(add_button(*buttons, QStringLiteral("Fermer"), QDialogButtonBox::AcceptRole), &QPushButton::clicked, this,
          &QDialog::accept);
  layout->addWidget(buttons);
}

// ----- report of an executed plan ----------------------------------------------------------------

QStringList plan_bilan_error_lines(const PlanExecuteResult& result) {
  constexpr qsizetype SHOWN_ERRORS = 12;
  QStringList lines;
  for (const PlanPieceResult& piece : result.results) {
    // A failed piece without an error text gives no line. It still counts in the dialog's title,
    // which follows the result's error counter.
    if (piece.ok || piece.error.isEmpty()) continue;
    // Tested after the filter, so successes and failures without text use none of the places. With
    // 15 explained failures, the first 12 in result order are kept.
    if (lines.size() == SHOWN_ERRORS) break;
    // The key stands in when there is no file name. Both values go into one arg call, so a file
    // name containing "%2" is shown unchanged.
    lines << QStringLiteral("- %1 : %2").arg(piece.filename.isEmpty() ? piece.key : piece.filename, piece.error);
  }
  return lines;
}

PlanBilanDialog::PlanBilanDialog(const PlanExecuteResult& result, QWidget* parent) : QDialog(parent) {
  // This one flag chooses the icon, the title and whether error lines are listed, so the three
  // agree with each other.
  const bool had_errors = result.errors > 0;
  setWindowTitle(QStringLiteral("Rangement terminé"));
  setMinimumWidth(420);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 18, 20, 16);
  layout->setSpacing(14);

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("planBilanIcon"));
  icon->setPixmap(had_errors ? plan_warning_icon_pixmap(64)
                             : zorva_pj_dashboard_prototype::ranging_success_icon_pixmap_v0(64));
  icon->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);

  QLabel* title = make_plan_label(had_errors ? QStringLiteral("RANGEMENT PARTIEL") : QStringLiteral("RANGEMENT TERMINÉ"),
                                  {.pixel_size = 14, .bold = true, .word_wrap = false});
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  QLabel* report = make_plan_label(plan_rangement_execute_v0::plan_bilan_category_lines_v0(result).join(QLatin1Char('\n')),
                                   {.word_wrap = false});
  report->setObjectName(QStringLiteral("planBilanLines"));
  report->setAlignment(Qt::AlignCenter);
  layout->addWidget(report);
  if (had_errors) {
    auto* error_block = new QVBoxLayout;
    error_block->setSpacing(2);
    for (const QString& line : plan_bilan_error_lines(result)) {
      // These lines keep the default word wrap, unlike the title and the report lines. They are
      // the reason the height has to be computed for a given width at the end.
      QLabel* label = make_plan_label(line, {.pixel_size = 11, .secondary = true});
      label->setObjectName(QStringLiteral("planBilanError"));
      error_block->addWidget(label);
    }
    layout->addLayout(error_block);
  }
  layout->addStretch(1);
  auto* buttons = new QDialogButtonBox(this);
  connect(add_button(*buttons, QStringLiteral("Fermer"), QDialogButtonBox::AcceptRole), &QPushButton::clicked, this,
          &QDialog::accept);
  layout->addWidget(buttons);
  // Wrapped error lines: the height that fits the opening width (at most two thirds of the
  // screen, as Qt opens a window), not the labels' own guess.
  ensurePolished();
  // A screen 1920 wide allows 1280. Without a known screen the limit is 800.
  const int widest = screen() != nullptr ? screen()->availableGeometry().width() * 2 / 3 : 800;
  // std::clamp needs a lower bound that does not exceed the upper one, hence the inner max. On a
  // screen 600 wide the two thirds are 400, below the minimum of 420, and the dialog opens at 420.
  const int opening_width = std::clamp(sizeHint().width(), minimumWidth(), std::max(minimumWidth(), widest));
  // heightForWidth gives -1 when no label wraps, as in a report without error lines. The minimum
  // size hint then decides the height.
  resize(opening_width, std::max(heightForWidth(opening_width), minimumSizeHint().height()));
}

}  // namespace plan_rangement_avance_dialog
