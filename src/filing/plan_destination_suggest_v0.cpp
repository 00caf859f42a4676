// Destination suggestion and folder-name equivalence of the advanced filing plan.

#include "filing/plan_destination_suggest_v0.h"

#include "foundation/unicode_case_folding.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace plan_destination_suggest_v0 {

namespace {

using unicode_case_folding::fold_case;

// Suggests a destination folder for a piece and recognises folder names that differ only in
// spelling. Both rest on the same chain: text is normalised, split into words, then reduced to
// plural stems. Suggestion scores each destination against the words of the file name and subject,
// with the lexicon as a second chance, and answers only when the winner is clear. Folder
// equivalence leaves the lexicon out, so "Factures" and "Invoices" stay two folders. The disk is
// read only to list a parent's subfolders, and nothing here creates a folder.
QString folded(const QString& text) { return fold_case(text.trimmed()); }

bool is_noise_token(const QString& token) {
  return std::any_of(NOISE_TOKENS.begin(), NOISE_TOKENS.end(),
                     [&](std::string_view noise) { return token == QLatin1String(noise); });
}

// Each normalised word and its plural stem to its family, built once.
const QHash<QString, QString>& lexicon_lookup() {
  static const QHash<QString, QString> lookup = [] {
    QHash<QString, QString> map;
    for (const auto& [family, words] : DESTINATION_ALIAS_GROUPS_V0())
      for (const QString& word : words) {
        const QString key = normalize_destination_text_v0(word);
        // Entering the stem as well lets a plural in the table claim its singular; skipping forms
        // already present is what keeps the first family's claim.
        for (const QString& form : {key, plural_stem_token_v0(key)})
          if (!map.contains(form)) map.insert(form, family);
      }
    return map;
  }();
  return lookup;
}

QString strip_outer_slashes(QString path) {
  // Backslashes are converted first, so "\Compta\Factures\" becomes "Compta/Factures". A path made
  // only of slashes becomes empty, which scoring treats as the root.
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  while (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

QStringList plural_stems(const QStringList& tokens) {
  QStringList stems;
  for (const QString& token : tokens) stems << plural_stem_token_v0(token);
  return stems;
}

QStringList without_repeats(const QStringList& items) {
  QStringList kept;
  for (const QString& item : items)
    if (!kept.contains(item)) kept << item;
  return kept;
}

// The file name without its last extension; the whole name when nothing is left.
QString file_stem(const QString& file_name) {
  const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot >= 0 ? file_name.left(dot) : file_name;
  return stem.isEmpty() ? file_name : stem;
}

DestinationScoreV0 scored(const QString& rel, int score, const QString& reason) {
  return {.rel = rel, .score = score, .reason = reason};
}

FolderEquivalenceLookupV0 missing() { return {.status = QStringLiteral("missing")}; }

}  // namespace

const std::vector<std::pair<QString, QStringList>>& DESTINATION_ALIAS_GROUPS_V0() {
  static const std::vector<std::pair<QString, QStringList>> groups{
      {QStringLiteral("facture"), {"billing", "facture", "invoice", "factures", "invoices", "facturation"}},
      {QStringLiteral("correspondance"),
       {"mail", "email", "mails", "emails", "letter", "lettre", "letters", "lettres", "courrier", "courriers",
        "correspondance", "correspondence", "correspondances"}},
      {QStringLiteral("piece"), {"piece", "annexe", "pieces", "annexes", "exhibit", "exhibits"}},
      {QStringLiteral("contentieux"), {"dispute", "lawsuit", "disputes", "lawsuits", "litigation", "contentieux"}}};
  return groups;
}

QString normalize_destination_text_v0(const QString& text) {
  QString bare;
  // Decomposition splits "è" into "e" and a mark, and only the mark is dropped. Without it the a-z
  // filter below would turn the letter into a blank and cut "pièce" into "pi ce".
  for (const QChar character : text.normalized(QString::NormalizationForm_KD))
    if (character.category() != QChar::Mark_NonSpacing && character.category() != QChar::Mark_SpacingCombining &&
        character.category() != QChar::Mark_Enclosing)
      bare += character;
  QString result = fold_case(bare);
  static const QRegularExpression separators(QStringLiteral("[_\\-./\\\\]+"));
  static const QRegularExpression others(QStringLiteral("[^a-z0-9\\s]+"));
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  result.replace(separators, QStringLiteral(" "));
  result.replace(others, QStringLiteral(" "));
  result.replace(blanks, QStringLiteral(" "));
  return result.trimmed();
}

QStringList tokenize_destination_text_v0(const QString& text, bool drop_noise) {
  QStringList tokens = normalize_destination_text_v0(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (drop_noise)
    tokens.removeIf([](const QString& token) { return token.size() < 2 || is_noise_token(token); });
  return tokens;
}

QString plural_stem_token_v0(const QString& token) {
  const QString word = folded(token);
  // Short words keep their ending because it is often not a plural: "avis" and "taux" stay whole.
  if (word.size() <= 4) return word;
  // Must precede the test for a final "x", which would make "journaux" into "journau" instead of
  // "journal".
  if (word.endsWith(QLatin1String("aux"))) return word.chopped(3) + QStringLiteral("al");
  if (word.endsWith(QLatin1Char('s')) || word.endsWith(QLatin1Char('x'))) return word.chopped(1);
  return word;
}

QString lexicon_family_for_token_v0(const QString& token) {
  const QString word = folded(token);
  const QHash<QString, QString>& lookup = lexicon_lookup();
  if (const auto found = lookup.constFind(word); found != lookup.constEnd()) return *found;
  // Catches plurals the table does not list: "facturations" is absent, but its stem "facturation"
  // belongs to "facture".
  return lookup.value(plural_stem_token_v0(word));
}

bool tokens_equivalent_v0(const QString& left, const QString& right) {
  const QString a = folded(left);
  const QString b = folded(right);
  if (a.isEmpty() || b.isEmpty()) return false;
  return a == b || plural_stem_token_v0(a) == plural_stem_token_v0(b);
}

bool folder_name_equivalent_v0(const QString& left, const QString& right) {
  const QStringList a = tokenize_destination_text_v0(left);
  const QStringList b = tokenize_destination_text_v0(right);
  if (a.isEmpty() || b.isEmpty()) return false;
  // With equal word counts the words must agree in order, and a mismatch is final: "Pièces
  // jointes" equals "piece jointe", but not "jointe piece".
  if (a.size() == b.size()) {
    for (qsizetype index = 0; index < a.size(); ++index)
      if (!tokens_equivalent_v0(a[index], b[index])) return false;
    return true;
  }
  // Different word counts can still be one name split differently: "Sous dossier" and
  // "Sousdossier" both give "sousdossier". Stems are taken per word, so "Pièces jointes" gives
  // "piecejointe" and does not equal "Piecesjointes", which gives "piecesjointe".
  const QString glued = plural_stems(a).join(QString());
  return !glued.isEmpty() && glued == plural_stems(b).join(QString());
}

DestinationScoreV0 score_destination_candidate_v0(const QString& file_name, const QString& destination_rel,
                                                  const QString& mail_subject) {
  const QString rel = strip_outer_slashes(destination_rel);
  if (rel.isEmpty()) return scored(rel, 0, QStringLiteral("root"));
  const QStringList file_tokens = without_repeats(tokenize_destination_text_v0(file_stem(file_name), true) +
                                                  tokenize_destination_text_v0(mail_subject, true));
  if (file_tokens.isEmpty()) return scored(rel, 0, QStringLiteral("no_tokens"));
  const QStringList file_stems = plural_stems(file_tokens);
  QSet<QString> file_families;
  for (const QString& token : file_tokens)
    if (const QString family = lexicon_family_for_token_v0(token); !family.isEmpty()) file_families.insert(family);

  // The list has at least one part, since an empty rel has already returned; last() below relies
  // on it.
  const QStringList folders = rel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // Noise words are kept here, otherwise a folder named "Documents" would have no words and end as
  // "empty_folder".
  const QStringList leaf_tokens = tokenize_destination_text_v0(folders.last());
  if (leaf_tokens.isEmpty()) return scored(rel, 0, QStringLiteral("empty_folder"));

  int score = 0;
  int matched = 0;
  int lexicon = 0;
  for (const QString& token : leaf_tokens) {
    const QString stem = plural_stem_token_v0(token);
    const bool direct = file_stems.contains(stem);
    // A token without a family yields the empty text, which never matches because only non-empty
    // families were inserted above.
    const bool through_lexicon = !direct && file_families.contains(lexicon_family_for_token_v0(token));
    if (!direct && !through_lexicon) continue;
    ++matched;
    if (through_lexicon) ++lexicon;
    // For "Facture_2023.pdf", the folder "Factures" has the stem "facture", so it earns 10 + 2
    // here and 8 more below for the glued name, 20 in all. "Invoices" matches only through the
    // lexicon and stops at 12.
    score += LEXICON_MATCH_SCORE + (stem.size() >= 6 ? 2 : 0);
  }
  const QString leaf_glued = plural_stems(leaf_tokens).join(QString());
  // Gluing finds a folder name written as one word in the file name; the minimum of 4 characters
  // avoids chance hits by very short names.
  if (leaf_glued.size() >= 4 && file_stems.join(QString()).contains(leaf_glued)) score += 8;
  // Rewards a folder whose several words are all matched over one that shares a single word.
  if (leaf_tokens.size() >= 2 && matched == leaf_tokens.size()) score += 12;
  for (const QString& folder : folders.mid(0, folders.size() - 1))
    for (const QString& token : tokenize_destination_text_v0(folder))
      if (file_stems.contains(plural_stem_token_v0(token)) ||
          file_families.contains(lexicon_family_for_token_v0(token)))
        score += 3;
  // A weak score without a matched leaf word is cleared so that it cannot narrow the winner's
  // margin. The glued bonus alone, 8, becomes 0; with one parent word it is 11 and stays.
  if (matched == 0 && score < MIN_SCORE) score = 0;
  QString reason = QStringLiteral("matched=%1").arg(matched);
  if (lexicon > 0) reason += QStringLiteral(",lexicon=%1").arg(lexicon);
  return scored(rel, score, reason);
}

QString suggest_destination_rel_v0(const QString& file_name, const QStringList& destinations,
                                   const QString& mail_subject) {
  // Repeats must go: the same folder listed as "Compta" and "/Compta/" would tie with itself, and
  // a margin of 0 means no suggestion.
  QStringList cleaned;
  for (const QString& destination : destinations)
    if (const QString rel = strip_outer_slashes(destination); !rel.isEmpty() && !cleaned.contains(rel)) cleaned << rel;
  std::vector<DestinationScoreV0> scores;
  for (const QString& rel : cleaned) scores.push_back(score_destination_candidate_v0(file_name, rel, mail_subject));
  // Positions are sorted instead of the scores themselves, because the const members of
  // DestinationScoreV0 make it impossible to assign.
  std::vector<std::size_t> order(scores.size());
  for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
    const DestinationScoreV0& a = scores[left];
    const DestinationScoreV0& b = scores[right];
    if (a.score != b.score) return a.score > b.score;
    return fold_case(a.rel) < fold_case(b.rel);
  });
  if (order.empty() || scores[order[0]].score < MIN_SCORE) return {};
  const int second = order.size() > 1 ? scores[order[1]].score : 0;
  // With 20 for "Factures" and 12 for "Invoices" the margin is exactly 8 and "Factures" is
  // returned; a runner-up at 13 would leave the answer empty. A lone candidate is measured against
  // 0.
  if (scores[order[0]].score - second < MIN_MARGIN) return {};
  return scores[order[0]].rel;
}

FolderEquivalenceLookupV0 find_equivalent_child_folder_v0(const QString& parent_folder, const QString& wanted_name) {
  const QString wanted = wanted_name.trimmed();
  if (wanted.isEmpty() || !QFileInfo(parent_folder).isDir()) return missing();
  const QDir parent(parent_folder);
  if (!parent.isReadable()) return missing();
  QStringList matches;
  // The Hidden filter admits folders that carry the Windows hidden attribute; names starting with
  // a dot are skipped just below.
  for (const QString& name : parent.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted)) {
    if (name.startsWith(QLatin1Char('.'))) continue;
    // The plain comparison serves names without a Latin letter or digit, which have no words and
    // are never equivalent. An exact name gets no priority: wanting "Facture" where "Facture" and
    // "Factures" both exist is ambiguous.
    if ((name == wanted || folder_name_equivalent_v0(name, wanted)) && !matches.contains(name)) matches << name;
  }
  if (matches.isEmpty()) return missing();
  if (matches.size() == 1) return {.status = QStringLiteral("found"), .actual_name = matches.front()};
  return {.status = QStringLiteral("ambiguous"), .actual_name = {}, .candidates = matches};
}

TemplateSubfolderResolution resolve_template_subfolder_names_for_create_v0(const QString& parent_folder,
                                                                          const QStringList& template_names) {
  QStringList to_create;
  QStringList reused;
  for (const QString& raw : template_names) {
    const QString name = raw.trimmed();
    // A blank name would be looked up as "missing" and end among the folders to create.
    if (name.isEmpty()) continue;
    const FolderEquivalenceLookupV0 lookup = find_equivalent_child_folder_v0(parent_folder, name);
    // Names gathered so far are dropped, which costs nothing because no folder has been created
    // yet. Passing both texts to one arg call keeps a "%2" inside a folder name from being
    // replaced.
    if (lookup.status == QLatin1String("ambiguous"))
      return {.to_create = {},
              .reused = {},
              .error = QStringLiteral("Ambiguïté pour « %1 » : plusieurs dossiers équivalents (%2). Aucune création "
                                      "automatique.")
                           .arg(name, lookup.candidates.join(QStringLiteral(", ")))};
    if (lookup.status == QLatin1String("found"))
      reused << lookup.actual_name;
    else
      to_create << name;
  }
  return {.to_create = to_create, .reused = reused, .error = std::nullopt};
}

}  // namespace plan_destination_suggest_v0
