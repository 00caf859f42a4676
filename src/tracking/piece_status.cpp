// Piece statuses, their French texts and display priorities.
#include "tracking/piece_status.h"

namespace piece_status {

// piece_status_from_text compares against these texts, so rewording one also changes what is
// recognised when reading. The switch has no default, which lets the compiler warn about a status
// left out; a value outside the enum gives an empty text.
QString piece_status_text(PieceStatus status) {
  switch (status) {
    case PieceStatus::A_RANGER:
      return QStringLiteral("À ranger");
    case PieceStatus::DEJA_RANGEE:
      return QStringLiteral("Déjà rangée");
    case PieceStatus::IGNOREE:
      return QStringLiteral("Ignorée");
    case PieceStatus::ERREUR:
      return QStringLiteral("Erreur");
  }
  return {};
}

// Accents and case must match: "ignorée" gives none.
std::optional<PieceStatus> piece_status_from_text(const QString& text) {
  for (const PieceStatus status : ALL_PIECE_STATUSES) {
    if (piece_status_text(status) == text) return status;
  }
  return std::nullopt;
}

namespace {

struct StatusPriority {
  PieceStatus status;
  int priority;
};
// The ranks differ from the declaration order: an error (1) wins over a filed form (2), although
// ERREUR is declared last.
constexpr std::array<StatusPriority, 4> PIECE_STATUS_DISPLAY_PRIORITY_V0{{{PieceStatus::A_RANGER, 0},
                                                                          {PieceStatus::ERREUR, 1},
                                                                          {PieceStatus::DEJA_RANGEE, 2},
                                                                          {PieceStatus::IGNOREE, 3}}};
// Must stay above every rank in the table, so that a known status always wins over a missing one.
constexpr int MISSING_STATUS_PRIORITY = 99;

}  // namespace

int piece_status_display_priority(std::optional<PieceStatus> status) {
  if (!status) return MISSING_STATUS_PRIORITY;
  for (const StatusPriority& entry : PIECE_STATUS_DISPLAY_PRIORITY_V0) {
    if (entry.status == *status) return entry.priority;
  }
  return MISSING_STATUS_PRIORITY;
}

// Each pair is the background colour, then the text colour.
BadgeStyle status_badge_style(PieceStatus status) {
  switch (status) {
    case PieceStatus::A_RANGER:
      return {QStringLiteral("#FF9F1C"), QStringLiteral("#172033")};
    case PieceStatus::ERREUR:
      return {QStringLiteral("#E5484D"), QStringLiteral("#FFFFFF")};
    case PieceStatus::DEJA_RANGEE:
      return {QStringLiteral("#18B26B"), QStringLiteral("#172033")};
    case PieceStatus::IGNOREE:
      return {QStringLiteral("#E8ECF1"), QStringLiteral("#5E6B7A")};
  }
  return {};
}

}  // namespace piece_status
