#pragma once
// Two local, deterministic engines of the advanced filing plan: the suggestion of a client
// subfolder for a piece from its file name and mail subject, and the equivalence of two folder
// names written differently (case, accents, separators, a simple plural).

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace plan_destination_suggest_v0 {

// Tokens ignored in file names and subjects.
inline constexpr std::array<std::string_view, 23> NOISE_TOKENS = {
    "pj",     "doc",   "img",    "jpg",     "pdf",     "png",      "docx",      "jpeg",
    "scan",   "copie", "final",  "image",   "scans",   "copies",   "finale",    "images",
    "fichier", "version", "document", "fichiers", "documents", "piecejointe", "piecesjointes"};

// French and English words of one meaning, by family id, in order; the first family claiming a
// word keeps it.
const std::vector<std::pair<QString, QStringList>>& DESTINATION_ALIAS_GROUPS_V0();

inline constexpr int MIN_SCORE = 10;
inline constexpr int MIN_MARGIN = 8;
inline constexpr int LEXICON_MATCH_SCORE = 10;

struct DestinationScoreV0 {
  const QString rel;
  const int score;
  const QString reason;  // "root", "no_tokens", "empty_folder" or "matched=N[,lexicon=L]"
};

struct FolderEquivalenceLookupV0 {
  const QString status;  // "found", "ambiguous" or "missing"
  const QString actual_name = {};
  const QStringList candidates = {};
};

// Accents dropped, full case folding, separators and anything outside a-z, 0-9 and blanks made
// single blanks, trimmed.
QString normalize_destination_text_v0(const QString& text);
// The normalised text's words; with drop_noise, the noise tokens and one-letter tokens go.
QStringList tokenize_destination_text_v0(const QString& text, bool drop_noise = false);
// A cautious French plural: "aux" to "al", or a final "s" or "x" dropped, beyond 4 characters.
QString plural_stem_token_v0(const QString& token);
// The lexicon family of the token or of its plural stem; empty when none.
QString lexicon_family_for_token_v0(const QString& token);
bool tokens_equivalent_v0(const QString& left, const QString& right);
// The same folder name written differently; never through the lexicon.
bool folder_name_equivalent_v0(const QString& left, const QString& right);

DestinationScoreV0 score_destination_candidate_v0(const QString& file_name, const QString& destination_rel,
                                                  const QString& mail_subject = {});
// The best destination when it is clear enough, else the empty text (the client folder).
QString suggest_destination_rel_v0(const QString& file_name, const QStringList& destinations,
                                   const QString& mail_subject = {});

// The existing direct subfolder of the parent equal or equivalent to the wanted name.
FolderEquivalenceLookupV0 find_equivalent_child_folder_v0(const QString& parent_folder, const QString& wanted_name);

struct TemplateSubfolderResolution {
  const QStringList to_create;
  const QStringList reused;
  const std::optional<QString> error;
};
// Which template subfolders to create below the parent, and which existing ones stand for them;
// an ambiguous one stops everything with its French error.
TemplateSubfolderResolution resolve_template_subfolder_names_for_create_v0(const QString& parent_folder,
                                                                          const QStringList& template_names);

}  // namespace plan_destination_suggest_v0
