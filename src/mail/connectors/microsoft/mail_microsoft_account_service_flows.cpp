// The Microsoft sign-in flows: adding an account and reconnecting a registered one.
#include "mail/connectors/microsoft/mail_microsoft_account_service.h"

#include "mail/accounts/mail_account_identity.h"
#include "mail/accounts/mail_accounts_registry.h"

#include <QScopeGuard>
#include <QThread>

#include <boost/json/value.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace mail_microsoft_account_service {

namespace {

// Runs the browser sign-in and turns its outcome into one result. run_flow listens for the
// loopback callback on a second thread while the browser opens, exchanges the returned code for
// tokens, derives the account id from the signed-in address and, if asked, saves the tokens. A
// reconnect uses the same flow without saving, then checks the identity, tests mailbox access,
// stores the tokens and updates the registry, in that order. Failures come back as codes with a
// French text. The pause below gives the listener time to start, or to fail, before the browser is
// opened.
constexpr int BROWSER_PAUSE_MS = 250;

// The result's fields are const, so it has to be built complete in one step. The email and account
// id are passed once they are known, so that a caller can name the account concerned; an empty
// message is replaced by the code's own text.
MicrosoftOAuthFlowResult flow_failure(const QString& code, const QString& email = {}, const QString& account_id = {},
                                      const QString& message = {}) {
  return {false, email, account_id, code, message.isEmpty() ? error_message_for_code(code) : message};
}

QString text_member(const boost::json::object& object, const char* key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return {};
  return QString::fromUtf8(value->get_string().data(), static_cast<qsizetype>(value->get_string().size()));
}

// The code of a callback that carries an error.
QString callback_error_code(const QString& error) {
  const QString word = error.trimmed().toLower();
  // These words mean the sign-in was declined or left unfinished, so they are reported as a cancel
  // and not as a fault. Any word not listed here, an empty one included, ends as
  // "authentication_failed".
  if (word == QLatin1String("access_denied") || word == QLatin1String("login_required") ||
      word == QLatin1String("user_cancel"))
    return QStringLiteral("cancelled");
  if (word == QLatin1String("interaction_required")) return QStringLiteral("interaction_required");
  return QStringLiteral("authentication_failed");
}

// The code of a failed callback wait: its own time-out and a cancel are "cancelled".
QString wait_error_code(const std::exception_ptr& error) {
  // Rethrowing is the way to reach the type behind an exception_ptr. The two specific handlers
  // come first so that a time-out or a cancel gives "cancelled" whatever its text says.
  try {
    std::rethrow_exception(error);
  } catch (const microsoft_oauth::OAuthTimeoutError&) {
    return QStringLiteral("cancelled");
  } catch (const microsoft_oauth::OAuthCancelledError&) {
    return QStringLiteral("cancelled");
  } catch (const std::exception& other) {
    return classify_oauth_error(other);
  } catch (...) {
    return QStringLiteral("unknown_error");
  }
}

// The reconnect id does not steer the sign-in itself; it only lifts the duplicate check for that
// one account.
MicrosoftOAuthFlowResult run_flow(const QString& reconnect_account_id, bool persist_tokens,
                                  const OAuthFlowOptions& options) {
  const MicrosoftServiceEnvironment& environment = options.environment;
  // Calling an empty std::function throws, hence the test first. The listener thread and this one
  // both call it, possibly at the same time, so the function a caller supplies has to tolerate
  // that.
  const auto caller_cancelled = [&options] { return options.cancelled && options.cancelled(); };

  AuthorizationRequest request;
  try {
    request = begin_oauth_authorization_url(environment.endpoints);
  } catch (const std::exception& error) {
    const QString code = classify_oauth_error(error);
    print_console_line(QStringLiteral("OAuth préparation échec code=") + code);
    return flow_failure(code);
  }

  // The callback wait runs beside the flow; it ends by itself, or within a tenth of a second
  // once the flow or its caller gives up, so the port is free again when the flow returns.
  std::atomic_bool stop_wait = false;
  // Carries either the callback's result or its exception to this thread. An exception that
  // escaped the thread function would end the whole program.
  std::promise<microsoft_oauth::AuthResult> slot;
  std::future<microsoft_oauth::AuthResult> callback = slot.get_future();
  // The thread uses request, slot and stop_wait by reference, so it must have finished before this
  // function's locals are destroyed; the guard below sees to that.
  std::thread waiter([&] {
    try {
      slot.set_value(microsoft_oauth::run_loopback_server(
          {.redirect_uri = environment.endpoints.redirect_uri,
           .timeout_sec = options.callback_timeout_sec,
           .minimum_wait_ms = options.callback_minimum_wait_ms,
           .expected_state = request.state,
           .cancelled = [&] { return stop_wait.load() || caller_cancelled(); }}));
    } catch (...) {
      slot.set_exception(std::current_exception());
    }
  });
  // Runs on each exit from here on, and, being declared after the objects the thread uses, before
  // they are destroyed. The flag has to be set before the join, otherwise an early return would
  // wait for the listener's full time. Destroying a thread that is still joinable would terminate
  // the program.
  const auto end_wait = qScopeGuard([&] {
    stop_wait = true;
    waiter.join();
  });

  QThread::msleep(BROWSER_PAUSE_MS);
  // A wait that already ended (its port taken) opens no browser.
  const bool waiting = callback.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  // If the listener has already ended, opening counts as done, which skips the browser errors
  // below and lets callback.get() report the real cause. With the port taken, waiting is false,
  // opened is true, and the listener's exception is classified by wait_error_code.
  BrowserOpening opening{.opened = !waiting};
  try {
    if (waiting) opening = options.open_browser ? options.open_browser(request.url, caller_cancelled) : BrowserOpening{};
  } catch (const std::exception& error) {
    opening = {false, QString::fromUtf8(error.what())};
  }
  if (!opening.opened) {
    // Tested first because an opener reports a cancel as "not opened, no error", which the next
    // test would take for a missing browser.
    if (caller_cancelled()) return flow_failure(QStringLiteral("cancelled"));
    if (opening.error.isEmpty() || opening.error.contains(QLatin1String("browser"), Qt::CaseInsensitive))
      return flow_failure(QStringLiteral("browser_unavailable"));
    // Only the text of the opener's error is left, so it is wrapped in a new exception and
    // classified by its words alone.
    return flow_failure(classify_oauth_error(std::runtime_error(opening.error.toStdString())));
  }
  if (waiting) print_console_line(QStringLiteral("OAuth Microsoft — navigateur ouvert"));

  // An upper limit on top of the listener's own time-out. If it passes, the flow gives up as
  // "cancelled", and the guard then stops the listener.
  if (callback.wait_for(std::chrono::seconds(CALLBACK_WAIT_SEC)) != std::future_status::ready)
    return flow_failure(QStringLiteral("cancelled"));
  microsoft_oauth::AuthResult result;
  try {
    // Rethrows here whatever the listener thread stored, so its failures are handled on this
    // thread.
    result = callback.get();
  } catch (...) {
    return flow_failure(wait_error_code(std::current_exception()));
  }
  if (result.error) return flow_failure(callback_error_code(*result.error));
  if (!result.state.isEmpty() && result.state != request.state) return flow_failure(QStringLiteral("invalid_oauth_response"));
  if (result.code.isEmpty()) return flow_failure(QStringLiteral("invalid_oauth_response"));

  boost::json::object tokens;
  try {
    // The verifier must come from the same request as the URL the browser opened, since the
    // endpoint checks it against that URL's challenge. The full sign-in scopes are passed, as the
    // ID token is needed next.
    tokens = microsoft_oauth::exchange_code_for_tokens(
        get_microsoft_client_id(), result.code, request.code_verifier,
        token_request_options(environment, READONLY_OAUTH_SCOPES(environment.endpoints.outlook_resource)));
  } catch (const std::exception& error) {
    return flow_failure(classify_oauth_error(error));
  }

  const QString address = extract_email_from_id_token(text_member(tokens, "id_token"));
  if (address.isEmpty() || !address.contains(u'@')) return flow_failure(QStringLiteral("identity_missing"));
  const QString email = mail_account_identity::normalize_email(address);
  // The id is built from the address Microsoft returned, not from anything typed by the user. The
  // duplicate check and the reconnect's identity check both rest on this.
  const QString account_id = mail_account_identity::build_account_id(QStringLiteral("microsoft"), email);
  if (account_id.isEmpty()) return flow_failure(QStringLiteral("invalid_configuration"));
  // With an empty reconnect id, a registered account is refused as "duplicate". The same account
  // passes when its own id was given for reconnecting.
  if (mail_accounts_registry::account_exists(account_id) && reconnect_account_id.trimmed() != account_id)
    return flow_failure(QStringLiteral("duplicate"), email, account_id);
  // The last look at the caller's cancel before anything is written.
  if (caller_cancelled()) return flow_failure(QStringLiteral("cancelled"), email, account_id);

  if (persist_tokens) {
    bool saved = false;
    try {
      save_account_tokens(account_id, tokens, environment.store);
      // A save counts only if the stored tokens can be read back and are usable, so a write that
      // merely raised no error is not enough.
      saved = has_valid_token(account_id, environment.store);
    } catch (const std::exception&) {
    }
    if (!saved) {
      delete_account_tokens(account_id);
      return flow_failure(QStringLiteral("token_save_failed"), email, account_id);
    }
  }
  print_console_line(QStringLiteral("OAuth Microsoft identité certifiée account_id=") + account_id);
  return {true, email, account_id, {}, {}, tokens};
}

}  // namespace

MicrosoftOAuthFlowResult run_microsoft_oauth_flow_v0(const QString& reconnect_account_id, bool persist_tokens,
                                                     const OAuthFlowOptions& options) {
  // Catches what run_flow leaves outside its own handlers, such as a thread that cannot be started
  // or a registry lookup that throws.
  try {
    return run_flow(reconnect_account_id, persist_tokens, options);
  } catch (const std::exception& error) {
    return flow_failure(classify_oauth_error(error));
  }
}

MicrosoftOAuthFlowResult run_microsoft_oauth_reconnect_v0(const QString& reconnect_account_id,
                                                          const OAuthFlowOptions& options) {
  const QString id = reconnect_account_id.trimmed();
  try {
    const std::optional<mail_accounts_registry::MailAccount> account = mail_accounts_registry::get_account_by_id(id);
    // A blank id, an unknown one and an account of another provider all get the same code, before
    // any browser is opened.
    if (id.isEmpty() || !account || account->provider.trimmed().toLower() != QLatin1String("microsoft"))
      return flow_failure(QStringLiteral("account_not_found"));
    const QString entry_email = account->email.trimmed().toLower();

    // Nothing is saved at this stage, so the account's present token file stays untouched until
    // the new sign-in has passed the checks below.
    const MicrosoftOAuthFlowResult flow = run_microsoft_oauth_flow_v0(id, false, options);
    if (!flow.success || !flow.tokens) return flow;
    // The user may pick another account in the browser. Both id and address must match the
    // registered entry, letter case aside; otherwise one account would receive another's tokens.
    if (flow.account_id.trimmed().toLower() != id.toLower() || flow.email.trimmed().toLower() != entry_email)
      return flow_failure(QStringLiteral("identity_mismatch"), flow.email, flow.account_id);

    // Tries the new tokens from memory against the mailbox, so tokens that give no IMAP access do
    // not replace the stored ones.
    const MicrosoftConnectionTestResult test =
        test_connection_readonly_with_tokens(*flow.tokens, entry_email, options.environment);
    if (!test.success) {
      const QString code = test.error_code.isEmpty() ? QStringLiteral("connection_failed") : test.error_code;
      // Hands on the test's own text; flow_failure looks one up by code only if that text is
      // empty.
      return flow_failure(code, entry_email, id, test.error_message);
    }

    bool saved = false;
    try {
      save_account_tokens(id, *flow.tokens, options.environment.store);
      saved = has_valid_token(id, options.environment.store);
    } catch (const std::exception&) {
    }
    if (!saved) return flow_failure(QStringLiteral("token_save_failed"), entry_email, id);

    // The registry comes last, once identity, mailbox access and the stored tokens have each been
    // confirmed.
    if (!mail_accounts_registry::apply_reconnect_success_v0(id)) {
      delete_account_tokens(id);
      return flow_failure(QStringLiteral("unknown_error"), entry_email, id);
    }
    print_console_line(QStringLiteral("reconnexion Microsoft réussie account_id=") + id);
    return {true, entry_email, id};
  } catch (const std::exception& error) {
    return flow_failure(classify_oauth_error(error));
  }
}

}  // namespace mail_microsoft_account_service
