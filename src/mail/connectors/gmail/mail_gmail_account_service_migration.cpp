// The older Gmail token migration: an older single-account token is adopted by a registry Gmail
// account only when it works and its Google identity matches the account's address; older
// files are never written, moved or deleted. And the token readiness check before Gmail use.
#include "mail/connectors/gmail/mail_gmail_account_service.h"

#include "foundation/zorva_logging.h"
#include "foundation/zorva_storage_paths.h"
#include "mail/accounts/mail_account_identity.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/oauth/oauth_http.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <vector>

namespace mail_gmail_account_service {

using mail_accounts_registry::MailAccount;

namespace {

void log_migration(const QString& detail, const char* action = "gmail") {
  zorva_logging::diagnostic_log(QStringLiteral("MAIL"), QString::fromLatin1(action), {{QStringLiteral("detail"), detail}});
}

// The search is case-sensitive and the words are lower case, so the text must be lowered by the
// caller first.
bool contains_any(const QString& text, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    if (text.contains(QLatin1String(word))) return true;
  }
  return false;
}

// The registry's accounts, from the named file or the default registry.
std::vector<MailAccount> registry_accounts(const std::optional<QString>& registry_path) {
  return registry_path ? mail_accounts_registry::list_accounts_in_file(*registry_path)
                       : mail_accounts_registry::list_accounts();
}

// Uses the normalized provider, so the entry checks and the count of registry accounts follow the
// same rule.
bool is_gmail(const MailAccount& account) {
  return mail_account_identity::normalize_provider(account.provider) == QLatin1String("gmail");
}

std::pair<bool, QString> failure(const QString& code) { return {false, code}; }

// Everything but an unreachable service becomes the invalid status, an unreadable one included.
// The single-file branch of the migration tests for exactly this value and turns it into its own
// code.
QString code_of_failed_refresh(const std::exception& error) {
  return legacy_inspection_status_from_exception(error) == QLatin1String(LEGACY_INSPECTION_UNREACHABLE)
             ? QStringLiteral("legacy_token_temporarily_unreachable")
             : QString::fromLatin1(LEGACY_INSPECTION_INVALID);
}

// (ok, code) of the written token: read back, refreshed, its profile identity compared.
std::pair<bool, QString> verify_written_token_identity(const QString& account_id, const QString& expected_identity,
                                                       const GoogleEndpoints& endpoints) {
  try {
    const GoogleCredentials credentials = refresh_credentials_if_needed(load_gmail_credentials(account_id), endpoints);
    const QString identity = fetch_gmail_profile_email(*build_service(credentials, endpoints));
    // A mismatch needs two known addresses that differ. When either is empty this step passes, and
    // the readonly test that follows in the promotion still has to succeed.
    if (!expected_identity.isEmpty() && !identity.isEmpty() && !google_identities_match(expected_identity, identity)) {
      return failure(QStringLiteral("identity_mismatch"));
    }
    return {true, QString()};
  } catch (const std::exception& error) {
    // Only the unreachable status is renamed to a migration code. The others go back raw, and the
    // promotion translates them.
    const QString status = legacy_inspection_status_from_exception(error);
    return failure(status == QLatin1String(LEGACY_INSPECTION_UNREACHABLE)
                       ? QStringLiteral("legacy_token_temporarily_unreachable")
                       : status);
  }
}

// The order is write, verify, test, then mark as complete. The token is written first because both
// checks work from the account id and so use the stored token. Each failure deletes it again; a
// leftover would make the next call find a token and report the account as ready without any
// check.
std::pair<bool, QString> promote_legacy_credentials_to_account(const QString& account, const GoogleCredentials& credentials,
                                                               const QString& expected_email,
                                                               const GoogleEndpoints& endpoints) {
  const QString account_id = account.trimmed();
  try {
    write_gmail_credentials_atomically(account_id, credentials);
    const auto [verified, code] =
        verify_written_token_identity(account_id, normalize_google_identity(expected_email), endpoints);
    if (!verified) {
      delete_gmail_token(account_id);
      // Invalid and unreadable both become an authentication failure, an empty code becomes an
      // identity mismatch, and any other code, such as the unreachable one, passes unchanged.
      const bool refused = code == QLatin1String(LEGACY_INSPECTION_INVALID) || code == QLatin1String(LEGACY_INSPECTION_UNREADABLE);
      return failure(refused ? QStringLiteral("authentication_failed")
                             : (code.isEmpty() ? QStringLiteral("identity_mismatch") : code));
    }
    const GmailConnectionTestResult tested = test_gmail_readonly_for_account(account_id, expected_email, endpoints);
    if (!tested.success) {
      delete_gmail_token(account_id);
      return failure(tested.error_code.isEmpty() ? QStringLiteral("authentication_failed") : tested.error_code);
    }
    // Marked only after both checks have passed. Once the mark is set, an account without a token
    // gets credentials_missing before any older file is looked at, so an earlier mark would
    // prevent a retry after a failure.
    mark_legacy_migration_complete();
    log_migration(QStringLiteral("jeton Gmail historique identifié et migré"), "gmail_fix1");
    log_migration(QStringLiteral("migration legacy réussie"));
    return {true, QString()};
  } catch (const std::exception&) {
    // The deletion can throw as well; catching that here keeps the result a plain code instead of
    // an exception.
    try {
      delete_gmail_token(account_id);
    } catch (const std::exception&) {
    }
    return failure(QStringLiteral("unknown_error"));
  }
}

// The matching file reread, refreshed, then promoted; (ok, code).
std::pair<bool, QString> adopt(const QString& path, const QString& account_id, const QString& expected_email,
                               const GoogleEndpoints& endpoints) {
  GoogleCredentials credentials;
  try {
    // The inspection hands over only a path, so the file is loaded and refreshed anew. A failure
    // at this point has written nothing for the account, so there is nothing to delete.
    credentials = refresh_credentials_if_needed(load_credentials_file(path), endpoints);
  } catch (const std::exception& error) {
    return failure(code_of_failed_refresh(error));
  }
  return promote_legacy_credentials_to_account(account_id, credentials, expected_email, endpoints);
}

// First gathers what all the inspections say, then decides in a fixed order: conflict, matching
// files, unreachable service, no match. A matching file is thus tried even when another one was
// unreachable or belongs to a different identity.
std::pair<bool, QString> resolve_legacy_token_conflict_by_identity(const std::vector<LegacyTokenInspection>& inspections,
                                                                   const QString& account_id,
                                                                   const QString& expected_email,
                                                                   const GoogleEndpoints& endpoints) {
  QSet<QString> identities;
  QStringList matching;
  bool other = false;
  bool unreachable = false;
  bool settled = false;  // some inspection matched, had another identity or was invalid
  for (const LegacyTokenInspection& inspection : inspections) {
    const bool is_matching = inspection.status == QLatin1String(LEGACY_INSPECTION_MATCHING);
    const bool is_other = inspection.status == QLatin1String(LEGACY_INSPECTION_OTHER);
    // Being a set, it counts identities and not files: two different files with the same identity
    // string count as one and raise no conflict.
    if ((is_matching || is_other) && !inspection.identity.isEmpty()) identities.insert(inspection.identity);
    if (is_matching) matching << inspection.path;
    other = other || is_other;
    unreachable = unreachable || inspection.status == QLatin1String(LEGACY_INSPECTION_UNREACHABLE);
    settled = settled || is_matching || is_other || inspection.status == QLatin1String(LEGACY_INSPECTION_INVALID);
  }
  // Without an expected address no inspection can be a match, so two or more identities leave no
  // way to choose. With just one identity the code goes on and ends in legacy_no_matching_token.
  if (expected_email.isEmpty() && identities.size() >= 2) {
    log_migration(QStringLiteral("identité cible indéterminée — plusieurs jetons legacy valides"));
    return failure(QStringLiteral("legacy_token_conflict"));
  }
  if (!matching.isEmpty()) {
    if (other) log_migration(QStringLiteral("autre jeton historique détecté — identité distincte conservée"), "gmail_fix1");
    QString code = QStringLiteral("authentication_failed");
    // Candidates are tried one after the other until one is adopted. If all fail, the code of the
    // last one is returned: a first file with an authentication failure and a second with an
    // unreachable service give the unreachable code.
    for (const QString& path : sort_legacy_candidates_for_migration(matching)) {
      const auto [adopted, adopted_code] = adopt(path, account_id, expected_email, endpoints);
      if (adopted) return {true, QString()};
      code = adopted_code;
    }
    return failure(code);
  }
  // The temporary code is given only when no file had a definite answer. One unreachable and one
  // unreadable file give it; one unreachable and one invalid file give legacy_no_matching_token.
  if (unreachable && !settled) return failure(QStringLiteral("legacy_token_temporarily_unreachable"));
  if (!identities.isEmpty()) log_migration(QStringLiteral("aucun jeton legacy ne correspond au compte ciblé"));
  return failure(QStringLiteral("legacy_no_matching_token"));
}

}  // namespace

// The message text is examined before the exception type, and the order of the tests matters. A
// text with both "connection" and "401" counts as unreachable, which callers report as temporary
// and not as a refusal.
QString legacy_inspection_status_from_exception(const std::exception& error) {
  const QString text = QString::fromUtf8(error.what()).toLower();
  if (contains_any(text, {"network", "connection", "timeout", "timed out", "unreachable"})) {
    return QString::fromLatin1(LEGACY_INSPECTION_UNREACHABLE);
  }
  // These are substring tests, so "auth" also matches "oauth". A GmailTokenInvalidError whose text
  // holds one of these words is therefore invalid, not unreadable.
  if (contains_any(text, {"invalid_grant", "auth", "credential", "unauthorized", "401", "403"})) {
    return QString::fromLatin1(LEGACY_INSPECTION_INVALID);
  }
  if (dynamic_cast<const GmailTokenInvalidError*>(&error) || dynamic_cast<const GmailNotFoundError*>(&error)) {
    return QString::fromLatin1(LEGACY_INSPECTION_UNREADABLE);
  }
  return QString::fromLatin1(LEGACY_INSPECTION_INVALID);
}

// Loading has its own try block, so a file that can't be loaded is unreadable whatever the message
// says, while refresh and profile errors are classified by their text. The refreshed credentials
// are dropped after the profile read.
LegacyTokenInspection inspect_legacy_token_file(const QString& path, const QString& expected_email,
                                                const GoogleEndpoints& endpoints) {
  const QString expected = normalize_google_identity(expected_email);
  GoogleCredentials credentials;
  try {
    credentials = load_credentials_file(path);
  } catch (const std::exception&) {
    return {path, QString::fromLatin1(LEGACY_INSPECTION_UNREADABLE)};
  }
  try {
    const QString identity =
        fetch_gmail_profile_email(*build_service(refresh_credentials_if_needed(credentials, endpoints), endpoints));
    if (identity.isEmpty() || !identity.contains(QLatin1Char('@'))) return {path, QString::fromLatin1(LEGACY_INSPECTION_INVALID)};
    // With no expected address a working token is classed as another identity, never as a match,
    // so it can't be adopted.
    if (!expected.isEmpty() && google_identities_match(expected, identity)) {
      return {path, QString::fromLatin1(LEGACY_INSPECTION_MATCHING), identity};
    }
    return {path, QString::fromLatin1(LEGACY_INSPECTION_OTHER), identity};
  } catch (const std::exception& error) {
    return {path, legacy_inspection_status_from_exception(error)};
  }
}

// Compares contents, not paths: the same token copied to two places yields one entry, under the
// first path listed. The caller relies on this, since one file and several files take different
// branches.
QStringList distinct_legacy_token_files() {
  QStringList files;
  QSet<QByteArray> digests;
  for (const QString& path : legacy_token_paths()) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray bytes = file.readAll();
    // readAll reports a read error only through the file's error state, so without this test a
    // partly read file would be hashed and listed.
    if (file.error() != QFileDevice::NoError) continue;
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    if (digests.contains(digest)) continue;
    digests.insert(digest);
    files << path;
  }
  return files;
}

QStringList sort_legacy_candidates_for_migration(const QStringList& paths) {
  const auto resolved = [](const QString& path) {
    // canonicalFilePath is empty for a file that doesn't exist; the path as given is then compared
    // instead.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
  };
  const QString preferred =
      resolved(QDir(zorva_gmail_config_dir()).filePath(zorva_storage_paths::LEGACY_GMAIL_TOKEN_FILE_NAME));
  QStringList sorted = paths;
  // The preferred file comes first and the rest follow by path: b, c, a with c preferred becomes
  // c, a, b. When both sides or neither are preferred, the path decides, which keeps the ordering
  // consistent.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const QString& left, const QString& right) {
    const bool left_first = resolved(left) == preferred;
    const bool right_first = resolved(right) == preferred;
    if (left_first != right_first) return left_first;
    return left < right;
  });
  return sorted;
}

// The cheap refusals come first, and the network is used only once the account is found in the
// registry and at least one older file exists. Exceptions raised in the try block become
// unknown_error.
std::pair<bool, QString> try_migrate_legacy_token_lazy(const MailAccount& account,
                                                       const std::optional<QString>& registry_path,
                                                       const GoogleEndpoints& endpoints) {
  if (!is_gmail(account)) return failure(QStringLiteral("not_supported_yet"));
  const QString account_id = account.account_id.trimmed();
  if (account_id.isEmpty()) return failure(QStringLiteral("invalid_configuration"));
  try {
    // An existing token ends the matter before the completion mark is read, so a migrated account
    // keeps succeeding here.
    if (gmail_token_exists(account_id)) return {true, QString()};
    if (legacy_migration_complete()) return failure(QStringLiteral("credentials_missing"));
    const std::vector<MailAccount> accounts = registry_accounts(registry_path);
    // Exactly one Gmail account is required, as an older token doesn't say which of several it
    // belongs to. A registry with none gets the same code.
    if (std::count_if(accounts.begin(), accounts.end(), is_gmail) != 1) {
      log_migration(QStringLiteral("migration legacy interdite — plusieurs comptes Gmail registre"));
      return failure(QStringLiteral("legacy_migration_ambiguous"));
    }
    // Only the id is taken from the argument; the expected address comes from the registry entry
    // found here.
    const auto stored = std::find_if(accounts.begin(), accounts.end(), [&](const MailAccount& other) {
      return other.account_id.trimmed() == account_id;
    });
    if (stored == accounts.end()) return failure(QStringLiteral("account_not_found"));
    const QStringList files = distinct_legacy_token_files();
    if (files.isEmpty()) return failure(QStringLiteral("credentials_missing"));
    const QString expected = stored->email.trimmed().toLower();
    log_migration(QStringLiteral("migration legacy commencée"));
    if (files.size() == 1) {
      const LegacyTokenInspection inspection = inspect_legacy_token_file(files.first(), expected, endpoints);
      if (inspection.status == QLatin1String(LEGACY_INSPECTION_UNREACHABLE)) {
        return failure(QStringLiteral("legacy_token_temporarily_unreachable"));
      }
      // An unreadable file counts as having no token, whereas a readable but refused one counts as
      // not matching.
      if (inspection.status == QLatin1String(LEGACY_INSPECTION_UNREADABLE)) return failure(QStringLiteral("credentials_missing"));
      if (inspection.status == QLatin1String(LEGACY_INSPECTION_INVALID)) return failure(QStringLiteral("legacy_no_matching_token"));
      if (inspection.status == QLatin1String(LEGACY_INSPECTION_OTHER)) {
        log_migration(QStringLiteral("identité incompatible — migration legacy refusée"));
        return failure(QStringLiteral("legacy_no_matching_token"));
      }
      // Only a matching inspection gets this far, the other statuses having returned above.
      const auto adopted = adopt(files.first(), account_id, expected, endpoints);
      // The token may stop working between inspection and adoption; the raw status is then
      // replaced by the code that an invalid inspection gives.
      if (!adopted.first && adopted.second == QLatin1String(LEGACY_INSPECTION_INVALID)) {
        return failure(QStringLiteral("legacy_no_matching_token"));
      }
      return adopted;
    }
    std::vector<LegacyTokenInspection> inspections;
    // Every file is inspected, even after a match, because the decision depends on all the
    // identities found.
    for (const QString& path : files) inspections.push_back(inspect_legacy_token_file(path, expected, endpoints));
    log_migration(QStringLiteral("inspection de %1 jeton(s) legacy distinct(s)").arg(files.size()), "gmail_fix1");
    return resolve_legacy_token_conflict_by_identity(inspections, account_id, expected, endpoints);
  } catch (const std::exception&) {
    return failure(QStringLiteral("unknown_error"));
  }
}

// Ready means that a token is stored for the account; an existing one is not refreshed or tested
// here. Without one the migration is tried, and its code explains the refusal.
std::pair<bool, QString> ensure_gmail_account_token_ready(const MailAccount& account,
                                                          const std::optional<QString>& registry_path,
                                                          const GoogleEndpoints& endpoints) {
  if (!is_gmail(account)) return failure(QStringLiteral("not_supported_yet"));
  if (gmail_token_exists(account.account_id.trimmed())) return {true, QString()};
  const auto [migrated, code] = try_migrate_legacy_token_lazy(account, registry_path, endpoints);
  if (migrated) return {true, QString()};
  return failure(code.isEmpty() ? QStringLiteral("credentials_missing") : code);
}

}  // namespace mail_gmail_account_service
