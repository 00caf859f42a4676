// The refresh execution context: one per thread and per refresh, generations, memoised answers,
// counts logged at the end of the scope.

#include "output_capture.h"
#include "foundation/zorva_refresh_execution_context.h"

#include <QTest>
#include <QThread>

#include <stdexcept>

using namespace zorva_refresh_execution_context;

namespace {

// Restricts the comparison to count events, so other refresh messages do not matter.
QStringList count_lines(const QByteArray& output) {
  return test_support::lines_starting_with(output, "[REFRESH] action=count");
}

// The client cache is a template over the client's type, so a small local type serves. It also
// gives the cache something other than int to confuse with int.
struct GmailClient {
  int id = 0;
};

}  // namespace

class TestRefreshExecutionContext : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test calls init() before each test function. This restores the variable after the test that
  // removes it, whatever the order in which tests are run.
  void init() { qputenv("ZORVA_DIAGNOSTIC", "1"); }

  void outside_a_scope_there_is_no_context() { QCOMPARE(get_active_refresh_context(), nullptr); }

  // The generation counter is shared by the whole process, while contexts belong to one thread. If
  // the first scope takes 5, the worker's takes 6 and the direct call 7. Only differences are
  // compared, because other tests may already have taken numbers.
  void generations_follow_each_other_across_threads() {
    qint64 first = 0;
    qint64 second = 0;
    {
      auto scope = refresh_execution_context(QStringLiteral("imap"));
      first = scope.context().refresh_generation();
    }
    QThread* thread = QThread::create([&] {
      auto scope = refresh_execution_context(QStringLiteral("gmail"));
      second = scope.context().refresh_generation();
    });
    thread->start();
    // Also makes the worker's write to second visible before it is read below.
    QVERIFY(thread->wait());
    delete thread;
    QCOMPARE(second, first + 1);
    QCOMPARE(next_refresh_generation(), second + 1);
  }

  void contexts_are_private_to_their_thread() {
    auto scope = refresh_execution_context(QStringLiteral("imap"));
    RefreshExecutionContext* gui_context = get_active_refresh_context();
    QCOMPARE(gui_context, &scope.context());
    // Starts out non-null, so the null check at the end proves that the worker thread really
    // looked and found no context.
    RefreshExecutionContext* seen_before = gui_context;
    RefreshExecutionContext* seen_inside = nullptr;
    QString inside_provider;
    QThread* thread = QThread::create([&] {
      seen_before = get_active_refresh_context();
      auto worker_scope = refresh_execution_context(QStringLiteral("Microsoft"));
      worker_scope.context().set_imap_secret(QStringLiteral("mot-du-worker"));
      seen_inside = get_active_refresh_context();
      // Copied while the worker's scope is open. Afterwards seen_inside points to a context that
      // no longer exists, and only its address may be compared.
      inside_provider = seen_inside->provider();
    });
    thread->start();
    QVERIFY(thread->wait());
    delete thread;
    QCOMPARE(seen_before, nullptr);
    // Both contexts were alive at the same moment, so different addresses do mean different
    // objects.
    QVERIFY(seen_inside != nullptr && seen_inside != gui_context);
    QCOMPARE(inside_provider, QStringLiteral("microsoft"));
    QCOMPARE(get_active_refresh_context(), gui_context);
    // The secret set on the worker thread has not reached this context, which still reports that
    // no lookup was made.
    QCOMPARE(gui_context->get_imap_secret(), (std::pair<bool, std::optional<QString>>{false, std::nullopt}));
  }

  void a_scope_left_by_an_exception_restores_the_previous_one_and_logs_its_counts() {
    auto outer = refresh_execution_context(QStringLiteral(" IMAP "));
    // Started after the outer scope is opened and finished before it closes, so only the inner
    // scope's lines are caught.
    test_support::OutputCapture capture;
    qint64 inner_generation = 0;
    try {
      auto inner = refresh_execution_context(QStringLiteral("gmail"));
      inner_generation = inner.context().refresh_generation();
      QCOMPARE(get_active_refresh_context(), &inner.context());
      inner.context().bump(QStringLiteral("source_status"));
      // Names are trimmed and lowercased, so this counts as "fetch". The two "source_status" calls
      // add up to 2, and the empty name is counted as "unknown".
      inner.context().bump(QStringLiteral(" Fetch "));
      inner.context().bump(QStringLiteral("source_status"));
      inner.context().bump(QString());
      // Unwinding destroys the inner scope before the handler is entered, so its counts are logged
      // and the outer context is active again by then.
      throw std::runtime_error("échec de l'analyse");
    } catch (const std::runtime_error&) {
    }
    const QStringList lines = count_lines(capture.finish());
    QCOMPARE(get_active_refresh_context(), &outer.context());
    QCOMPARE(outer.context().provider(), QStringLiteral("imap"));
    const QString generation = QString::number(inner_generation);
    // The generation line comes before and after the counts. Between them the order is by name,
    // not by first use: fetch precedes source_status although it was bumped later.
    QCOMPARE(lines, (QStringList{
                        "[REFRESH] action=count count=" + generation + " operation=refresh_generation provider=gmail",
                        "[REFRESH] action=count count=1 operation=fetch provider=gmail",
                        "[REFRESH] action=count count=2 operation=source_status provider=gmail",
                        "[REFRESH] action=count count=1 operation=unknown provider=gmail",
                        "[REFRESH] action=count count=" + generation + " operation=refresh_generation provider=gmail",
                    }));
  }

  void bump_counts_and_logs_when_asked() {
    // Built directly and not through a scope, with the generation chosen by the caller. An empty
    // provider becomes "unknown".
    RefreshExecutionContext context(QString(), 7);
    QCOMPARE(context.provider(), QStringLiteral("unknown"));
    test_support::OutputCapture capture;
    QCOMPARE(context.bump(QStringLiteral("reconcile")), 1);
    // Only this call asks for a log line, which shows the running total of 2. The first bump stays
    // silent, and the two spellings share one counter.
    QCOMPARE(context.bump(QStringLiteral("RECONCILE"), true), 2);
    QCOMPARE(count_lines(capture.finish()),
             QStringList{QStringLiteral("[REFRESH] action=count count=2 operation=reconcile provider=unknown")});
    QCOMPARE(context.counts().at(QStringLiteral("reconcile")), 2);
  }

  void counts_are_diagnostic_events() {
    // Without the variable the scope below writes no count line, neither on opening nor on
    // closing. Its braces make it end inside the capture.
    qunsetenv("ZORVA_DIAGNOSTIC");
    test_support::OutputCapture capture;
    { auto scope = refresh_execution_context(QStringLiteral("imap")); }
    QVERIFY(count_lines(capture.finish()).isEmpty());
  }

  // The first member of the pair says whether a lookup was recorded, the second what it found.
  // {true, nullopt} therefore means "looked up, nothing there" and spares a second lookup, which
  // an optional alone could not express.
  void a_lookup_that_found_nothing_is_remembered() {
    RefreshExecutionContext context(QStringLiteral("imap"), 1);
    QCOMPARE(context.get_imap_secret(), (std::pair<bool, std::optional<QString>>{false, std::nullopt}));
    context.set_imap_secret(std::nullopt);
    QCOMPARE(context.get_imap_secret(), (std::pair<bool, std::optional<QString>>{true, std::nullopt}));
    context.set_imap_secret(QStringLiteral("secret-imap"));
    QCOMPARE(context.get_imap_secret().second, std::optional(QStringLiteral("secret-imap")));
  }

  // Only the first call gets true, so the caller that receives it is the one to do the work.
  void reconciliation_runs_once() {
    RefreshExecutionContext context(QStringLiteral("imap"), 1);
    QVERIFY(context.mark_reconcile_done());
    QVERIFY(!context.mark_reconcile_done());
    QVERIFY(!context.mark_reconcile_done());
  }

  void source_statuses_are_keyed_by_provider_and_message() {
    RefreshExecutionContext context(QStringLiteral("imap"), 1);
    // The provider is trimmed and lowercased, the message id trimmed, and a bar joins them.
    QCOMPARE(RefreshExecutionContext::source_cache_key(QStringLiteral(" IMAP "), QStringLiteral(" <id@x> ")),
             QStringLiteral("imap|<id@x>"));
    QVERIFY(!context.get_source_status(QStringLiteral("imap"), QStringLiteral("42")));
    // Stored as "Imap" and "42 ", which make the key "imap|42"; the lookup below with clean values
    // finds it. Under gmail the same message id makes another key and misses.
    context.set_source_status(QStringLiteral("Imap"), QStringLiteral("42 "), {QStringLiteral("EXISTS"), QStringLiteral("imap_exists")});
    const std::optional<SourceCheckResult> remembered = context.get_source_status(QStringLiteral("imap"), QStringLiteral("42"));
    QVERIFY(remembered);
    QCOMPARE(remembered->status, QStringLiteral("EXISTS"));
    QCOMPARE(remembered->reason, QStringLiteral("imap_exists"));
    QVERIFY(!context.get_source_status(QStringLiteral("gmail"), QStringLiteral("42")));
  }

  void microsoft_token_and_gmail_readiness() {
    RefreshExecutionContext context(QStringLiteral("microsoft"), 1);
    QVERIFY(!context.get_microsoft_token().loaded);
    context.set_microsoft_token(QStringLiteral("boite@example.fr"), QString());
    const MicrosoftToken token = context.get_microsoft_token();
    QVERIFY(token.loaded);
    QCOMPARE(token.mailbox, QStringLiteral("boite@example.fr"));
    // loaded stays true with an empty token: it says that an answer was recorded, not that the
    // token can be used.
    QCOMPARE(token.access_token, QString());
    QVERIFY(!context.gmail_token_is_ready());
    context.mark_gmail_token_ready();
    QVERIFY(context.gmail_token_is_ready());
  }

  void gmail_clients_are_remembered_by_trimmed_account_id() {
    RefreshExecutionContext context(QStringLiteral("gmail"), 1);
    const auto client = std::make_shared<GmailClient>(GmailClient{3});
    // A blank id trims to nothing; the lookup with an empty id further down shows that no client
    // was kept under it.
    context.set_cached_gmail_service(QStringLiteral("  "), client);
    // Storing a null client leaves the account without one, and a later real client can still be
    // stored.
    context.set_cached_gmail_service(QStringLiteral("gmail:a@b.fr"), std::shared_ptr<GmailClient>());
    QCOMPARE(context.get_cached_gmail_service<GmailClient>(QStringLiteral("gmail:a@b.fr")), nullptr);
    context.set_cached_gmail_service(QStringLiteral(" gmail:a@b.fr "), client);
    // Compares shared pointers, so the same instance has to come back, not an equal copy.
    QCOMPARE(context.get_cached_gmail_service<GmailClient>(QStringLiteral("gmail:a@b.fr")), client);
    QCOMPARE(context.get_cached_gmail_service<GmailClient>(QString()), nullptr);
    // Asking with another type gives null instead of the stored pointer read as the wrong type.
    QCOMPARE(context.get_cached_gmail_service<int>(QStringLiteral("gmail:a@b.fr")), nullptr);
  }
};

// No test here needs a display, so a QCoreApplication suffices.
QTEST_GUILESS_MAIN(TestRefreshExecutionContext)
#include "test_refresh_execution_context.moc"
