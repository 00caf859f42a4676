#pragma once
// Status of one piece (an attachment received by mail), its French display text, the
// priority that decides between two forms of one piece, and its badge colours.

#include <QString>

#include <array>
#include <optional>

namespace piece_status {

enum class PieceStatus { A_RANGER, DEJA_RANGEE, IGNOREE, ERREUR };

// In declaration order; tables of counts per status follow it.
inline constexpr std::array<PieceStatus, 4> ALL_PIECE_STATUSES{PieceStatus::A_RANGER, PieceStatus::DEJA_RANGEE,
                                                               PieceStatus::IGNOREE, PieceStatus::ERREUR};

// "À ranger", "Déjà rangée", "Ignorée", "Erreur".
QString piece_status_text(PieceStatus status);
// The member whose display text is exactly `text`, or none.
std::optional<PieceStatus> piece_status_from_text(const QString& text);

// Lower wins; a missing status counts 99.
int piece_status_display_priority(std::optional<PieceStatus> status);

struct BadgeStyle {
  QString background;
  QString text;
};
BadgeStyle status_badge_style(PieceStatus status);

}  // namespace piece_status
