// The per-account Gmail reads: the listing with its detail fetch on at most four threads, the
// existence probe and the attachment download.
#include "mail/connectors/gmail/gmail_engine.h"
#include "mail/connectors/gmail/mail_gmail_account_service.h"

#include <QThread>

#include <atomic>
#include <exception>
#include <vector>

namespace mail_gmail_account_service {

using mail_message_summary::ListingPage;
using mail_message_summary::MessageSummary;

namespace {

// The one-by-one path and the fetch threads both read through here, so a detail has the same
// format and fields whichever path ran.
boost::json::object gmail_scan_get_message(GmailRestClient& client, const QString& id) {
  return client.get_user_resource({QStringLiteral("messages"), id},
                                  {{QStringLiteral("format"), QString::fromLatin1(GMAIL_SCAN_MESSAGE_FORMAT)},
                                   {QStringLiteral("fields"), QString::fromLatin1(GMAIL_SCAN_MESSAGE_FIELDS)}});
}

// One fetch thread's client, built once from its own copy of the read-only credentials.
std::unique_ptr<GmailRestClient> gmail_scan_worker_init(const GoogleCredentials& clone, const GoogleEndpoints& endpoints) {
  return std::make_unique<GmailRestClient>(clone, endpoints);
}

boost::json::object gmail_scan_worker_get(GmailRestClient* client, const QString& id) {
  if (client == nullptr) throw std::runtime_error("gmail_scan_worker_service_missing");
  return gmail_scan_get_message(*client, id);
}

// The details of every id, in the order of the ids; the first failure in that order is raised
// once every thread has ended.
QList<boost::json::object> fetch_gmail_scan_message_payloads(GmailRestClient& account_client, const QStringList& ids,
                                                       const std::optional<GoogleCredentials>& clone,
                                                       const GoogleEndpoints& endpoints) {
  QList<boost::json::object> payloads;
  if (ids.isEmpty()) return payloads;
  // The number of threads never exceeds the number of ids: with a limit of four, 3 ids give 3
  // threads and 10 ids give 4. A single id starts no thread at all.
  const int threads = std::max(1, std::min<int>(GMAIL_SCAN_MAX_WORKERS, ids.size()));
  // Without cloned credentials the threads would have nothing to build a client from, so the
  // caller's own client reads the ids one by one. On this path the first exception leaves at once.
  if (threads == 1 || !clone) {
    for (const QString& id : ids) payloads << gmail_scan_get_message(account_client, id);
    return payloads;
  }
  // Both vectors get their full size before a thread starts and are never resized. Each index is
  // handed out once by the counter, so a slot has a single writer and needs no lock.
  std::vector<boost::json::object> results(ids.size());
  std::vector<std::exception_ptr> failures(ids.size());
  std::atomic<qsizetype> next{0};
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<QThread>> pool;
  for (int index = 0; index < threads; ++index) {
    // The lambda refers to the locals of this function, which therefore must outlive the threads.
    // Only the credentials are copied, one copy per thread.
    pool.emplace_back(QThread::create([&, copy = *clone] {
      std::unique_ptr<GmailRestClient> client = gmail_scan_worker_init(copy, endpoints);
      while (!stop) {
        // Taking and advancing the index is one atomic step, so two threads can't fetch the same
        // id. The counter may run past the last id; the test below then ends the loop.
        const qsizetype at = next++;
        if (at >= ids.size()) break;
        try {
          results[at] = gmail_scan_worker_get(client.get(), ids[at]);
        } catch (...) {
          failures[at] = std::current_exception();
          stop = true;  // queued fetches are cancelled, running ones end
        }
      }
    }));
    pool.back()->setObjectName(QStringLiteral("%1-%2").arg(QString::fromLatin1(GMAIL_SCAN_THREAD_PREFIX)).arg(index));
    pool.back()->start();
  }
  // Nothing may be read, returned or thrown before this wait: the threads still write to the
  // vectors, and destroying a running QThread is fatal.
  for (const auto& thread : pool) thread->wait();
  // The position of the id decides, not the time of the failure: with failures at 5 and then at 2,
  // the one at 2 is raised. Slots left unfetched after a stop are never returned, because a stop
  // implies a recorded failure.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  for (auto& result : results) payloads << std::move(result);
  return payloads;
}

}  // namespace

// An empty result isn't an error for the listing, it only makes the detail fetch sequential. That
// is why a blank id, a missing token and a failed load or refresh all end the same way.
std::optional<GoogleCredentials> credentials_snapshot_for_scan_workers(const QString& account_id,
                                                                       const GoogleEndpoints& endpoints) {
  try {
    const QString id = account_id.trimmed();
    if (id.isEmpty() || !gmail_token_exists(id)) return std::nullopt;
    return refresh_credentials_if_needed(load_gmail_credentials(id), endpoints);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Works on a copy, so the snapshot keeps its refresh token while the threads get credentials
// without one.
std::optional<GoogleCredentials> clone_scan_worker_credentials(const std::optional<GoogleCredentials>& snapshot) {
  if (!snapshot || snapshot->token.isEmpty()) return std::nullopt;
  GoogleCredentials clone = *snapshot;
  clone.refresh_token.clear();
  if (clone.token_uri.isEmpty()) clone.token_uri = GoogleEndpoints{}.token;
  if (clone.scopes.isEmpty()) clone.scopes = GMAIL_READONLY_SCOPES;
  return clone;
}

ListingPage get_last_emails_for_account(const QString& account_id, int max_results,
                                        const std::optional<QString>& page_token, const GoogleEndpoints& endpoints) {
  const std::shared_ptr<GmailRestClient> client = get_gmail_service_for_account(account_id, endpoints);
  gmail_rest_client::QueryItems query{{QStringLiteral("q"), QString::fromLatin1(gmail_test::GMAIL_LISTING_QUERY)},
                                      {QStringLiteral("maxResults"), QString::number(max_results)}};
  if (page_token) query.append({QStringLiteral("pageToken"), *page_token});
  const auto [ids, next] = gmail_test::listed_ids(client->get_user_resource({QStringLiteral("messages")}, query));
  ListingPage page{.messages = {}, .next_page_token = next};
  // Returning here spares an empty page the credential load and refresh below; the next page token
  // is kept even so.
  if (ids.isEmpty()) return page;
  const std::optional<GoogleCredentials> clone =
      clone_scan_worker_credentials(credentials_snapshot_for_scan_workers(account_id, endpoints));
  // Messages keep the order of the listed ids. One failed detail fails the whole page, since the
  // exception isn't caught here.
  for (const boost::json::object& message : fetch_gmail_scan_message_payloads(*client, ids, clone, endpoints)) {
    page.messages << gmail_test::summary_from_message(message, false);
  }
  return page;
}

bool probe_gmail_message_exists_for_account(const QString& account_id, const QString& message_id,
                                            const GoogleEndpoints& endpoints) {
  // A blank id is answered without a request. Exceptions from the request reach the caller, so
  // false is not used to report them.
  const QString id = message_id.trimmed();
  if (id.isEmpty()) return false;
  const boost::json::object answer = get_gmail_service_for_account(account_id, endpoints)
                                         ->get_user_resource({QStringLiteral("messages"), id},
                                                             {{QStringLiteral("format"), QString::fromLatin1(GMAIL_PENDING_PROBE_FORMAT)},
                                                              {QStringLiteral("fields"), QString::fromLatin1(GMAIL_PENDING_PROBE_FIELDS)}});
  const auto* found = answer.if_contains("id");
  return found && found->is_string() && !QString::fromUtf8(found->get_string().c_str()).trimmed().isEmpty();
}

QByteArray download_attachment_for_account(const QString& account_id, const QString& message_id,
                                           const QString& attachment_id, const GoogleEndpoints& endpoints) {
  const boost::json::object answer =
      get_gmail_service_for_account(account_id, endpoints)
          ->get_user_resource({QStringLiteral("messages"), message_id, QStringLiteral("attachments"), attachment_id});
  const auto* data = answer.if_contains("data");
  // An answer without a data string gives empty bytes, which the caller can't tell from an empty
  // attachment.
  if (data == nullptr || !data->is_string()) return {};
  return gmail_rest_client::decode_base64url(QString::fromUtf8(data->get_string().c_str()));
}

}  // namespace mail_gmail_account_service
