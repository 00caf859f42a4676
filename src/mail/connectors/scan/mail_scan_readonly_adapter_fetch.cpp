// The read-only adapter's fetch of one scanned attachment into the preview cache.
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter_shared.h"
#include "mail/connectors/microsoft/mail_microsoft_scan_service.h"

#include "mail/accounts/json_value_text.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/accounts/older_user_config.h"
#include "mail/connectors/gmail/gmail_engine.h"
#include "mail/connectors/scan/mail_backend.h"
#include "mail/connectors/gmail/mail_gmail_account_service.h"
#include "foundation/zorva_logging.h"
#include "foundation/zorva_storage_paths.h"
#include "foundation/zorva_storage_runtime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <system_error>

namespace mail_scan_readonly_adapter {

using boost::json::object;
using mail_accounts_registry::MailAccount;

namespace {

// Ends a fetch whose message could not be obtained. The log entry has to come first, because the
// throw leaves the function; callers count on this never returning and go on to parse the raw
// bytes without an else branch.
[[noreturn]] void source_unavailable(const ReadonlyScannedAttachment& item) {
  preview_fetch_log_v0(item, {.reason = SOURCE_UNAVAILABLE});
  throw ReadonlyMailError(SOURCE_UNAVAILABLE);
}

// Called before the account lookup, so a fetch that fails for lack of an account or password still
// leaves a trace. Only the provider and the extension are logged, not the mailbox or the file
// name.
void log_preview_prepare(const QString& provider, const ReadonlyScannedAttachment& item) {
  zorva_logging::diagnostic_log(QStringLiteral("REFRESH"), QStringLiteral("preview_prepare"),
                                {{QStringLiteral("provider"), provider}, {QStringLiteral("ext"), item.file_ext}});
}

// Whether the older single-account configuration serves this item's mailbox over IMAP.
bool older_imap_account_serves(const ReadonlyScannedAttachment& item) {
  const object config = older_user_config::load_user_config_readonly();
  if (older_user_config::older_mail_provider(config) != QLatin1String("imap")) return false;
  const auto* stored = config.if_contains("imap_user");
  // A missing "imap_user" becomes an empty string. The emptiness test on the next line is needed
  // because an item without a mailbox also normalises to an empty address, and the two would
  // otherwise count as equal.
  const QString user = mail_account_identity::normalize_email(stored ? json_value_text::value_text(*stored) : QString());
  return !user.isEmpty() && user == mail_account_identity::normalize_email(item.mailbox);
}

// Picks the word that fetch_attachment_bytes dispatches on. That function treats whatever is left
// after its tests as Proton, so a word added to the list here also needs its own branch there.
QString fetch_provider(const ReadonlyScannedAttachment& item) {
  const QString word = mail_account_identity::normalize_provider(item.provider);
  static const QStringList engines = {"gmail", "microsoft", "proton"};
  if (engines.contains(word) || is_imap_engine_provider(word)) return word;
  // Another word is read by the older single-account engine only when that engine reads this
  // very mailbox over IMAP: its other engines could open an interactive sign-in or another box.
  if (older_imap_account_serves(item)) return QStringLiteral("imap");
  throw ReadonlyMailError(QStringLiteral("Provider non supporté pour l'aperçu PJ : %1").arg(item.provider.trimmed()));
}

// Looks in three places, from most to least specific: the active account, the account stored under
// the id built from provider and mailbox, then the first listed account that serves the item.
// Provider and address are compared in normalised form, so case or spelling variants that
// normalise alike still match. Gives nullopt when nothing fits; each caller decides what that
// means.
std::optional<MailAccount> account_for_item(const QString& provider, const ReadonlyScannedAttachment& item) {
  const QString mailbox = mail_account_identity::normalize_email(item.mailbox);
  const auto serves = [&](const MailAccount& account) {
    return mail_account_identity::normalize_provider(account.provider) == provider &&
           mail_account_identity::normalize_email(account.email) == mailbox;
  };
  if (const auto active = mail_accounts_registry::get_active_account(); active && serves(*active)) return active;
  const QString id = mail_account_identity::build_account_id(provider, mailbox);
  if (!id.isEmpty()) {
    // An entry found by id is returned without the serves test, since the id was itself built from
    // the wanted provider and mailbox.
    if (auto entry = mail_accounts_registry::get_account_by_id(id)) return entry;
  }
  // The scan catches an account whose stored id differs from the built one although its provider
  // and address match.
  for (const MailAccount& account : mail_accounts_registry::list_accounts()) {
    if (serves(account)) return account;
  }
  return std::nullopt;
}

// Downloads the whole message by UID and leaves the search for the part to
// find_attachment_bytes_imap. The message comes from one of two sources: a registry account with
// its stored password, or the older engine, which works from its own configuration.
QByteArray fetch_imap_attachment_bytes(const QString& provider, const ReadonlyScannedAttachment& item,
                                       const ConnectorEnvironment& environment) {
  log_preview_prepare(provider, item);
  const std::optional<MailAccount> account = account_for_item(provider, item);
  // Without a registry account only the older single-account engine can read the message,
  // and only when it reads this very mailbox over IMAP.
  if (!account && !older_imap_account_serves(item)) {
    throw ReadonlyMailError(QStringLiteral("Configuration IMAP introuvable pour cette pièce jointe."));
  }
  // Filled only when there is a registry account. The download below dereferences account and
  // password together, and only in the branch where account is set.
  std::optional<QString> password;
  if (account) {
    password = store_of(environment).get_mail_password(account->account_id);
    if (!password || password->isEmpty()) throw ReadonlyMailError(IMAP_PASSWORD_MISSING);
  }
  const QString uid = uid_token(item.message_id);
  QByteArray raw;
  try {
    // The token must be a plain number before it is used as an IMAP UID, so a malformed message id
    // is refused before any download starts.
    if (!all_digits(uid)) throw ReadonlyMailError(QStringLiteral("identifiant de message IMAP invalide"));
    const QString uidvalidity = item.uidvalidity.trimmed();
    // A blank uidvalidity is passed as nullopt, which tells the engine that none was recorded
    // instead of giving it an empty value to compare. The older engine takes the uid alone.
    raw = account ? imap_generic::download_raw_email_with_credentials(
                        uid, imap_settings_of_account(*account, *password),
                        uidvalidity.isEmpty() ? std::nullopt : std::optional<QString>(uidvalidity), environment.engine)
                  : mail_backend::download_raw_email(uid);
  } catch (const imap_client::ImapCancelledError&) {
    // A cancellation keeps its own type. This handler must stand before the general one, which
    // would report the user's cancellation as a read failure.
    throw;
  } catch (const std::exception& failure) {
    throw ReadonlyMailError(QStringLiteral("Échec lecture message readonly : ") + QString::fromUtf8(failure.what()));
  }
  if (raw.isEmpty()) source_unavailable(item);
  return find_attachment_bytes_imap(item, raw);
}

// The Bridge account of an item: the first of its mailbox, else the first Bridge account.
std::optional<MailAccount> proton_account_for_item(const ReadonlyScannedAttachment& item) {
  const QString mailbox = mail_account_identity::normalize_email(item.mailbox);
  std::optional<MailAccount> first;
  for (MailAccount& account : mail_accounts_registry::list_accounts()) {
    if (mail_account_identity::normalize_provider(account.provider) != QLatin1String("proton")) continue;
    // An item without a mailbox skips this comparison and ends with the first Bridge account. With
    // Bridge accounts A and B, an item of B's mailbox gets B, while an item of an unknown mailbox
    // gets A.
    if (!mailbox.isEmpty() && mail_account_identity::normalize_email(account.email) == mailbox) return account;
    // The move comes after the last use of account in this pass, so the emptied object is not read
    // again.
    if (!first) first = std::move(account);
  }
  return first;
}

// Reads one Proton message through the local Bridge. Older identities are refused before any
// credentials are read, then the download is tied to the item's folder and uidvalidity, and the
// strict Proton search picks the part.
QByteArray fetch_imap_proton_attachment_bytes_v0(const ReadonlyScannedAttachment& item,
                                                 const ConnectorEnvironment& environment) {
  log_preview_prepare(QStringLiteral("proton"), item);
  if (is_proton_legacy_identity_v0(item)) throw ReadonlyMailError(proton_imap::MSG_LEGACY_SEQUENCE_REF);
  // Without a Bridge account in the registry an empty one is passed on; the test below then judges
  // the credentials that come back, not the account.
  const proton_imap::BridgeAccount bridge =
      proton_runtime_credentials_v0(proton_account_for_item(item).value_or(MailAccount{}), nullptr, environment);
  if (bridge.username.isEmpty() || bridge.password->isEmpty()) throw ReadonlyMailError(PROTON_CREDENTIALS_MISSING);
  // Turns blank text into nullopt, so that an unknown uidvalidity or folder is passed as absent
  // and not as an empty value.
  const auto given = [](const QString& text) {
    return text.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(text.trimmed());
  };
  QByteArray raw;
  try {
    raw = proton_imap::download_raw_email(
        item.message_id, bridge, {.expected_uidvalidity = given(item.uidvalidity), .mailbox = given(item.folder)},
        bridge_options(environment));
  } catch (const imap_client::ImapCancelledError&) {
    throw;
  } catch (const std::exception& failure) {
    const QString text = QString::fromUtf8(failure.what());
    // These three messages reach the user word for word because they tell what is wrong with the
    // reference itself. Other failures are classified, and a classification without text falls
    // back to the general Bridge message.
    for (const QString& exact : {proton_imap::MSG_LEGACY_SEQUENCE_REF, proton_imap::MSG_UIDVALIDITY_MISMATCH,
                                 proton_imap::MSG_INVALID_UID}) {
      if (text == exact) throw ReadonlyMailError(text);
    }
    const QString message = proton_imap::classify_bridge_error(failure).message;
    throw ReadonlyMailError(message.isEmpty() ? proton_imap::MSG_BRIDGE_UNAVAILABLE : message);
  }
  if (raw.isEmpty()) source_unavailable(item);
  return find_attachment_bytes_proton(item, raw);
}

// Needs a registry account: unlike the IMAP path, it has no older configuration to fall back on.
// The download yields a raw message, so the part is found by the same search as for IMAP.
QByteArray fetch_microsoft_attachment_bytes_v0(const ReadonlyScannedAttachment& item,
                                               const ConnectorEnvironment& environment) {
  const std::optional<MailAccount> account = account_for_item(QStringLiteral("microsoft"), item);
  if (!account) throw ReadonlyMailError(QStringLiteral("Configuration Microsoft introuvable pour cette pièce jointe."));
  const QString account_id = account->account_id.trimmed();
  if (account_id.isEmpty()) throw ReadonlyMailError(QStringLiteral("invalid_configuration"));
  zorva_logging::diagnostic_log(QStringLiteral("Microsoft"), QStringLiteral("attachment_fetch"),
                                {{QStringLiteral("provider"), QStringLiteral("microsoft")}});
  // The account's own address comes first; the item's mailbox only fills in when the account has
  // none.
  QString email = account->email.trimmed();
  if (email.isEmpty()) email = item.mailbox.trimmed();
  const QString uidvalidity = item.uidvalidity.trimmed();
  QByteArray raw;
  try {
    raw = mail_microsoft_scan_service::download_raw_email_for_account(
        account_id, item.message_id, uidvalidity.isEmpty() ? std::nullopt : std::optional<QString>(uidvalidity),
        {.email = email, .environment = microsoft_environment(environment)});
  } catch (const mail_microsoft_scan_service::MicrosoftScanError& failure) {
    // This code means that the source is gone, so it takes the same logged exit as an empty
    // download. Other codes are translated into their user text, and exception types without a
    // handler here leave the function unchanged.
    if (failure.code().trimmed().toLower() == QLatin1String("attachment_not_found")) source_unavailable(item);
    throw ReadonlyMailError(mail_microsoft_scan_service::scan_error_message_for_code(failure.code()));
  } catch (const imap_generic::ImapEngineError& failure) {
    throw ReadonlyMailError(failure.message());
  }
  if (raw.isEmpty()) source_unavailable(item);
  return find_attachment_bytes_imap(item, raw);
}

const QString GMAIL_FETCH_FAILED = QStringLiteral("Zorva n'a pas pu récupérer cette pièce jointe depuis Gmail. Réessayez.");

// Gmail serves an attachment directly by message id and attachment id, so this path has no raw
// message to parse and does not use the part search. The bytes it returns are those of the
// attachment itself.
QByteArray fetch_gmail_attachment_bytes_v0(const ReadonlyScannedAttachment& item, const ConnectorEnvironment& environment) {
  const std::optional<MailAccount> account = account_for_item(QStringLiteral("gmail"), item);
  if (!account) throw ReadonlyMailError(QStringLiteral("Configuration Gmail introuvable pour cette pièce jointe."));
  const QString account_id = account->account_id.trimmed();
  if (account_id.isEmpty()) throw ReadonlyMailError(QStringLiteral("invalid_configuration"));
  // The token is made ready before the download, so that a sign-in problem is reported with its
  // own message and not as the general GMAIL_FETCH_FAILED.
  const auto [ready, code] = mail_gmail_account_service::ensure_gmail_account_token_ready(*account, {}, environment.google);
  if (!ready) throw ReadonlyMailError(mail_gmail_account_service::error_message_for_code(code));
  const zorva_logging::Field gmail{QStringLiteral("provider"), QStringLiteral("gmail")};
  zorva_logging::diagnostic_log(QStringLiteral("Gmail"), QStringLiteral("attachment_fetch"), {gmail});
  QByteArray bytes;
  try {
    bytes = gmail_test::download_attachment(item.message_id.trimmed(), item.attachment_id.trimmed(), account_id,
                                            environment.google);
  } catch (const std::exception& failure) {
    // The cause goes to the log only; the user gets the general text, which does not expose the
    // engine's wording.
    zorva_logging::error_log(QStringLiteral("Gmail"), QStringLiteral("attachment_fetch_failed"),
                             zorva_logging::log_error_from(failure), {gmail});
    throw ReadonlyMailError(GMAIL_FETCH_FAILED);
  }
  if (bytes.isEmpty()) throw ReadonlyMailError(GMAIL_FETCH_FAILED);
  zorva_logging::diagnostic_log(QStringLiteral("Gmail"), QStringLiteral("attachment_fetch_ok"),
                                {gmail, {QStringLiteral("count"), static_cast<long long>(bytes.size())}});
  return bytes;
}

// Entry point for the bytes of all providers. Both ids must be present because every path needs
// the message id to find the message and the attachment id to find the part.
QByteArray fetch_attachment_bytes(const ReadonlyScannedAttachment& item, const ConnectorEnvironment& environment) {
  if (item.message_id.trimmed().isEmpty() || item.attachment_id.trimmed().isEmpty()) {
    throw ReadonlyMailError(QStringLiteral(
        "Métadonnées insuffisantes pour retrouver la pièce jointe (message_id ou attachment_id manquant)."));
  }
  const QString provider = fetch_provider(item);
  if (is_imap_engine_provider(provider)) return fetch_imap_attachment_bytes(provider, item, environment);
  if (provider == QLatin1String("microsoft")) return fetch_microsoft_attachment_bytes_v0(item, environment);
  if (provider == QLatin1String("gmail")) return fetch_gmail_attachment_bytes_v0(item, environment);
  return fetch_imap_proton_attachment_bytes_v0(item, environment);
}

const QString TEMP_WRITE_FAILED = QStringLiteral("Impossible d'écrire le fichier temporaire de l'aperçu.");

// The preview folder, private to the user (0700): client mail must stay unreadable to others.
void make_preview_folder(const QString& folder) {
  try {
    zorva_storage_runtime::make_private_folder(folder);
  } catch (const std::exception&) {
    throw ReadonlyMailError(QStringLiteral("Impossible de créer le dossier d'aperçu des pièces jointes."));
  }
}

// The file systems hold base names of at most 255 bytes.
constexpr qsizetype MAX_BASE_NAME_BYTES = 255;
// Digest (10), time stamp (14) and two underscores open a preview file's name.
constexpr qsizetype PREVIEW_PREFIX_BYTES = 26;

// The stem cut at its end, never inside a character, so that the stem, the suffix and the
// extension together stay within the bytes; the name as it is when it already fits.
QString fit_name_in_bytes(const QString& stem, const QString& suffix, const QString& extension, qsizetype max_bytes) {
  // The limit is measured on the complete name in UTF-8, not in characters: an "é" takes two
  // bytes, and an emoji takes four although it is two QChars.
  const auto fits = [&](const QString& candidate) {
    return display_file_name(candidate + suffix, extension).toUtf8().size() <= max_bytes;
  };
  QString cut = stem;
  while (!cut.isEmpty() && !fits(cut)) {
    // A low surrogate at the end is the second half of a pair, so both halves go together;
    // removing one would leave an invalid character. An empty stem also ends the loop, so it
    // always terminates.
    cut.chop(cut.size() >= 2 && cut.back().isLowSurrogate() ? 2 : 1);
  }
  return display_file_name(cut + suffix, extension);
}

// Creates the file (mode 0600, synced) without ever replacing one: the same attachment fetched
// twice in one second gets a counter in its name.
QString write_new_file(const QString& folder, const QString& base_name, const QByteArray& data) {
  const auto [stem, extension] = split_file_name(base_name);
  for (int counter = 1;; ++counter) {
    // The first try uses the name as given, which the caller has already kept within the limit.
    // Later tries put the counter before the extension, as in "report_2.pdf", and shorten the stem
    // again because the counter takes bytes too.
    const QString name = counter == 1 ? base_name
                                      : fit_name_in_bytes(stem, QLatin1Char('_') + QString::number(counter), extension,
                                                          MAX_BASE_NAME_BYTES);
    const QString path = QDir(folder).filePath(name);
    try {
      // Creation itself detects an existing file. A separate existence check beforehand would
      // leave a gap in which another fetch could create the same name.
      zorva_storage_runtime::write_synced_new_file(path, data);
      return path;
    } catch (const std::system_error& failure) {
      // The existing file belongs to another fetch, so this case must move on before the removal
      // below, which is meant for a partly written file of our own.
      if (failure.code() == std::errc::file_exists) continue;
      QFile::remove(path);
      throw ReadonlyMailError(TEMP_WRITE_FAILED);
    }
  }
}

}  // namespace

// Resolved on the first call and then kept for the life of the process, so a later change of the
// storage paths has no effect here.
QString PREVIEW_CACHE_DIR() {
  static const QString folder =
      QDir(zorva_storage_paths::resolve_storage_paths().cache_dir).filePath(QStringLiteral("attachments_preview"));
  return folder;
}

// Builds a file name from text supplied by the sender. For example, "Facture: mai/juin" with
// ".PDF" gets its extension appended, then ":" and "/" become underscores and the extension is
// lowered, giving "Facture_ mai_juin.pdf".
QString sanitize_preview_filename(const QString& filename, const QString& file_ext) {
  QString name = filename.trimmed();
  if (name.isEmpty()) name = PIECE_JOINTE;
  QString given_extension = file_ext.trimmed();
  while (given_extension.startsWith(QLatin1Char('.'))) given_extension.remove(0, 1);
  // The comparison ignores case so that "scan.PDF" with the extension "pdf" does not turn into
  // "scan.PDF.pdf".
  if (!given_extension.isEmpty() && !name.endsWith(QLatin1Char('.') + given_extension, Qt::CaseInsensitive)) {
    name += QLatin1Char('.') + given_extension;
  }
  const auto [split_stem, split_extension] = split_file_name(name);
  // With Unicode properties \w keeps accented letters. Path separators are outside the allowed
  // set, so none survives in the stem, and a run of forbidden characters gives a single
  // underscore.
  static const QRegularExpression forbidden(QStringLiteral(R"([^\w.\- ]+)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
  QString stem = QString(split_stem).replace(forbidden, QStringLiteral("_"));
  static const QRegularExpression edges(QStringLiteral(R"(^[ .]+|[ .]+$)"));
  stem.remove(edges);
  if (stem.isEmpty()) stem = PIECE_JOINTE;
  // The name's own extension wins over the given one. Lowering must come before the filter below,
  // which keeps only a-z and 0-9 and would drop capitals.
  QString extension = (split_extension.isEmpty() ? given_extension : split_extension).toLower();
  static const QRegularExpression not_alphanumeric(QStringLiteral("[^a-z0-9]"));
  extension.remove(not_alphanumeric);
  return display_file_name(stem, extension.left(12));
}

// Fetches first and touches the disk afterwards, so a failed fetch leaves neither folder nor file
// behind. Returns the path of a new file on each call; an earlier preview is not reused.
QString fetch_attachment_to_temp_readonly_v0(const ReadonlyScannedAttachment& item,
                                             const ConnectorEnvironment& environment) {
  const QByteArray data = fetch_attachment_bytes(item, environment);
  // Last guard for every provider: a part that was found but has no content must not become an
  // empty preview file.
  if (data.isEmpty()) throw ReadonlyMailError(QStringLiteral("Contenu de la pièce jointe vide ou introuvable."));
  const QString folder = PREVIEW_CACHE_DIR();
  make_preview_folder(folder);
  const QString full_safe_name = sanitize_preview_filename(item.filename, item.file_ext);
  const auto [safe_stem, safe_extension] = split_file_name(full_safe_name);
  // 255 minus 26 leaves 229 bytes for the cleaned name. A longer one loses the end of its stem and
  // keeps its extension.
  const qsizetype safe_name_bytes = MAX_BASE_NAME_BYTES - PREVIEW_PREFIX_BYTES;
  const QString safe_name = full_safe_name.toUtf8().size() <= safe_name_bytes
                                ? full_safe_name
                                : fit_name_in_bytes(safe_stem, {}, safe_extension, safe_name_bytes);
  // The digest covers both ids and the name, so two attachments called "scan.pdf" from different
  // messages normally get different names even within one second. It uses the shortened name, the
  // one that really ends up on disk.
  const QString digest = sha1_hex(item.message_id + QLatin1Char('|') + item.attachment_id + QLatin1Char('|') + safe_name, 10);
  const QString base_name =
      digest + QLatin1Char('_') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")) +
      QLatin1Char('_') + safe_name;
  const QString path = write_new_file(folder, base_name, data);
  if (!QFileInfo(path).isFile()) throw ReadonlyMailError(QStringLiteral("Fichier temporaire introuvable après écriture."));
  zorva_logging::diagnostic_log(QStringLiteral("REFRESH"), QStringLiteral("preview_temp"),
                                {{QStringLiteral("resource"), "cache"}, {QStringLiteral("ext"), item.file_ext}});
  return path;
}

}  // namespace mail_scan_readonly_adapter
