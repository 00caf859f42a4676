// The read-only adapter's checks that source messages still exist, alone or in batches.
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter_shared.h"
#include "mail/connectors/microsoft/mail_microsoft_scan_service.h"

#include "foundation/zorva_logging.h"
#include "mail/connectors/gmail/mail_gmail_account_service.h"

#include <QRegularExpression>

namespace mail_scan_readonly_adapter {

using mail_account_identity::MailScanContextV0;
using zorva_refresh_execution_context::get_active_refresh_context;

namespace {

// Bounds the length of one UID FETCH line and the cost of a refusal: 95 UIDs go out as 40, 40 and
// 15, and a refused command leaves just its own slice undecided.
constexpr int SOURCE_CHECK_BATCH_SIZE = 40;
// The four statuses put in the first half of a result. The second half is a reason that tells how
// the status was reached, so two results with one status can still be told apart.
const QString EXISTS = QStringLiteral("EXISTS");
const QString CONFIRMED_MISSING = QStringLiteral("CONFIRMED_MISSING");
const QString TEMPORARY_ERROR = QStringLiteral("TEMPORARY_ERROR");
const QString UNKNOWN_STATUS = QStringLiteral("UNKNOWN");

// A word outside the four names is counted as "imap", so refresh counts stay under a fixed set of
// providers. The comparison is case-sensitive; the callers here pass a word that
// provider_word_of_check has already put in lower case.
QString count_provider(const QString& provider) {
  static const QStringList named = {"gmail", "imap", "proton", "microsoft"};
  return named.contains(provider) ? provider : QStringLiteral("imap");
}

// Does nothing outside an active refresh. A count of zero is logged like any other, and the
// callers use that to record that no connection was opened.
void count_event(const QString& provider, const char* operation, qint64 count) {
  if (get_active_refresh_context()) {
    zorva_refresh_execution_context::log_refresh_count_v0(count_provider(provider), QString::fromLatin1(operation), count);
  }
}

// One batch check over one connection, in the counters and the count events.
void count_one_batch_connection(const QString& provider) {
  // These two calls are made with or without an active refresh, while the two events below them
  // are dropped when there is none.
  bump(QStringLiteral("source_status_batch"));
  bump(QStringLiteral("source_status_connection"));
  count_event(provider, "source_status_batch", 1);
  count_event(provider, "source_status_connection", 1);
}

// The prefix names the provider in the reason: "missing" with "imap" gives CONFIRMED_MISSING and
// "imap_missing". A changed UIDVALIDITY stays UNKNOWN because it proves nothing about the message
// itself. An empty token, as a failed map lookup gives, ends as "_unknown" too.
ReadonlyMessageSourceCheckResult result_of_token(const QString& token, const QString& prefix) {
  const QString word = token.trimmed().toLower();
  if (word == QLatin1String("exists")) return {EXISTS, prefix + QStringLiteral("_exists")};
  if (word == QLatin1String("missing")) return {CONFIRMED_MISSING, prefix + QStringLiteral("_missing")};
  if (word == QLatin1String("uidvalidity_changed")) return {UNKNOWN_STATUS, prefix + QStringLiteral("_uidvalidity_changed")};
  return {UNKNOWN_STATUS, prefix + QStringLiteral("_unknown")};
}

// The search is case-sensitive, so the callers lower the text first and the words must be written
// in lower case.
bool contains_any(const QString& text, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    if (text.contains(QLatin1String(word))) return true;
  }
  return false;
}

// The Microsoft codes that leave a check for later.
const QStringList& microsoft_temporary_codes() {
  // The list is compared with the whole lowered message, not searched inside it: "network_error"
  // is temporary, but the same code with more text around it would end as UNKNOWN.
  static const QStringList codes{"access_denied",        "network_error",        "token_missing",
                                 "invalid_response",     "connection_failed",    "interaction_required",
                                 "authentication_failed", "authorization_expired"};
  return codes;
}

// Turns an exception that stopped a whole batch into one result. The provider is the word after
// check_provider. The timeout type is tested before any text, so a timeout has the same reason for
// all providers whatever its message says.
ReadonlyMessageSourceCheckResult classify_failure(const std::exception& failure, const QString& provider) {
  if (dynamic_cast<const imap_client::ImapTimeoutError*>(&failure)) return {TEMPORARY_ERROR, QStringLiteral("timeout")};
  const QString text = QString::fromUtf8(failure.what()).trimmed().toLower();
  // Each path in this block returns, so the generic word search further down is reached just by
  // exceptions that do not derive from std::runtime_error.
  if (dynamic_cast<const std::runtime_error*>(&failure)) {
    if (provider == QLatin1String("microsoft")) {
      if (text == QLatin1String("attachment_not_found"))
        return {CONFIRMED_MISSING, QStringLiteral("microsoft_attachment_not_found")};
      if (microsoft_temporary_codes().contains(text)) return {TEMPORARY_ERROR, text};
      return {UNKNOWN_STATUS, text.isEmpty() ? QStringLiteral("runtime_error") : text};
    }
    if (provider == QLatin1String("imap") || provider == QLatin1String("proton")) {
      // In this branch the exact text is the one proof that the source is gone. Any other message
      // ends as temporary or unknown, so a vague failure cannot mark a message as missing.
      if (text == SOURCE_UNAVAILABLE) return {CONFIRMED_MISSING, text};
      if (text.isEmpty()) return {UNKNOWN_STATUS, provider + QStringLiteral("_runtime")};
      // One of these words anywhere in the message is enough, and the whole lowered message
      // becomes the reason: "authentication failed" gives TEMPORARY_ERROR with that same text.
      if (contains_any(text, {"timeout", "network", "authentication", "connection", "trousseau", "bridge indisponible",
                              "manquants"})) {
        return {TEMPORARY_ERROR, text};
      }
      return {UNKNOWN_STATUS, text};
    }
    return {UNKNOWN_STATUS, text.isEmpty() ? QStringLiteral("runtime_error") : text};
  }
  if (contains_any(text, {"timeout", "timed out", "network", "connection reset", "temporarily unavailable"})) {
    return {TEMPORARY_ERROR, QStringLiteral("generic_network_like")};
  }
  // With nothing recognisable in the text, the reason is the exception's type name and not its
  // message.
  return {UNKNOWN_STATUS, zorva_logging::log_error_from(failure).type_name};
}

// A failed Gmail probe: by the HTTP status the client's error carries, else by its text.
ReadonlyMessageSourceCheckResult classify_gmail_failure(const std::exception& failure) {
  // The cast gives null for other exception types. The status is then 0, which matches none of the
  // HTTP tests, and the decision falls to the message text.
  const auto* api_error = dynamic_cast<const gmail_rest_client::GmailApiError*>(&failure);
  const int status = api_error ? api_error->http_status() : 0;
  if (status == 404) return {CONFIRMED_MISSING, QStringLiteral("gmail_404")};
  // A refused login or a server fault says nothing about the message, so it is left for later: 503
  // gives "gmail_http_503". A status not listed here, such as 400, goes on to the text tests.
  if (status == 401 || status == 403 || status >= 500) return {TEMPORARY_ERROR, QStringLiteral("gmail_http_%1").arg(status)};
  const QString text = QString::fromUtf8(failure.what()).trimmed().toLower();
  // The groups of words are tried in order and the first match decides, so moving one of these
  // tests changes the result for a message that contains words of two groups.
  if (text.contains(QLatin1String("not found"))) return {CONFIRMED_MISSING, QStringLiteral("gmail_not_found")};
  if (contains_any(text, {"timeout", "timed out", "network", "connection reset", "temporarily unavailable"})) {
    return {TEMPORARY_ERROR, QStringLiteral("gmail_network_like")};
  }
  if (contains_any(text, {"unauthorized", "forbidden", "access denied", "invalid_grant", "token"})) {
    return {TEMPORARY_ERROR, QStringLiteral("gmail_auth_like")};
  }
  return {UNKNOWN_STATUS, QStringLiteral("gmail_unknown")};
}

// Probes one message and turns any standard exception into a result. The caller's loop can
// therefore go on to the next id after a failed one.
ReadonlyMessageSourceCheckResult gmail_source_status(const QString& account_id, const QString& id,
                                                     const ConnectorEnvironment& environment) {
  try {
    return mail_gmail_account_service::probe_gmail_message_exists_for_account(account_id, id, environment.google)
               ? ReadonlyMessageSourceCheckResult{EXISTS, QStringLiteral("gmail_raw_ok")}
               : ReadonlyMessageSourceCheckResult{CONFIRMED_MISSING, QStringLiteral("gmail_empty_raw")};
  } catch (const gmail_rest_client::GmailApiError& failure) {
    // Status 0 means that no HTTP answer was recorded. Such a timeout gets the plain reason
    // "timeout", as for the other providers, where classify_gmail_failure would have said
    // "gmail_network_like".
    if (failure.http_status() == 0 && QString::fromUtf8(failure.what()).contains(QLatin1String("timed out"))) {
      return {TEMPORARY_ERROR, QStringLiteral("timeout")};
    }
    return classify_gmail_failure(failure);
  } catch (const std::exception& failure) {
    return classify_gmail_failure(failure);
  }
}

// The IMAP-engine words are all checked, and answer, as "imap".
QString check_provider(const QString& provider) {
  return is_imap_engine_provider(provider) ? QStringLiteral("imap") : provider;
}

// The hint wins over the account's own provider when it is not blank. The refresh cache is read
// and written under this word, so both checks must derive it here or they would miss each other's
// entries.
QString provider_word_of_check(const MailScanContextV0& context, const SourceCheckOptions& options) {
  const QString hint = options.provider_hint.trimmed();
  const QString word = (hint.isEmpty() ? context.provider : hint).trimmed().toLower();
  return word.isEmpty() ? UNKNOWN : word;
}

// Keeps the order and the first of equal ids: " 7", "7" and "" become just "7". Results are keyed
// by these trimmed ids, so a caller has to look them up in that form.
QStringList cleaned_ids(const QStringList& ids) {
  QStringList cleaned;
  for (const QString& id : ids) {
    const QString trimmed = id.trimmed();
    if (!trimmed.isEmpty() && !cleaned.contains(trimmed)) cleaned.append(trimmed);
  }
  return cleaned;
}

// The id a UID FETCH response names: the UID item, else the sequence number that opens it.
std::optional<QString> uid_of_fetch_response(const imap_client::UntaggedResponse& response) {
  // The UID item is tried first because a response opens with a sequence number, which is a
  // different number: "* 5 FETCH (UID 812 FLAGS ())" gives "812" and not "5".
  static const QRegularExpression uid_item(QStringLiteral(R"(UID\s+(\d+))"), QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression leading(QStringLiteral(R"(^\s*(\d+))"));
  const QString text = QString::fromUtf8(response.text());
  if (const auto found = uid_item.match(text); found.hasMatch()) return found.captured(1);
  if (const auto found = leading.match(text); found.hasMatch()) return found.captured(1);
  return std::nullopt;
}

}  // namespace

// Several attachments of one message give one key. The ids are trimmed as the batch check trims
// its ids and seen keys, so that they compare equal there.
QSet<QString> collect_seen_message_source_keys_from_scan_v0(const QList<ReadonlyScannedAttachment>& scan_items) {
  QSet<QString> keys;
  for (const ReadonlyScannedAttachment& item : scan_items) {
    if (!item.message_id.trimmed().isEmpty()) keys.insert(item.message_id.trimmed());
  }
  return keys;
}

namespace {

// The ids that may be asked: plain UIDs recorded under the folder's present UIDVALIDITY; one
// recorded under another may name another message ("uidvalidity_changed").
QStringList askable_uids(const QStringList& uids, const QString& uidvalidity,
                         const QHash<QString, QString>& recorded_uidvalidity, ExistenceTokens& tokens) {
  QStringList asked;
  for (const QString& uid : uids) {
    // An id with no recorded value is asked. When the server reported no UIDVALIDITY, any recorded
    // value differs from the empty one and its id is held back.
    const QString recorded = recorded_uidvalidity.value(uid).trimmed();
    if (!recorded.isEmpty() && recorded != uidvalidity) {
      tokens[uid] = QStringLiteral("uidvalidity_changed");
    } else if (all_digits(uid)) {
      asked.append(uid);
    }
  }
  // An id that is not plain digits is neither asked nor given a token here. It keeps the "unknown"
  // that the caller filled in beforehand.
  return asked;
}

// UID FETCH (UID FLAGS) of 40 UIDs at a time: the UIDs found "exist", the others of an
// answered batch are "missing" (returned); a refused batch stays "unknown".
QStringList fetch_flags_in_batches(imap_client::ImapConnection& connection, const QStringList& uids,
                                   ExistenceTokens& tokens) {
  QStringList missing;
  for (qsizetype start = 0; start < uids.size(); start += SOURCE_CHECK_BATCH_SIZE) {
    const QStringList batch = uids.mid(start, SOURCE_CHECK_BATCH_SIZE);
    const imap_client::CommandResult answer = connection.uid_fetch(batch.join(QLatin1Char(',')).toLatin1(), "(UID FLAGS)");
    // The tokens of this slice keep their earlier value and the next slice is still tried. A
    // broken connection does not come this way: it throws out of uid_fetch and ends the whole
    // check.
    if (!answer.ok()) continue;
    QSet<QString> found;
    // Other untagged lines may be mixed in with the answer. One without a UID, such as "* 12
    // EXISTS", adds nothing.
    for (const imap_client::UntaggedResponse& response : answer.untagged) {
      if (const auto uid = uid_of_fetch_response(response)) found.insert(*uid);
    }
    // IMAP passes over a UID that does not exist without an error, so absence from an accepted
    // answer is the sign that a message is gone. That is why this runs after the ok() test alone.
    for (const QString& uid : batch) {
      tokens[uid] = found.contains(uid) ? QStringLiteral("exists") : QStringLiteral("missing");
      if (!found.contains(uid)) missing.append(uid);
    }
  }
  return missing;
}

// Runs the work on the connection, then logs out, also when the work failed.
template <typename Work>
void logged_out_after(imap_client::ImapConnection& connection, const Work& work) {
  try {
    work();
  } catch (const std::exception&) {
    imap_generic::logout_imap_safe(&connection);
    // The bare rethrow keeps the exception's type, which check_unresolved needs to tell a
    // cancellation or a timeout from other failures.
    throw;
  }
  imap_generic::logout_imap_safe(&connection);
}

// Starting with "unknown" gives each id an entry even when it is never asked or its slice is
// refused, so the steps after this have to write just what they learn.
ExistenceTokens unknown_tokens(const QStringList& uids) {
  ExistenceTokens tokens;
  for (const QString& uid : uids) tokens.insert(uid, QStringLiteral("unknown"));
  return tokens;
}

}  // namespace

ExistenceTokens check_imap_message_uids_exist_batch_readonly_v0(const QStringList& message_uids,
                                                                const imap_generic::ImapAccountSettings& account,
                                                                const QHash<QString, QString>& recorded_uidvalidity,
                                                                const imap_generic::EngineOptions& options) {
  const QStringList uids = cleaned_ids(message_uids);
  ExistenceTokens tokens = unknown_tokens(uids);
  // With no usable id, no connection is opened and no login takes place.
  if (uids.isEmpty()) return tokens;
  std::unique_ptr<imap_client::ImapConnection> connection = imap_generic::connect_imap_with_password(account, options);
  logged_out_after(*connection, [&] {
    // EXAMINE must come first: it opens the folder for the UID commands and yields the UIDVALIDITY
    // that decides which UIDs may be asked.
    const imap_client::ExamineResult examined = connection->examine(QStringLiteral("INBOX"));
    const QStringList asked = askable_uids(uids, examined.uidvalidity, recorded_uidvalidity, tokens);
    const QStringList missing = fetch_flags_in_batches(*connection, asked, tokens);
    // A UID counts as missing when both commands leave it out. If 5, 6 and 7 are asked, FETCH
    // lists 5 and SEARCH lists 6, then 5 and 6 exist and 7 is missing. With nothing missing the
    // second command is saved.
    if (!missing.isEmpty()) {
      // Just a protocol refusal is handled here. A lost connection raises ImapNetworkError, which
      // passes through logged_out_after and fails the whole batch.
      try {
        for (const qint64 uid : connection->uid_search("UID " + missing.join(QLatin1Char(',')).toLatin1())) {
          const QString text = QString::number(uid);
          // Guards against UIDs that the server lists without being asked, which would otherwise
          // add entries the caller never requested.
          if (missing.contains(text)) tokens[text] = QStringLiteral("exists");
        }
      } catch (const imap_client::ImapProtocolError&) {
        // Without the confirmation nothing is known to be gone.
        for (const QString& uid : missing) tokens[uid] = QStringLiteral("unknown");
      }
    }
  });
  return tokens;
}

// Follows the same path as the IMAP check up to FETCH, but takes its answer as final: a UID that
// an accepted FETCH leaves out is reported as missing with no SEARCH after it.
ExistenceTokens check_proton_message_ids_exist_batch_readonly_v0(const QStringList& message_ids,
                                                                 const proton_imap::BridgeAccount& account,
                                                                 const QHash<QString, QString>& recorded_uidvalidity,
                                                                 const proton_imap::BridgeOptions& options) {
  const QStringList ids = cleaned_ids(message_ids);
  ExistenceTokens tokens = unknown_tokens(ids);
  if (ids.isEmpty()) return tokens;
  std::unique_ptr<imap_client::ImapConnection> connection =
      proton_imap::connect_imap(proton_imap::with_environment_credentials(account), options);
  logged_out_after(*connection, [&] {
    const QString uidvalidity = proton_imap::select_inbox_readonly(*connection);
    // askable_uids runs first, as an argument, and marks the ids with a changed UIDVALIDITY. The
    // fetch then writes tokens for the remaining ids alone, so the marks survive.
    fetch_flags_in_batches(*connection, askable_uids(ids, uidvalidity, recorded_uidvalidity, tokens), tokens);
  });
  return tokens;
}

namespace {

// The checks of the unresolved ids by provider; every result goes into the map and the cache.
void check_unresolved(const MailAccount& account, const MailScanContextV0& context, const QString& word,
                      const QStringList& unresolved, const SourceCheckOptions& options,
                      QHash<QString, ReadonlyMessageSourceCheckResult>& results) {
  auto* refresh = get_active_refresh_context();
  // All results leave through this helper, which keeps the returned map and the refresh cache in
  // step. The cache key uses the word as given, not the mapped provider, because the lookups use
  // that word.
  const auto put = [&](const QString& id, const ReadonlyMessageSourceCheckResult& result) {
    results.insert(id, result);
    if (refresh) refresh->set_source_status(word, id, result);
  };
  const QString provider = check_provider(word);
  try {
    if (provider == QLatin1String("microsoft")) {
      count_one_batch_connection(word);
      // A logged zero: this check settles the status without downloading raw messages.
      count_event(word, "raw_download_for_status", 0);
      // The recorded UIDVALIDITY of each id, under its bare UID as the check reads it.
      QHash<QString, QString> recorded;
      for (auto it = options.recorded_uidvalidity.cbegin(); it != options.recorded_uidvalidity.cend(); ++it)
        recorded.insert(mail_microsoft_scan_service::bare_uid(it.key()), it.value());
      const QHash<QString, QString> tokens = mail_microsoft_scan_service::check_message_uids_exist_for_account(
          context.account_id, unresolved, recorded,
          {.email = context.email, .environment = microsoft_environment(options.environment)});
      for (const QString& id : unresolved) {
        const QString bare = mail_microsoft_scan_service::bare_uid(id);
        // The answer is looked up under the bare UID, then under the full id. If neither is there
        // the token is empty and the result is UNKNOWN with "microsoft_unknown".
        put(id, result_of_token(tokens.value(bare, tokens.value(id)), QStringLiteral("microsoft")));
      }
      return;
    }
    if (provider == QLatin1String("gmail")) {
      // Gmail ids are probed one by one with no shared batch connection, hence the two zeros.
      count_event(word, "source_status_batch", 0);
      count_event(word, "source_status_connection", 0);
      for (const QString& id : unresolved) put(id, gmail_source_status(context.account_id, id, options.environment));
      return;
    }
    if (provider == QLatin1String("proton")) {
      const proton_imap::BridgeAccount bridge = proton_runtime_credentials_v0(account, &context, options.environment);
      if (bridge.username.isEmpty() || bridge.password->isEmpty()) {
        // Missing credentials say nothing about the messages, so they are reported as temporary.
        // This returns before the counters, as no connection is tried.
        for (const QString& id : unresolved) put(id, {TEMPORARY_ERROR, QStringLiteral("proton_credentials_missing")});
        return;
      }
      count_one_batch_connection(word);
      const ExistenceTokens tokens = check_proton_message_ids_exist_batch_readonly_v0(
          unresolved, bridge, options.recorded_uidvalidity, bridge_options(options.environment));
      for (const QString& id : unresolved) put(id, result_of_token(tokens.value(id), QStringLiteral("proton")));
      return;
    }
    if (provider != QLatin1String("imap")) {
      for (const QString& id : unresolved) {
        put(id, {UNKNOWN_STATUS, QStringLiteral("unsupported_provider:") + word});
      }
      return;
    }
    const std::optional<QString> password = account_password(context.account_id, options.environment);
    if (!password || password->isEmpty()) {
      for (const QString& id : unresolved) put(id, {TEMPORARY_ERROR, QStringLiteral("imap_password_missing")});
      return;
    }
    // Counted before the attempt, so a connection that fails is in the counts as well.
    count_one_batch_connection(word);
    const ExistenceTokens tokens = check_imap_message_uids_exist_batch_readonly_v0(
        unresolved, imap_settings_of_account(account, *password), options.recorded_uidvalidity, options.environment.engine);
    for (const QString& id : unresolved) put(id, result_of_token(tokens.value(id), QStringLiteral("imap")));
  } catch (const imap_client::ImapCancelledError&) {
    throw;  // nothing learnt, nothing cached
  } catch (const std::exception& failure) {
    // One failure covers the whole list. If the connection drops after 40 of 95 UIDs were
    // answered, those 40 tokens are lost with the exception and all 95 ids get this same result,
    // in the cache as well.
    const ReadonlyMessageSourceCheckResult result = classify_failure(failure, provider);
    for (const QString& id : unresolved) put(id, result);
  }
}

}  // namespace

// Sorts the ids into three groups, cached, seen in the scan and unresolved, and connects for the
// last group alone. The map has one entry for each trimmed, distinct id; blank ids have none. A
// cancellation is thrown to the caller instead of returned as a status.
QHash<QString, ReadonlyMessageSourceCheckResult> check_message_sources_status_batch_readonly_for_account_v0(
    const MailAccount& account, const QStringList& message_ids, const SourceCheckOptions& options) {
  QHash<QString, ReadonlyMessageSourceCheckResult> results;
  const QStringList ids = cleaned_ids(message_ids);
  const std::optional<MailScanContextV0> context = mail_account_identity::build_scan_context_from_account(account);
  if (!context) {
    for (const QString& id : ids) results.insert(id, {UNKNOWN_STATUS, QStringLiteral("invalid_account_context")});
    return results;
  }
  const QString provider = provider_word_of_check(*context, options);
  QSet<QString> seen;
  for (const QString& key : options.seen_message_source_keys) {
    if (!key.trimmed().isEmpty()) seen.insert(key.trimmed());
  }
  auto* refresh = get_active_refresh_context();
  QStringList unresolved;
  qint64 seen_count = 0;
  for (const QString& id : ids) {
    if (refresh) {
      // The cache is asked before the seen keys, so a status already stored in this refresh wins
      // over the fact that the scan met the message.
      if (const auto cached = refresh->get_source_status(provider, id)) {
        results.insert(id, *cached);
        refresh->bump(QStringLiteral("source_status_cache_hit"));
        continue;
      }
    }
    // The scan has just read this message, which is proof enough without asking the server. The
    // result is cached so that a later check without the seen keys finds it too.
    if (seen.contains(id)) {
      const ReadonlyMessageSourceCheckResult result{EXISTS, QStringLiteral("source_seen_in_scan")};
      results.insert(id, result);
      if (refresh) refresh->set_source_status(provider, id, result);
      ++seen_count;
    } else {
      unresolved.append(id);
    }
  }
  if (refresh) {
    // bump is called once for each message, hence the loops; the events below carry the same
    // totals as single numbers.
    for (qint64 index = 0; index < seen_count; ++index) refresh->bump(QStringLiteral("source_seen_in_scan"));
    for (qsizetype index = 0; index < unresolved.size(); ++index) refresh->bump(QStringLiteral("source_unresolved"));
    count_event(provider, "source_seen_in_scan", seen_count);
    count_event(provider, "source_unresolved", unresolved.size());
  }
  if (unresolved.isEmpty()) {
    // Zeros are logged so that a refresh which needed no connection still shows up in the counts.
    count_event(provider, "source_status_batch", 0);
    count_event(provider, "source_status_connection", 0);
    if (provider == QLatin1String("microsoft")) count_event(provider, "raw_download_for_status", 0);
    return results;
  }
  check_unresolved(account, *context, provider, unresolved, options, results);
  return results;
}

ReadonlyMessageSourceCheckResult check_message_source_status_readonly_for_account_v0(
    const MailAccount& account, const QString& message_id, const SourceCheckOptions& options) {
  const QString id = message_id.trimmed();
  if (id.isEmpty()) return {UNKNOWN_STATUS, QStringLiteral("missing_message_id")};
  const std::optional<MailScanContextV0> context = mail_account_identity::build_scan_context_from_account(account);
  if (!context) return {UNKNOWN_STATUS, QStringLiteral("invalid_account_context")};
  if (auto* refresh = get_active_refresh_context()) {
    // A hit returns here, before the "source_status" counter is raised, so that counter leaves out
    // answers taken from this lookup.
    if (const auto cached = refresh->get_source_status(provider_word_of_check(*context, options), id)) {
      refresh->bump(QStringLiteral("source_status_cache_hit"));
      return *cached;
    }
  }
  SourceCheckOptions single = options;
  // Without the seen keys the batch cannot answer from the scan, so a single check reports what
  // the cache or the provider says.
  single.seen_message_source_keys.clear();
  const auto results = check_message_sources_status_batch_readonly_for_account_v0(account, {id}, single);
  bump(QStringLiteral("source_status"));
  return results.value(id, {UNKNOWN_STATUS, QStringLiteral("batch_empty")});
}

}  // namespace mail_scan_readonly_adapter
