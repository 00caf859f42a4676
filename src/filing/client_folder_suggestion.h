#pragma once
// The client folder proposed for a sender: the name proposed for a new client, the recognition
// of institutional senders (courts, registries, administrations, social bodies), whose mail
// never names the client, and the cautious choice of an existing client folder from the
// sender's name. A sender whose name is only partly found in a folder name gets no suggestion
// rather than a wrong one. Also the fixed self-check of these rules run at every start.

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace client_folder_suggestion {

extern const QSet<QString> GENERIC_INSTITUTIONAL_SENDER_KEYWORDS;  // whole words of name or address
extern const QStringList GENERIC_INSTITUTIONAL_EMAIL_DOMAIN_SUFFIXES;  // plain text suffixes of the domain
extern const QSet<QString> MATCH_STOPWORDS;                           // French particles

inline const QString NEW_CLIENT_DEFAULT_NAME = QStringLiteral("Nouveau client");

// Accents dropped (NFKD without combining marks), full case folding, every run of characters
// that are neither word characters nor white space as one blank, blanks collapsed and trimmed.
QString normalize_match_text(const QString& text);
// The match text without any white space.
QString normalize_match_key(const QString& text);
// The words of the match text, in order, without stop words and one-character words.
QStringList distinctive_match_tokens(const QString& text);
// Whether a folder's words name the sender's words closely enough.
bool strong_token_folder_match(const QStringList& sender_tokens, const QStringList& folder_tokens);

// The sender's name cleaned as a folder name, "Nouveau client" when nothing is left.
QString propose_client_name_from_sender(const QString& sender_name);
bool is_generic_institutional_sender(const QString& sender_name, const QString& sender_email = {});
// One of the folders, written as given, or none. A reliable address never matches by itself.
std::optional<QString> find_best_client_folder_match(const QString& sender_name, const QStringList& folders,
                                                     const QString& sender_email = {});

// One fixed case of the self-check: either the best folder or the institutional test.
struct ClientMatchCase {
  QString label;
  QString sender_name;
  QString sender_email = {};
  QStringList folders = {};
  bool checks_institutional = false;
  std::optional<QString> expected_folder = std::nullopt;
  bool expected_institutional = false;
};

// The fourteen cases the start runs.
const std::vector<ClientMatchCase>& client_match_self_test_cases();
// The labels of the cases whose result differs from the expected one, in table order.
QStringList evaluate_client_match_cases(const std::vector<ClientMatchCase>& cases);
// The fixed table's differing cases; empty when the rules hold.
QStringList run_client_match_self_tests();

// Exit status of a start ended by the self-check.
inline constexpr int STARTUP_CLIENT_MATCH_SELF_TEST_EXIT_CODE = 1;
// The start-up step, before any Qt object exists: for a differing case one line on the standard
// error stream naming it and an error event, and the status the process ends with; none when
// every case passes.
std::optional<int> run_startup_client_match_step(
    const std::vector<ClientMatchCase>& cases = client_match_self_test_cases());

}  // namespace client_folder_suggestion
