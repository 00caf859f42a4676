#pragma once
// The two question boxes of filing one attachment: the collision with a document already present
// and the choice among documents found in the client folder. Names from mail are plain text.

#include "filing/single_attachment_filing.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QMessageBox;
class QWidget;

namespace filing_prompts {

using single_attachment_filing::ExistingChoice;
using single_attachment_filing::ExistingFileMatch;

// Called just before the collision box opens and just after it closed (also when it failed).
struct CollisionBoxHook {
  std::function<void()> before = {};
  std::function<void()> after = {};
};

// "Document déjà présent" with its four answers. "Considérer comme déjà rangée" is the default for a
// documentary equivalent; for really different contents the default is "Annuler".
std::unique_ptr<QMessageBox> build_range_anyway_collision_box(QWidget* parent, const QString& existing_path,
                                                              bool documentary_equivalent);
// "Pièce déjà présente" (exact copies only) or "Correspondance possible".
std::unique_ptr<QMessageBox> build_existing_client_file_choice_box(QWidget* parent,
                                                                  const std::vector<ExistingFileMatch>& matches);

// One of the collision decisions for the button the box closed with; closing it is "cancel".
QString collision_decision_of(const QMessageBox& box);
ExistingChoice existing_choice_of(const QMessageBox& box, const std::vector<ExistingFileMatch>& matches);

// The boxes run modally over the parent.
class MessageBoxFilingPrompter : public single_attachment_filing::FilingPrompter {
 public:
  explicit MessageBoxFilingPrompter(QWidget* parent, CollisionBoxHook collision_hook = {});
  QString prompt_range_anyway_collision_v0(const QString& existing_path, bool documentary_equivalent) override;
  ExistingChoice prompt_existing_client_file_choice_v0(const std::vector<ExistingFileMatch>& matches) override;

 private:
  QWidget* parent_;
  CollisionBoxHook collision_hook_;
};

}  // namespace filing_prompts
