#pragma once
// The advanced filing plan's model, free of widgets: its constants and colours, the editable
// state of one piece, the pieces built from the ticked attachments, the plan's counters, the
// content identity grouping same-content pieces, and destination labels.

#include "filing/plan_rangement_execute_v0.h"
#include "tracking/attachment_records.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace plan_rangement_avance_dialog {

// ----- constants -------------------------------------------------------------------------------

// The four actions, in the order every action list offers them.
inline const std::array<QString, 4> PLAN_ACTIONS = {
    plan_rangement_execute_v0::ACTION_RANGER, plan_rangement_execute_v0::ACTION_CONVERT_PDF,
    plan_rangement_execute_v0::ACTION_DEJA_RANGEE, plan_rangement_execute_v0::ACTION_IGNORE};

// The client folder itself, as a destination.
inline const QString ROOT_DESTINATION = QString();
inline const QString NEW_SUBFOLDER_ITEM_TEXT = QStringLiteral("+ Nouveau sous-dossier…");
// The item data of the new-subfolder entry: a NUL cannot stand in any relative path.
inline const QString NEW_SUBFOLDER_ITEM_DATA = QChar(u'\0') + QStringLiteral("new-subfolder");
inline const QString NEW_CLIENT_ITEM_TEXT = QStringLiteral("— Créer un nouveau dossier client —");
inline const QString EXISTING_CLIENT_ITEM_TEXT = QStringLiteral("— Associer à un dossier existant —");

struct PlanColors {
  const char* background = "#F5F8FC";
  const char* card = "#FFFFFF";
  const char* border = "#D8E2F0";
  const char* text = "#172033";
  const char* secondary = "#5E6B7A";
  const char* primary = "#168BFF";
  const char* green = "#18B26B";
  const char* orange = "#FF9F1C";
};
inline constexpr PlanColors PLAN_COLORS{};

// ----- pieces ----------------------------------------------------------------------------------

// The editable state of one row of the plan.
struct PlanPieceState {
  QString key = {};
  QString filename = {};   // the source base name
  QString extension = {};  // without its dot
  QString action = plan_rangement_execute_v0::ACTION_RANGER;
  QString destination_rel = ROOT_DESTINATION;
  bool pending_create = false;
  QString planned_stem = {};
  std::optional<attachment_records::Attachment> attachment_ref = std::nullopt;  // a copy of the displayed one

  // The file name trimmed, without ".{extension}" when it ends so (full case folding).
  QString source_stem() const;
  // The planned stem trimmed, else the source stem.
  QString effective_stem() const;
  // The source stem, "." and the extension; the stem alone without an extension.
  QString source_full_name() const;
  // The effective stem, "." and the extension; the stem alone without an extension.
  QString display_full_name() const;

  // The piece as the executor takes it: destination cleaned, planned stem trimmed.
  plan_rangement_execute_v0::PlanExecutePiece to_execute_piece() const;
};

// The trimmed attachment id; else the message id, ":" and the full name.
QString plan_piece_key(const attachment_records::Attachment& attachment);
// One piece per attachment, in order, each to be filed ("Ranger").
std::vector<PlanPieceState> build_plan_pieces(const std::vector<attachment_records::Attachment>& attachments);

// "\" read as "/", outer "/" removed.
QString clean_relative_path(const QString& path);

// ----- counters, identity, labels --------------------------------------------------------------

struct PlanSummary {
  int total = 0;
  int to_range = 0;
  int to_convert = 0;
  int already_ranged = 0;
  int ignored = 0;
  int pending_subfolders = 0;
  bool pending_client = false;
};

// The counters of the pieces; the subfolders counted are the distinct cleaned non-blank paths of
// the given set, else those of the pieces' destinations still to create.
PlanSummary compute_plan_summary(const std::vector<PlanPieceState>& pieces, bool pending_client,
                                 const std::optional<QStringList>& additional_pending_subfolders = std::nullopt);

// The content SHA-256 (32 characters or more, lower-cased), else the size in KB with the folded
// full name, else the folded full name (the key when the name is empty).
QString piece_content_identity_v0(const PlanPieceState& piece);

// The client's name ("Client" when empty) for the client folder, else the path unchanged.
QString format_destination_label_v0(const QString& rel, const QString& client_label);

}  // namespace plan_rangement_avance_dialog
