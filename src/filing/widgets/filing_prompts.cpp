// The collision and existing-document boxes of a filing, built as QMessageBoxes.

#include "filing/widgets/filing_prompts.h"

#include "filing/filing_records.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace filing_prompts {

namespace {

// Key of the dynamic property that ties a button to its decision. The builders write it and
// decision_of_clicked reads it back, so no button pointers need to leave the builders.
const char* const DECISION_PROPERTY = "zorvaDecision";

QPushButton* add_decision_button(QMessageBox& box, const QString& text, QMessageBox::ButtonRole role,
                                 const QString& decision) {
  QPushButton* button = box.addButton(text, role);
  button->setProperty(DECISION_PROPERTY, decision);
  return button;
}

// Texts and the informative line as plain text: they hold names from mail.
void make_plain_text(QMessageBox& box) {
  // Call this once all texts are set: Qt creates the informative label only when an informative
  // text is given, and a label added later would keep its automatic format. A box without that
  // label is simply skipped.
  box.setTextFormat(Qt::PlainText);
  if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    informative->setTextFormat(Qt::PlainText);
}

// Gives an empty string when no button was clicked, as on a box that was never run, or when the
// clicked button carries no decision. Callers treat that as a cancellation.
QString decision_of_clicked(const QMessageBox& box) {
  const QAbstractButton* clicked = box.clickedButton();
  return clicked == nullptr ? QString() : clicked->property(DECISION_PROPERTY).toString();
}

}  // namespace

// Only builds the box; the caller runs it and then reads the answer with collision_decision_of.
// The flag picks both the wording and the default button.
std::unique_ptr<QMessageBox> build_range_anyway_collision_box(QWidget* parent, const QString& existing_path,
                                                              bool documentary_equivalent) {
  auto box = std::make_unique<QMessageBox>(parent);
  box->setIcon(QMessageBox::Question);
  box->setWindowTitle(QStringLiteral("Document déjà présent"));
  // Only the file name is shown, not its folder; an empty path falls back to a generic wording so
  // that the sentence still reads.
  const QString name = existing_path.isEmpty() ? QStringLiteral("fichier existant") : QFileInfo(existing_path).fileName();
  const QString text =
      documentary_equivalent
          ? QStringLiteral("Un document équivalent existe déjà (%1).\n\nLe contenu binaire est néanmoins différent.\n"
                           "Aucun fichier existant ne sera écrasé.")
          : QStringLiteral("Un document déjà présent correspond à cette pièce (%1).\n\nLe fichier reçu a un contenu "
                           "réellement différent.\nAucun fichier existant ne sera écrasé.");
  // One arg() call fills the only placeholder, so a file name that itself contains "%1" stays as
  // it is.
  box->setText(text.arg(name));
  QPushButton* already = add_decision_button(*box, QStringLiteral("Considérer comme déjà rangée"),
                                             QMessageBox::AcceptRole, filing_records::RANGE_ANYWAY_ALREADY_V0);
  add_decision_button(*box, QStringLiteral("Ouvrir le fichier existant"), QMessageBox::ActionRole,
                      filing_records::RANGE_ANYWAY_OPEN_V0);
  add_decision_button(*box, QStringLiteral("Ranger quand même"), QMessageBox::DestructiveRole,
                      filing_records::RANGE_ANYWAY_RANGE_V0);
  QPushButton* cancel = add_decision_button(*box, QStringLiteral("Annuler"), QMessageBox::RejectRole,
                                            filing_records::RANGE_ANYWAY_CANCEL_V0);
  // Enter accepts the existing document only when it is the same document; for really different
  // contents a hurried Enter must not record the piece at an unrelated file.
  box->setDefaultButton(documentary_equivalent ? already : cancel);
  // Escape and the window's close button therefore return the cancel decision.
  box->setEscapeButton(cancel);
  make_plain_text(*box);
  return box;
}

std::unique_ptr<QMessageBox> build_existing_client_file_choice_box(QWidget* parent,
                                                                  const std::vector<ExistingFileMatch>& matches) {
  auto box = std::make_unique<QMessageBox>(parent);
  // A single match of another kind is enough to turn the statement into a question: one
  // exact_binary match plus one other gives false. An empty list would give true, but the prompter
  // returns before building a box for it.
  const bool only_exact = std::all_of(matches.begin(), matches.end(), [](const ExistingFileMatch& match) {
    return match.kind == zorva_existing_client_file_resolver::ExistingMatchKind::exact_binary;
  });
  if (only_exact) {
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(QStringLiteral("Pièce déjà présente"));
    box->setText(QStringLiteral("Cette pièce est déjà présente dans le dossier client."));
  } else {
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(QStringLiteral("Correspondance possible"));
    box->setText(QStringLiteral("Une pièce correspondant à ce document semble déjà présente dans le dossier client."));
  }
  // Only the first match is named, and it is also the one existing_choice_of returns on
  // acceptance. The order of the list thus decides which file the user is asked about; changing
  // one place without the other would record a file the user never saw.
  if (!matches.empty()) box->setInformativeText(QStringLiteral("Emplacement : ") + matches.front().relative_path);
  add_decision_button(*box, QStringLiteral("Considérer comme déjà rangée"), QMessageBox::AcceptRole,
                      filing_records::RANGE_ANYWAY_ALREADY_V0);
  // When each match has identical bytes, filing again is not offered: the user can only accept the
  // existing file or cancel.
  if (!only_exact) {
    add_decision_button(*box, QStringLiteral("Ranger quand même"), QMessageBox::DestructiveRole,
                        filing_records::RANGE_ANYWAY_RANGE_V0);
  }
  QPushButton* cancel = add_decision_button(*box, QStringLiteral("Annuler"), QMessageBox::RejectRole,
                                            filing_records::RANGE_ANYWAY_CANCEL_V0);
  box->setEscapeButton(cancel);
  // Comes after setInformativeText, so that the label with the location exists and is switched to
  // plain text too.
  make_plain_text(*box);
  return box;
}

// A box that ended without a decision counts as cancelled, so the caller always receives a
// non-empty answer and nothing is filed by default.
QString collision_decision_of(const QMessageBox& box) {
  const QString decision = decision_of_clicked(box);
  return decision.isEmpty() ? filing_records::RANGE_ANYWAY_CANCEL_V0 : decision;
}

// Must receive the same list the box was built from, since acceptance takes its first element. A
// default ExistingChoice has cancelled set, so an empty list, a cancel or an unknown decision all
// come out as a cancellation.
ExistingChoice existing_choice_of(const QMessageBox& box, const std::vector<ExistingFileMatch>& matches) {
  const QString decision = decision_of_clicked(box);
  // Guards the front() call below.
  if (matches.empty()) return {};
  if (decision == filing_records::RANGE_ANYWAY_ALREADY_V0)
    return {.match = matches.front(), .cancelled = false, .range_anyway = false};
  if (decision == filing_records::RANGE_ANYWAY_RANGE_V0)
    return {.match = std::nullopt, .cancelled = false, .range_anyway = true};
  return {};
}

MessageBoxFilingPrompter::MessageBoxFilingPrompter(QWidget* parent, CollisionBoxHook collision_hook)
    : parent_(parent), collision_hook_(std::move(collision_hook)) {}

// Order matters here: the hook's "before" runs first, then the box is built and run, and its
// decision is read while the box still exists.
QString MessageBoxFilingPrompter::prompt_range_anyway_collision_v0(const QString& existing_path,
                                                                   bool documentary_equivalent) {
  // The hook's "after" runs however the box ends.
  struct AfterGuard {
    const std::function<void()>& after;
    ~AfterGuard() {
      if (after) after();
    }
  };
  if (collision_hook_.before) collision_hook_.before();
  // Declared before the box, so it is destroyed after it: the "after" callback runs once the box
  // is gone, including when building or running it throws. If "before" throws, the guard does not
  // exist yet and "after" is not called.
  const AfterGuard guard{collision_hook_.after};
  const std::unique_ptr<QMessageBox> box = build_range_anyway_collision_box(parent_, existing_path, documentary_equivalent);
  box->exec();
  return collision_decision_of(*box);
}

ExistingChoice MessageBoxFilingPrompter::prompt_existing_client_file_choice_v0(
    const std::vector<ExistingFileMatch>& matches) {
  // With nothing to choose from no box appears, and the caller gets the cancelled default.
  if (matches.empty()) return {};
  const std::unique_ptr<QMessageBox> box = build_existing_client_file_choice_box(parent_, matches);
  box->exec();
  return existing_choice_of(*box, matches);
}

}  // namespace filing_prompts
