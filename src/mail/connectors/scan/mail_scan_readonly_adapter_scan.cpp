// The read-only adapter's conversion of message summaries into scanned attachments, and the scan of one registry account.
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter_shared.h"
#include "mail/connectors/microsoft/mail_microsoft_scan_service.h"

#include "mail/connectors/gmail/gmail_engine.h"
#include "mail/connectors/gmail/mail_gmail_account_service.h"

#include "foundation/zorva_logging.h"

#include <QElapsedTimer>

#include <gmime/gmime.h>

namespace mail_scan_readonly_adapter {

using mail_account_identity::MailScanContextV0;
using mail_message_summary::AttachmentMeta;
using mail_message_summary::MessageSummary;

namespace {

// The UNKNOWN fallback keeps the provider of a scanned item from being empty when the given word
// is not recognised.
QString normalized_provider_word(const QString& provider) {
  const QString word = mail_account_identity::normalize_provider(provider);
  return word.isEmpty() ? UNKNOWN : word;
}

// Returns the normalised address, or an empty string when it does not pass as reliable, so an item
// carries either a usable mailbox or none.
QString reliable_mailbox(const QString& mailbox) {
  const QString address = mail_account_identity::normalize_email(mailbox);
  return mail_account_identity::is_reliable_mailbox(address) ? address : QString();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Conversion of message summaries

std::pair<QString, QString> parse_sender(const QString& from_header) {
  // Both stay empty when the header is blank or does not parse. The name is then filled from the
  // first of these that has text: the display name, the part before the '@', the whole address,
  // "Inconnu".
  QString name;
  QString address;
  const QByteArray header = from_header.trimmed().toUtf8();
  if (!header.isEmpty()) {
    // GMime has to be initialised before its parser is used.
    ensure_gmime();
    if (InternetAddressList* list = internet_address_list_parse(nullptr, header.constData())) {
      // Only the first address of the header counts. It may be a group, which has a name but no
      // address of its own, hence the type test before the cast.
      if (internet_address_list_length(list) > 0) {
        InternetAddress* first = internet_address_list_get_address(list, 0);
        name = QString::fromUtf8(internet_address_get_name(first));
        if (INTERNET_ADDRESS_IS_MAILBOX(first)) {
          address = QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first)));
        }
      }
      // The list owns the address object taken from it, so the name and address must be copied
      // into QStrings before this release.
      g_object_unref(list);
    }
  }
  name = name.trimmed();
  // Double quotes are stripped before single ones, so "'Ann'" with both kinds around it ends as
  // Ann.
  for (const QChar quote : {QLatin1Char('"'), QLatin1Char('\'')}) {
    while (name.startsWith(quote)) name.remove(0, 1);
    while (name.endsWith(quote)) name.chop(1);
  }
  name = name.trimmed();
  address = address.trimmed().toLower();
  if (name.isEmpty() && !address.isEmpty()) {
    // Makes a readable name from the part before the '@': "jean.paul_m" becomes "jean paul m". If
    // that part holds only dots and underscores, nothing is left after trimming and the whole
    // address is used.
    name = address.section(QLatin1Char('@'), 0, 0).replace(QLatin1Char('.'), QLatin1Char(' '))
               .replace(QLatin1Char('_'), QLatin1Char(' ')).trimmed();
    if (name.isEmpty()) name = address;
  }
  if (name.isEmpty() && address.isEmpty()) name = QStringLiteral("Inconnu");
  return {name, address};
}

// Returns the stem and the lower-case extension without its dot. The last dot decides:
// "archive.tar.gz" gives "archive.tar" and "gz", and a name without a dot has an empty extension.
std::pair<QString, QString> split_file_name(const QString& name) {
  QString base = name.trimmed();
  base.remove(QChar(0));
  // Keeps only the last path component, for both kinds of separator: "a/b\c.PDF" becomes
  // "b\c.PDF", then "c.PDF". A name that ends in a separator leaves nothing and takes the default
  // name.
  base = base.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
  if (base.isEmpty()) base = PIECE_JOINTE;
  const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return {base, QString()};
  QString stem = base.left(dot).trimmed();
  // A name such as ".env" has nothing before its dot, so it becomes "piece_jointe" with the
  // extension "env".
  if (stem.isEmpty()) stem = PIECE_JOINTE;
  return {stem, base.mid(dot + 1).trimmed().toLower()};
}

// Leaves the dot out when there is no extension, so "report." split by split_file_name() is shown
// as "report".
QString display_file_name(const QString& stem, const QString& extension) {
  return extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
}

// Drops characters that are invisible or change how the rest is drawn, and keeps the others in
// order. It works on UTF-16 units; the removed ranges lie outside the surrogates, so characters
// stored as pairs stay whole.
QString attachment_name_display_form(const QString& name) {
  QString shown;
  shown.reserve(name.size());
  for (const QChar character : name) {
    const char16_t code = character.unicode();
    const bool control = code < 0x20 || (code >= 0x7f && code <= 0x9f);
    // Bidirectional marks, embeddings, overrides and isolates can reorder the displayed text,
    // which could show an extension somewhere other than at the end of the name.
    const bool bidi = code == 0x200e || code == 0x200f || code == 0x061c || (code >= 0x202a && code <= 0x202e) ||
                      (code >= 0x2066 && code <= 0x2069);
    if (!control && !bidi) shown.append(character);
  }
  return shown;
}

// An id given by the engine is used as it is, trimmed. Otherwise the id depends only on the
// message, the position and the name, so the same attachment gets the same id at each scan.
QString make_stable_attachment_id(const QString& mail_id, const QString& filename, int index,
                                  const QString& attachment_id) {
  if (!attachment_id.trimmed().isEmpty()) return attachment_id.trimmed();
  QString message = mail_id.trimmed();
  if (message.isEmpty()) message = UNKNOWN;
  QString name = filename.trimmed();
  if (name.isEmpty()) name = PIECE_JOINTE;
  // Message "7", index 2 and name "a.pdf" hash the text "7|2|a.pdf". The index keeps two
  // attachments of the same name in one message apart. Changing this text or the digit count would
  // change the ids already handed out.
  return QStringLiteral("att-") + sha1_hex(message + QLatin1Char('|') + QString::number(index) + QLatin1Char('|') + name, 12);
}

// Gives the key that is looked up among the filed ids, from the most precise source available: the
// id, then the uid, then a hash of sender, subject and date. The prefixes keep the three sources
// from colliding.
QString mail_local_id(const MessageSummary& mail) {
  const QString id = mail.id.trimmed();
  if (!id.isEmpty()) {
    // "ms:12" stays as it is, in whatever case its prefix is written, while a bare "12" becomes
    // "gmail:12".
    return id.startsWith(QLatin1String("ms:"), Qt::CaseInsensitive) ? id : QStringLiteral("gmail:") + id;
  }
  const QString uid = mail.uid.trimmed();
  if (!uid.isEmpty()) return QStringLiteral("uid:") + uid;
  const QString fallback = mail.from.trimmed().toLower() + QStringLiteral("||") + mail.subject.trimmed().toLower() +
                           QStringLiteral("||") + mail.date.trimmed().toLower();
  // Three blank fields joined by two separators give exactly "||||". Hashing that would give all
  // such messages one shared id, so they get none.
  if (fallback == QLatin1String("||||")) return {};
  return QStringLiteral("fb:") + sha1_hex(fallback, 16);
}

// Returns nullopt for blank text, for a date GMime cannot decode and for fields that do not form a
// valid QDateTime.
std::optional<QDateTime> parse_mail_date(const QString& date) {
  const QByteArray text = date.trimmed().toUtf8();
  if (text.isEmpty()) return std::nullopt;
  ensure_gmime();
  GDateTime* parsed = g_mime_utils_header_decode_date(text.constData());
  if (!parsed) return std::nullopt;
  // The date and time are copied as the header states them; its UTC offset is neither applied nor
  // kept. Both libraries count months from 1, so no shift is needed.
  const QDateTime result(QDate(g_date_time_get_year(parsed), g_date_time_get_month(parsed),
                               g_date_time_get_day_of_month(parsed)),
                         QTime(g_date_time_get_hour(parsed), g_date_time_get_minute(parsed),
                               g_date_time_get_second(parsed)));
  // The decoder hands over its own reference, released here once all the fields have been copied
  // and before the validity test can return.
  g_date_time_unref(parsed);
  if (!result.isValid()) return std::nullopt;
  return result;
}

namespace {

std::optional<QDateTime> reception_date(const MessageSummary& mail) {
  // The message's own date comes first; internal_date is used only when that one is blank or
  // cannot be decoded.
  if (auto date = parse_mail_date(mail.date)) return date;
  return parse_mail_date(mail.internal_date);
}


// Proton ids take the form "message|position". An engine id already holding a '|' is kept, and
// otherwise an all-digit message id is combined with the position: "812" and 2 give "812|2".
// Whatever fits neither case goes through make_stable_attachment_id().
QString attachment_id_for(const QString& provider, const QString& message_id, int n, const QString& display,
                          const QString& engine_id) {
  if (provider == QLatin1String("proton")) {
    if (engine_id.trimmed().contains(QLatin1Char('|'))) return engine_id.trimmed();
    if (all_digits(message_id)) return message_id + QLatin1Char('|') + QString::number(n);
  }
  return make_stable_attachment_id(message_id, display, n, engine_id);
}

}  // namespace

// Yields one item per attachment, in message order. Sender, date, subject and status are worked
// out once and shared by all the items of the message.
QList<ReadonlyScannedAttachment> mail_dict_to_scan_items(const MessageSummary& mail, const QString& provider,
                                                         const QString& mailbox, const QSet<QString>& ranged_ids) {
  QList<ReadonlyScannedAttachment> items;
  if (mail.attachments.isEmpty()) return items;
  // Takes the id, then the uid, then UNKNOWN, so the ids derived below always have some message
  // part.
  QString message_id = mail.id.trimmed();
  if (message_id.isEmpty()) message_id = mail.uid.trimmed();
  if (message_id.isEmpty()) message_id = UNKNOWN;
  QString subject = mail.subject.trimmed();
  if (subject.isEmpty()) subject = QStringLiteral("Sans sujet");
  const auto [from_name, from_email] = parse_sender(mail.from);
  const std::optional<QDateTime> received_at = reception_date(mail);
  const QString local_id = mail_local_id(mail);
  // The status belongs to the whole message: one filed id marks all its attachments. A message
  // without a local id is never taken as filed.
  const QString status = !local_id.isEmpty() && ranged_ids.contains(local_id) ? STATUS_DEJA_RANGEE : STATUS_A_RANGER;
  const QString provider_word = normalized_provider_word(provider);
  const QString mailbox_address = reliable_mailbox(mailbox);
  // The UIDVALIDITY and folder let the source checks and the fetch notice a renumbered folder.
  const bool keeps_folder = provider_word == QLatin1String("proton") || provider_word == QLatin1String("microsoft") ||
                            is_imap_engine_provider(provider_word);
  const QString uidvalidity = keeps_folder ? mail.uidvalidity.trimmed() : QString();
  // The summary's mailbox field stands in for a blank folder. For the other providers both values
  // stay empty.
  const QString folder = keeps_folder ? (mail.folder.trimmed().isEmpty() ? mail.mailbox : mail.folder).trimmed() : QString();

  int n = 0;
  for (const AttachmentMeta& attachment : mail.attachments) {
    // Counted from 1 and raised for each attachment, named or not, so the default name "piece_2"
    // and the Proton id "812|2" point to the same position.
    ++n;
    QString name = attachment.filename.trimmed();
    if (name.isEmpty()) name = QStringLiteral("piece_") + QString::number(n);
    const auto [stem, extension] = split_file_name(name);
    const QString display = display_file_name(stem, extension);
    // A positive declared size wins, then the length of the data already loaded, else 0.
    // declared_size_bytes below keeps only the declared figure, with negative values raised to 0,
    // and does not take the data's length.
    qint64 size_kb = 0;
    if (attachment.size > 0) {
      size_kb = size_in_kb(attachment.size);
    } else if (!attachment.data.isEmpty()) {
      size_kb = size_in_kb(attachment.data.size());
    }
    items.append(ReadonlyScannedAttachment{
        .provider = provider_word,
        .mailbox = mailbox_address,
        .message_id = message_id,
        .attachment_id = attachment_id_for(provider_word, message_id, n, display, attachment.attachment_id),
        .from_name = from_name,
        .from_email = from_email,
        .received_at = received_at,
        .subject = subject,
        .filename = stem,
        .file_ext = extension,
        .size_kb = size_kb,
        .status = status,
        .mime_type = attachment.mime_type.trimmed().toLower(),
        .declared_size_bytes = std::max<qint64>(0, attachment.size),
        .uidvalidity = uidvalidity,
        .folder = folder,
    });
  }
  return items;
}

// The provider and mailbox of the resolved identity take precedence; the separate arguments serve
// only where the identity's value is blank. Items keep the order of the mails.
QList<ReadonlyScannedAttachment> build_scan_items_from_mail_dicts(
    const QList<MessageSummary>& mails, const QString& provider, const QString& mailbox,
    const QSet<QString>& ranged_ids, const mail_account_identity::ScanAccountIdentityV0& scan_identity) {
  const QString provider_word =
      scan_identity.provider.trimmed().isEmpty() ? normalized_provider_word(provider) : scan_identity.provider;
  const QString mailbox_address =
      scan_identity.mailbox.trimmed().isEmpty() ? reliable_mailbox(mailbox) : scan_identity.mailbox;
  QList<ReadonlyScannedAttachment> items;
  for (const MessageSummary& mail : mails) items += mail_dict_to_scan_items(mail, provider_word, mailbox_address, ranged_ids);
  return items;
}

// ---------------------------------------------------------------------------------------
// Scan of one registry account

namespace {

// The Gmail listing; the token readiness is checked once per refresh.
QList<MessageSummary> fetch_gmail_mails(const MailAccount& account, const MailScanContextV0& context, int limit,
                                        const ConnectorEnvironment& environment) {
  log_refresh_thread_v0(context.provider, QStringLiteral("fetch"));
  // There may be no active refresh context. The token is then checked on every call, since there
  // is nowhere to remember the result.
  auto* refresh = zorva_refresh_execution_context::get_active_refresh_context();
  if (!refresh || !refresh->gmail_token_is_ready()) {
    const auto [ready, code] = mail_gmail_account_service::ensure_gmail_account_token_ready(account, {}, environment.google);
    bump(QStringLiteral("token_load"));
    // Thrown before the context is marked ready, so a failed check is repeated at the next fetch
    // instead of being remembered as done.
    if (!ready) throw ReadonlyMailError(mail_gmail_account_service::error_message_for_code(code));
    if (refresh) refresh->mark_gmail_token_ready();
  }
  // Counted before the request, so a fetch that fails is counted too.
  bump(QStringLiteral("fetch"));
  return gmail_test::get_last_emails(limit, std::nullopt, context.account_id, environment.google).messages;
}

// Chooses the engine from the context's provider and returns its messages. The password matters
// only to the IMAP engine and Proton branches; Gmail and Microsoft ignore it.
QList<MessageSummary> fetch_mails_for_scan_context_v0(const MailAccount& account, const MailScanContextV0& context, int limit,
                                                   const std::optional<QString>& password,
                                                   const ConnectorEnvironment& environment) {
  const QString provider = context.provider;
  if (is_imap_engine_provider(provider)) {
    // The settings below dereference the optional password, so it must be present by then.
    if (!password || password->isEmpty()) throw ReadonlyMailError(IMAP_PASSWORD_MISSING);
    log_refresh_thread_v0(provider, QStringLiteral("fetch"));
    bump(QStringLiteral("fetch"));
    const imap_generic::ImapAccountSettings settings{.imap_host = context.imap_host, .imap_port = context.imap_port,
                                                     .imap_ssl = context.imap_ssl, .imap_user = context.username,
                                                     .password = *password};
    return imap_generic::get_last_emails_with_credentials(settings, limit, std::nullopt, environment.engine).messages;
  }
  if (provider == QLatin1String("microsoft")) {
    log_refresh_thread_v0(provider, QStringLiteral("token_load"));
    log_refresh_thread_v0(provider, QStringLiteral("fetch"));
    bump(QStringLiteral("fetch"));
    return mail_microsoft_scan_service::get_last_emails_for_account(
               context.account_id, limit, std::nullopt,
               {.email = context.email, .environment = microsoft_environment(environment)})
        .messages;
  }
  if (provider == QLatin1String("gmail")) return fetch_gmail_mails(account, context, limit, environment);
  if (provider == QLatin1String("proton")) {
    log_refresh_thread_v0(provider, QStringLiteral("fetch"));
    proton_imap::BridgeAccount bridge = proton_runtime_credentials_v0(account, &context, environment);
    // The stored password only: the environment's never stands in for a registered account.
    bridge.password = password.value_or(QString());
    // The assignment just above always gives bridge.password a value, which makes the dereference
    // valid. A missing stored password arrives here as an empty one and is refused like a missing
    // user name.
    if (bridge.username.isEmpty() || bridge.password->isEmpty()) throw ReadonlyMailError(PROTON_CREDENTIALS_MISSING);
    bump(QStringLiteral("fetch"));
    return proton_imap::get_last_emails(limit, std::nullopt, bridge, bridge_options(environment)).messages;
  }
  // Reached when no branch above recognised the provider; throwing keeps an unsupported account
  // from looking like an empty mailbox.
  throw ReadonlyMailError(QStringLiteral("Provider non supporté pour le scan readonly : %1").arg(provider));
}

}  // namespace

// Runs in a fixed order: context, password, fetch, filed ids, conversion. A failed fetch becomes a
// ReadonlyMailError, while a cancelled one keeps its own type so that the caller can tell them
// apart.
ScanResult scan_mailbox_attachments_readonly_for_account_v0(const MailAccount& account, const ScanOptions& options) {
  const std::optional<MailScanContextV0> context = mail_account_identity::build_scan_context_from_account(account);
  if (!context) throw ReadonlyMailError(QStringLiteral("Configuration du compte mail incomplète ou invalide."));
  // A request for 0 or fewer messages becomes 1, and a larger one stops at REAL_V0_MAX_LIMIT.
  const int limit = std::clamp(options.max_messages, 1, REAL_V0_MAX_LIMIT);
  QElapsedTimer clock;
  clock.start();
  const mail_account_identity::ScanAccountIdentityV0 identity =
      mail_account_identity::resolve_scan_account_identity_from_account(account);
  const QString provider = context->provider.isEmpty() ? identity.provider : context->provider;
  // The diagnostic log receives this hash in place of the account id, or of the account scope when
  // the id is empty.
  const QString account_hash =
      zorva_logging::safe_hash(context->account_id.isEmpty() ? identity.account_scope : context->account_id);
  zorva_logging::product_log(QStringLiteral("REFRESH"), QStringLiteral("scan_started"),
                             {{QStringLiteral("provider"), provider}, {QStringLiteral("count"), limit}});
  zorva_logging::diagnostic_log(QStringLiteral("REFRESH"), QStringLiteral("scan_context"),
                                {{QStringLiteral("provider"), provider},
                                 {QStringLiteral("account_hash"), account_hash},
                                 {QStringLiteral("count"), limit}});

  const bool proton = provider == QLatin1String("proton");
  std::optional<QString> password;
  // Looked up before the try block, so a missing password reaches the caller with its own message,
  // without the read-failure prefix added there. Other providers leave the optional empty.
  if (proton || is_imap_engine_provider(provider)) {
    log_refresh_thread_v0(provider, QStringLiteral("secret_lookup"));
    password = account_password(context->account_id, options.environment);
    if (!password || password->isEmpty()) throw ReadonlyMailError(proton ? PROTON_CREDENTIALS_MISSING : IMAP_PASSWORD_MISSING);
  }

  QList<MessageSummary> mails;
  // The cancellation handler must stay ahead of the general one, which could otherwise take a
  // cancellation and report it as a read failure.
  try {
    mails = fetch_mails_for_scan_context_v0(account, *context, limit, password, options.environment);
  } catch (const imap_client::ImapCancelledError&) {
    throw;  // its own result: no listing, nothing to report as read
  } catch (const std::exception& failure) {
    // The log gets only the error's type name, with the whole status cut to 80 characters; the
    // message text goes to the caller in the exception.
    const zorva_logging::LogError error = zorva_logging::log_error_from(failure);
    zorva_logging::diagnostic_log(QStringLiteral("REFRESH"), QStringLiteral("scan_detail"),
                                  {{QStringLiteral("status"), (QStringLiteral("échec lecture compte : ") + error.type_name).left(80)}});
    throw ReadonlyMailError(QStringLiteral("Échec lecture mail readonly : ") + error.message);
  }

  // The older single-account filed list never applies to IMAP-engine accounts.
  QSet<QString> ranged_ids;
  // A set given in the options replaces the stored list even when it is empty, and the older
  // configuration is then not read.
  if (options.ranged_ids) {
    ranged_ids = *options.ranged_ids;
  } else if (!is_imap_engine_provider(provider)) {
    ranged_ids = load_ranged_ids_readonly();
  }
  log_refresh_thread_v0(provider, QStringLiteral("prepare"));
  QList<ReadonlyScannedAttachment> items =
      build_scan_items_from_mail_dicts(mails, identity.provider, identity.mailbox, ranged_ids, identity);
  // Taken after the conversion, so the duration covers the password lookup, the fetch and the
  // preparation of the items. The timing log wants seconds: 1500 ms is passed as 1.5.
  const qint64 elapsed_ms = clock.elapsed();
  log_refresh_timing_v0(provider, QStringLiteral("scan"), static_cast<double>(elapsed_ms) / 1000.0);
  zorva_logging::diagnostic_log(
      QStringLiteral("REFRESH"), QStringLiteral("scan_finished"),
      {{QStringLiteral("provider"),
        zorva_logging::normalize_log_provider(context->provider.isEmpty() ? context->account_id : context->provider)},
       {QStringLiteral("count"), static_cast<long long>(items.size())},
       {QStringLiteral("duration_ms"), static_cast<long long>(elapsed_ms)},
       {QStringLiteral("account_hash"), zorva_logging::safe_hash(context->account_id)}});
  // The items are moved out here, so their count has to be logged before this line.
  return {std::move(items), *context, context->account_id};
}

}  // namespace mail_scan_readonly_adapter
