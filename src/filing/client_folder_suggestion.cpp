// The client-folder suggestion rules and their start-up self-check.

#include "filing/client_folder_suggestion.h"

#include "filing/filing_rules.h"
#include "foundation/unicode_case_folding.h"
#include "foundation/zorva_logging.h"
#include "tracking/keys/tracking_match_keys.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

namespace client_folder_suggestion {

using unicode_case_folding::fold_case;

// Chooses an existing client folder for a sender, or none when the choice would be doubtful, and
// checks these rules against a fixed table at start. Institutional senders are ruled out first;
// then come case-folded names, keys without spaces and, only without a reliable address, lists of
// words. The last two stages answer only when exactly one folder fits. Keywords and stop words are
// compared with normalized text, so entries in both sets must be lower case, without accents or
// punctuation. The start-up check calls the same functions as normal use, so a changed rule shows
// up there.
const QSet<QString> GENERIC_INSTITUTIONAL_SENDER_KEYWORDS{
    "caf",    "msa",    "cpam",   "gouv",    "pole",     "secu",     "agirc",     "ameli",      "arrco",
    "dgfip",  "insee",  "caisse", "carsat",  "greffe",   "impots",   "social",    "urssaf",     "justice",
    "notaire", "huissier", "tribunal", "assurance", "organisme", "prefecture", "commissaire", "juridiction",
    "administration"};

// The public administrations' subdomains, the justice ministry (its subdomains and itself), the
// social-contributions collector, the national health insurance and the tax administration.
const QStringList GENERIC_INSTITUTIONAL_EMAIL_DOMAIN_SUFFIXES{".gouv.fr", ".justice.fr", "justice.fr",
                                                              "urssaf.fr", "ameli.fr",    "dgfip.finances.gouv.fr"};

const QSet<QString> MATCH_STOPWORDS{"d", "l", "au", "de", "du", "en", "et", "la", "le", "aux", "des", "les"};

QString normalize_match_text(const QString& text) {
  // Decomposition splits an accented letter into base letter and mark, which lets the loop drop
  // the mark alone.
  const QString decomposed = text.trimmed().normalized(QString::NormalizationForm_KD);
  QString unaccented;
  unaccented.reserve(decomposed.size());
  for (const QChar character : decomposed) {
    if (!character.isMark()) unaccented.append(character);
  }
  // Unicode properties make \w cover letters outside ASCII, which would otherwise be blanked as
  // punctuation. An underscore counts as a word character and stays.
  static const QRegularExpression punctuation_runs(QStringLiteral("[^\\w\\s]+"),
                                                   QRegularExpression::UseUnicodePropertiesOption);
  // "Les Amis & Élèves du Lycée" becomes "les amis eleves du lycee": the ampersand turns into a
  // blank, and simplified() merges it with its neighbours.
  return fold_case(unaccented).replace(punctuation_runs, QStringLiteral(" ")).simplified();
}

// "Claire Fontaine" and "claire-fontaine" share the key "clairefontaine". Text made only of
// punctuation gives an empty key, which callers must not treat as a match.
QString normalize_match_key(const QString& text) {
  QString key = normalize_match_text(text);
  key.removeIf([](QChar character) { return character.isSpace(); });
  return key;
}

// "JC LE BIHAN" gives jc and bihan. Repeated words are kept, because the folder match compares
// lists by position.
QStringList distinctive_match_tokens(const QString& text) {
  QStringList tokens;
  for (const QString& word : normalize_match_text(text).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    if (word.size() >= 2 && !MATCH_STOPWORDS.contains(word)) tokens.append(word);
  }
  return tokens;
}

bool strong_token_folder_match(const QStringList& sender_tokens, const QStringList& folder_tokens) {
  // An empty folder list would otherwise count as a prefix of every sender's words.
  if (folder_tokens.isEmpty()) return false;
  if (sender_tokens == folder_tokens) return true;
  // A one-word folder must equal the first word: "DURAND Sophie" fits DURAND, "Sophie Durand" does
  // not.
  if (folder_tokens.size() == 1) return sender_tokens.size() >= 2 && sender_tokens.first() == folder_tokens.first();
  if (sender_tokens.mid(0, folder_tokens.size()) == folder_tokens) return true;
  // Past the prefix test, the first words must agree and one more word be shared, in any position.
  // "DURAND Sophie" thus fits "DURAND Sophie SARL", while "JC LE BIHAN" and "JC MOREAU" share only
  // jc. Sets make a repeated word count once.
  if (sender_tokens.isEmpty() || sender_tokens.first() != folder_tokens.first()) return false;
  const QSet<QString> shared = QSet<QString>(sender_tokens.begin(), sender_tokens.end()) &
                               QSet<QString>(folder_tokens.begin(), folder_tokens.end());
  return shared.size() >= 2;
}

QString propose_client_name_from_sender(const QString& sender_name) {
  const QString cleaned = filing_rules::sanitize_folder_component(sender_name);
  return cleaned.isEmpty() ? NEW_CLIENT_DEFAULT_NAME : cleaned;
}

bool is_generic_institutional_sender(const QString& sender_name, const QString& sender_email) {
  const QString text = normalize_match_text(sender_name + QLatin1Char(' ') + sender_email);
  if (text.isEmpty()) return false;
  const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (std::any_of(words.begin(), words.end(),
                  [](const QString& word) { return GENERIC_INSTITUTIONAL_SENDER_KEYWORDS.contains(word); }))
    return true;
  const QString address = tracking_match_keys::normalize_sender_for_match_v0(sender_email);
  const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
  // Without an @ there is no domain to test, so the keywords alone have decided.
  if (at < 0) return false;
  const QString domain = address.mid(at + 1);
  return std::any_of(GENERIC_INSTITUTIONAL_EMAIL_DOMAIN_SUFFIXES.begin(), GENERIC_INSTITUTIONAL_EMAIL_DOMAIN_SUFFIXES.end(),
                     [&](const QString& suffix) { return domain.endsWith(suffix); });
}

std::optional<QString> find_best_client_folder_match(const QString& sender_name, const QStringList& folders,
                                                     const QString& sender_email) {
  if (folders.isEmpty()) return std::nullopt;
  if (is_generic_institutional_sender(sender_name, sender_email)) return std::nullopt;
  const bool reliable_address =
      tracking_match_keys::normalize_sender_for_match_v0(sender_email).contains(QLatin1Char('@'));
  const QString name = sender_name.trimmed();
  // An empty name may go on only with a reliable address.
  if (name.isEmpty() && !reliable_address) return std::nullopt;
  const QString proposed = propose_client_name_from_sender(sender_name);

  const QString folded_name = fold_case(name);
  const QString folded_proposed = fold_case(proposed);
  for (const QString& folder : folders) {
    const QString folded = fold_case(folder);
    // An equal name wins at once, in list order, without the single-candidate rule of the later
    // stages.
    if (folded == folded_name || folded == folded_proposed) return folder;
  }

  const QString name_key = normalize_match_key(name);
  const QString proposed_key = normalize_match_key(proposed);
  QStringList by_key;
  for (const QString& folder : folders) {
    const QString key = normalize_match_key(folder);
    // Without the empty test, a folder named only with punctuation would match a sender without a
    // name.
    if (!key.isEmpty() && (key == name_key || key == proposed_key)) by_key.append(folder);
  }
  if (by_key.size() == 1) return by_key.first();
  // Several folders with the same key are ambiguous; stopping here keeps the looser word match
  // from picking one.
  if (by_key.size() > 1) return std::nullopt;

  // The word comparison serves only senders without a reliable address; with one, only the name or
  // key matches above count.
  if (reliable_address) return std::nullopt;
  const QStringList sender_tokens = distinctive_match_tokens(name);
  QStringList by_tokens;
  for (const QString& folder : folders) {
    if (strong_token_folder_match(sender_tokens, distinctive_match_tokens(folder))) by_tokens.append(folder);
  }
  // For "DURAND Sophie Marie", the folders "DURAND" and "DURAND Sophie" both fit, so neither is
  // proposed.
  if (by_tokens.size() == 1) return by_tokens.first();
  return std::nullopt;
}

// A row without expected_folder asserts that no folder is proposed. The table is built on the
// first call and then shared, so the returned reference stays valid.
const std::vector<ClientMatchCase>& client_match_self_test_cases() {
  static const std::vector<ClientMatchCase> cases{
      {.label = "nom puis prénom", .sender_name = "DURAND Sophie", .folders = {"DURAND", "MARTIN"},
       .expected_folder = "DURAND"},
      {.label = "seules les initiales en commun", .sender_name = "JC LE BIHAN", .folders = {"JC MOREAU", "PETIT"}},
      {.label = "même nom, premier mot différent", .sender_name = "Jean LE GALL", .folders = {"JP LE GALL", "ROUX"}},
      {.label = "prénom puis nom face au nom seul", .sender_name = "Sophie Durand", .folders = {"DURAND", "DURAND SARL"}},
      {.label = "nom seul", .sender_name = "BERNARD", .folders = {"LEROY", "BERNARD"}, .expected_folder = "BERNARD"},
      {.label = "clé sans tiret", .sender_name = "Claire Fontaine", .folders = {"claire-fontaine"},
       .expected_folder = "claire-fontaine"},
      {.label = "initiales et particule identiques", .sender_name = "JC LE BIHAN", .folders = {"JC LE BIHAN"},
       .expected_folder = "JC LE BIHAN"},
      {.label = "initiales et nom identiques", .sender_name = "JP Moreau", .folders = {"JP Moreau"},
       .expected_folder = "JP Moreau"},
      {.label = "association avec esperluette et accent", .sender_name = "Les Amis & Élèves du Lycée",
       .folders = {"Les Amis & Élèves du Lycée", "MARTIN"}, .expected_folder = "Les Amis & Élèves du Lycée"},
      {.label = "service de facturation", .sender_name = "Service de facturation Acme Industries",
       .folders = {"Service de facturation Acme Industries"}, .expected_folder = "Service de facturation Acme Industries"},
      {.label = "même nom, premier mot différent, adresse fiable", .sender_name = "Jean LE GALL",
       .sender_email = "jean.legall@example.fr", .folders = {"JP LE GALL", "ROUX"}},
      {.label = "initiales et particule, adresse fiable", .sender_name = "JC LE BIHAN",
       .sender_email = "jc.lebihan@example.fr", .folders = {"JC LE BIHAN", "Jean LE BIHAN"},
       .expected_folder = "JC LE BIHAN"},
      {.label = "tribunal institutionnel", .sender_name = "Tribunal judiciaire",
       .sender_email = "greffe.tj-lyon@justice.fr", .checks_institutional = true, .expected_institutional = true},
      {.label = "tribunal sans dossier", .sender_name = "Tribunal judiciaire",
       .sender_email = "greffe.tj-lyon@justice.fr", .folders = {"DURAND", "MARTIN"}},
  };
  return cases;
}

QStringList evaluate_client_match_cases(const std::vector<ClientMatchCase>& cases) {
  QStringList differing;
  for (const ClientMatchCase& check : cases) {
    // The flag decides which expectation is read; the other one is ignored. Comparing optionals
    // makes none equal to none, and a folder proposed where none is expected counts as a
    // difference.
    const bool holds = check.checks_institutional
                           ? is_generic_institutional_sender(check.sender_name, check.sender_email) ==
                                 check.expected_institutional
                           : find_best_client_folder_match(check.sender_name, check.folders, check.sender_email) ==
                                 check.expected_folder;
    if (!holds) differing.append(check.label);
  }
  return differing;
}

QStringList run_client_match_self_tests() { return evaluate_client_match_cases(client_match_self_test_cases()); }

// Does not end the process itself: the caller must exit with the returned status.
std::optional<int> run_startup_client_match_step(const std::vector<ClientMatchCase>& cases) {
  const QStringList differing = evaluate_client_match_cases(cases);
  if (differing.isEmpty()) return std::nullopt;
  const QString detail = differing.join(QStringLiteral(", "));
  // The UTF-8 temporary lives until the end of this statement, so the pointer stays valid for the
  // call.
  std::fprintf(stderr, "Auto-test de correspondance client en échec : %s\n", detail.toUtf8().constData());
  std::fflush(stderr);
  zorva_logging::error_log(QStringLiteral("STARTUP"), QStringLiteral("client_match_self_test_failed"),
                           zorva_logging::LogError{QStringLiteral("ClientMatchSelfTestError"), detail},
                           {{"cases", detail}});
  return STARTUP_CLIENT_MATCH_SELF_TEST_EXIT_CODE;
}

}  // namespace client_folder_suggestion
