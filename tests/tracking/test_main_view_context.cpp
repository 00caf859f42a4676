// Sender cards of the main view: which are shown, their filed and ignored context pieces, and
// the history without the pieces shown on active cards; over state files in the data folder.

#include "tracking/account_scopes.h"
#include "tracking/attachment_identity.h"
#include "tracking/history_model.h"
#include "tracking/main_view_context.h"
#include "tracking_fixture.h"
#include "foundation/zorva_json_text.h"
#include "foundation/zorva_storage_runtime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <boost/json/parse.hpp>

using attachment_records::Attachment;
using attachment_records::Sender;
using piece_status::PieceStatus;

namespace {

// The bar form of the scope, as stored in the entries below. The pieces also carry the colon form,
// and the history is asked for with that one.
const QString firm_scope = QStringLiteral("gmail|me@firm.fr");

// Each argument is the JSON text of an items object, wrapped here with its version. The reset
// comes first, so a second call within one test replaces the earlier states instead of adding to
// them, and the scope is set again after it.
void write_states(const QString& filed_items, const QString& ignored_items) {
  tracking_fixture::reset_state();
  account_scopes::set_active_account_scope_v0(firm_scope);
  const auto items_document = [](const QString& items) {
    return boost::json::object{{"version", 1}, {"items", boost::json::parse(items.toStdString())}};
  };
  tracking_fixture::write_document(tracking_fixture::FILED_FILE, items_document(filed_items));
  tracking_fixture::write_document(tracking_fixture::IGNORED_FILE, items_document(ignored_items));
}

// The card's own piece, as the scan gave it.
Attachment card_piece(PieceStatus status) {
  // The ids m1 and a1, the name, the date and the size are what the entries in the tables below
  // are matched against; changing one here breaks the rows that repeat it.
  Attachment piece;
  piece.filename = QStringLiteral("Contrat");
  piece.extension = QStringLiteral("pdf");
  piece.status = status;
  piece.size_kb = 120;
  piece.received_at = QDateTime(QDate(2024, 5, 16), QTime(9, 0));
  piece.mailbox = QStringLiteral("me@firm.fr");
  piece.provider = QStringLiteral("gmail");
  piece.account_scope = QStringLiteral("gmail:me@firm.fr");
  piece.legacy_scope = firm_scope;
  piece.message_id = QStringLiteral("m1");
  piece.attachment_id = QStringLiteral("a1");
  return piece;
}

// A card with one piece, so the status passed in alone decides whether the card is active.
Sender card(PieceStatus status) {
  return Sender{QStringLiteral("Alice"), QStringLiteral("alice@client.fr"), {card_piece(status)}};
}

// name.ext:status:mailbox:note:date
QString row_text(const Attachment& row) {
  // An empty note or mailbox leaves two colons side by side. An invalid date is written as "none",
  // since its text would otherwise be empty and easy to miss.
  return QStringList{row.full_name(), piece_status::piece_status_text(row.status), row.mailbox, row.pending_note,
                     row.received_at.isValid() ? row.received_at.toString(Qt::ISODate) : QStringLiteral("none")}
      .join(QLatin1Char(':'));
}

// The card's own piece as row_text prints it: the mailbox, then nothing between the two colons for
// the note, then the date.
const QString own_row = QStringLiteral("Contrat.pdf:À ranger:me@firm.fr::2024-05-16T09:00:00");

}  // namespace

class TestMainViewContext : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Every row starts with the firm's scope and two empty state files; tests that need entries
  // write them over these.
  void init() {
    account_scopes::set_active_account_scope_v0(firm_scope);
    write_states(QStringLiteral("{}"), QStringLiteral("{}"));
  }

  // The status travels as an int and is cast back in shown_cards, so the enum needs no metatype
  // declaration. An empty active_scope means that no scope is active.
  void shown_cards_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("active_scope");
    QTest::addColumn<QStringList>("recently_resolved");
    QTest::addColumn<bool>("shown");
    // The key of a resolved sender is the active scope, a bar, and the bare address in lower case.
    const QString key = QStringLiteral("gmail|me@firm.fr|alice@client.fr");
    QTest::newRow("to file") << int(PieceStatus::A_RANGER) << firm_scope << QStringList{} << true;
    QTest::newRow("in error") << int(PieceStatus::ERREUR) << firm_scope << QStringList{} << true;
    QTest::newRow("only filed: hidden") << int(PieceStatus::DEJA_RANGEE) << firm_scope << QStringList{} << false;
    QTest::newRow("only ignored: hidden") << int(PieceStatus::IGNOREE) << firm_scope << QStringList{} << false;
    // A card whose only piece is ignored stays visible while its sender is among the recently
    // resolved ones.
    QTest::newRow("recently resolved under the scope") << int(PieceStatus::IGNOREE) << firm_scope << QStringList{key} << true;
    // With a scope active, the address alone does not match, so a sender resolved in one account
    // does not keep a card visible in another.
    QTest::newRow("resolved key without the scope") << int(PieceStatus::IGNOREE) << firm_scope
                                                    << QStringList{QStringLiteral("alice@client.fr")} << false;
    // With no active scope the key has no prefix and is just the address.
    QTest::newRow("no scope: the address alone") << int(PieceStatus::DEJA_RANGEE) << QString()
                                                 << QStringList{QStringLiteral("alice@client.fr")} << true;
  }

  void shown_cards() {
    QFETCH(int, status);
    QFETCH(QString, active_scope);
    QFETCH(QStringList, recently_resolved);
    QFETCH(bool, shown);
    // Replaces the scope set by init, turning the table's empty text into nullopt, which is how
    // the absence of a scope is passed.
    account_scopes::set_active_account_scope_v0(active_scope.isEmpty() ? std::nullopt : std::optional(active_scope));
    Sender sender = card(static_cast<PieceStatus>(status));
    sender.email = QStringLiteral("Alice <ALICE@client.fr>");
    const QSet<QString> keys(recently_resolved.begin(), recently_resolved.end());
    QCOMPARE(main_view_context::should_show_sender_card_in_main_view_v0(sender, keys), shown);
    // Bob has a piece to file and is shown whatever the keys are, so the filter must return 2
    // cards when Alice is shown and 1 when she is not.
    const Sender other{QStringLiteral("Bob"), QStringLiteral("bob@client.fr"), {card_piece(PieceStatus::A_RANGER)}};
    QCOMPARE(main_view_context::filter_senders_for_main_view_v0({sender, other}, keys).size(), shown ? 2u : 1u);
  }

  // Each row gives the filed and the ignored entries and the rows expected on Alice's card, in
  // display order. Rows that expect own_row alone are those where the entry must not be added.
  void context_pieces_data() {
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("ranged");
    QTest::addColumn<QString>("ignored");
    QTest::addColumn<QStringList>("rows");
    // Computed from the card's own piece, so the fingerprint row holds whatever the format of a
    // fingerprint is.
    const QString fingerprint = attachment_identity::build_attachment_fingerprint_v0(
        attachment_records::fields_of(card_piece(PieceStatus::A_RANGER)));
    QTest::newRow("same ids: not added")
        << true
        << R"({"k1": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "original_filename": "Contrat.pdf",
                      "source": {"message_id": "m1", "attachment_id": "a1", "filename": "Contrat", "file_ext": "pdf"}}})"
        << "{}" << QStringList{own_row};
    // The name differs and there is no source, so the fingerprint is the only thing that can tell
    // this entry is the piece already on the card.
    QTest::newRow("same fingerprint: not added")
        << true
        << QStringLiteral(R"({"k1": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr",
                                    "original_filename": "Autre.pdf", "fingerprint": "%1"}})")
               .arg(fingerprint)
        << "{}" << QStringList{own_row};
    // The match key joins sender, file name, date and size in lower case: Contrat.pdf received on
    // 2024-05-16T09:00:00 with 120 KB gives the text below, with a small t in the date. The
    // entry's own name, Copie.pdf, does not prevent the match.
    QTest::newRow("same match key: not added")
        << true
        << R"({"k1": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "original_filename": "Copie.pdf",
                      "match_key": "alice@client.fr|contrat.pdf|2024-05-16t09:00:00|120"}})"
        << "{}" << QStringList{own_row};
    // The entries have different keys in the file but the same message and attachment ids, m2 and
    // a2, so they are one piece. It comes after the card's own row because 10 May is older than 16
    // May.
    QTest::newRow("two entries of one piece: one context piece")
        << true
        << R"({"f9": {"account_scope": "gmail|me@firm.fr", "sender": "Alice <alice@client.fr>", "fingerprint": "f9",
                      "original_filename": "Bilan.xlsx", "mail_date": "2024-05-10T08:00:00", "first_seen_at": "",
                      "source": {"message_id": "m2", "attachment_id": "a2", "filename": "Bilan", "file_ext": "xlsx",
                                 "provider": "gmail", "mailbox": "me@firm.fr"}},
               "older-key": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr",
                      "original_filename": "Bilan.xlsx", "mail_date": "2024-05-10T08:00:00",
                      "source": {"message_id": "m2", "attachment_id": "a2", "filename": "Bilan", "file_ext": "xlsx"}}})"
        << "{}"
        << QStringList{own_row,
                       QStringLiteral("Bilan.xlsx:Déjà rangée:me@firm.fr:Détectée précédemment:2024-05-10T08:00:00")};
    // Spaces around the name are trimmed, then "scan.final.PDF" is cut into "scan.final" and "PDF"
    // with its capitals kept. The entry has no mailbox, so the provider is shown in its place.
    QTest::newRow("no source: stored name split at its last dot")
        << true
        << R"({"k1": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "provider": "gmail",
                      "original_filename": " scan.final.PDF ", "mail_date": "2024-05-01T10:00:00", "size": 7}})"
        << "{}" << QStringList{own_row, QStringLiteral("scan.final.PDF:Déjà rangée:gmail::2024-05-01T10:00:00")};
    // "hier" cannot be read as a date, and the piece goes after the dated one. The name has no
    // dot, so the extension is empty and the full name ends in a bare dot; mailbox and note are
    // empty too, hence the three colons.
    QTest::newRow("unreadable mail date: no date, never now")
        << true
        << R"({"k1": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "original_filename": "memo",
                      "mail_date": "hier"}})"
        << "{}" << QStringList{own_row, QStringLiteral("memo.:Déjà rangée:::none")};
    // Unlike the filed entry with a source above, an ignored one gets no note. Dated 20 May, it is
    // newer than the card's own piece and comes first.
    QTest::newRow("ignored with source: no note")
        << true << "{}"
        << R"({"k1": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "original_filename": "logo.png",
                      "mail_date": "2024-05-20T08:00:00",
                      "source": {"message_id": "m3", "attachment_id": "a3", "filename": "logo", "file_ext": "png",
                                 "provider": "gmail", "mailbox": "me@firm.fr"}}})"
        << QStringList{QStringLiteral("logo.png:Ignorée:me@firm.fr::2024-05-20T08:00:00"), own_row};
    // An empty mailbox counts as a missing one, so the provider is shown here as well.
    QTest::newRow("ignored without source and mailbox: the provider")
        << true << "{}"
        << R"({"k1": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "original_filename": "sig.gif",
                      "provider": "gmail", "mailbox": ""}})"
        << QStringList{own_row, QStringLiteral("sig.gif:Ignorée:gmail::none")};
    QTest::newRow("another sender's entry")
        << true << R"({"k1": {"account_scope": "gmail|me@firm.fr", "sender": "bob@client.fr", "original_filename": "x.pdf"}})"
        << "{}" << QStringList{own_row};
    // The sender is the same, but the entry belongs to another account's scope, and the address
    // alone is not enough to bring it in.
    QTest::newRow("another account's entry")
        << true
        << R"({"k1": {"account_scope": "imap|other@firm.fr", "sender": "alice@client.fr", "original_filename": "x.pdf"}})"
        << "{}" << QStringList{own_row};
    // The card's only piece is already filed, which makes the card inactive, so a matching entry
    // is left out.
    QTest::newRow("inactive card: nothing added")
        << false << R"({"k1": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "original_filename": "x.pdf"}})"
        << "{}" << QStringList{QStringLiteral("Contrat.pdf:Déjà rangée:me@firm.fr::2024-05-16T09:00:00")};
  }

  void context_pieces() {
    QFETCH(bool, active);
    QFETCH(QString, ranged);
    QFETCH(QString, ignored);
    QFETCH(QStringList, rows);
    write_states(ranged, ignored);
    // An inactive card is made by giving its single piece the filed status.
    std::vector<Sender> senders{card(active ? PieceStatus::A_RANGER : PieceStatus::DEJA_RANGEE)};
    // Both calls change the cards in place. The second works on cards that may already have filed
    // rows, and the order must still be newest first when it is done.
    main_view_context::enrich_senders_with_ranged_context_v0(senders);
    main_view_context::enrich_senders_with_ignored_context_v0(senders);
    QStringList found;
    for (const Attachment& row : senders[0].attachments) found << row_text(row);
    QCOMPARE(found, rows);
  }

  // Entries of several senders, interleaved and written in other forms, each reach its own active
  // card in stored order; an active card with no entry is still sorted newest first.
  void context_pieces_of_several_senders() {
    // r1 and r3 are both Bob's, with his address written in two ways, and carry the same date;
    // Alice's entry lies between them.
    write_states(R"({"r1": {"account_scope": "gmail|me@firm.fr", "sender": "bob@client.fr", "provider": "gmail",
                            "original_filename": "b1.pdf", "mail_date": "2024-05-02T10:00:00"},
                     "r2": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "provider": "gmail",
                            "original_filename": "a1.pdf", "mail_date": "2024-05-03T10:00:00"},
                     "r3": {"account_scope": "gmail|me@firm.fr", "sender": "Bob <BOB@Client.fr>", "provider": "gmail",
                            "original_filename": "b2.pdf", "mail_date": "2024-05-02T10:00:00"},
                     "r4": {"account_scope": "gmail|me@firm.fr", "sender": "carol@client.fr", "provider": "gmail",
                            "original_filename": "c1.pdf", "mail_date": "2024-05-04T10:00:00"}})",
                 QStringLiteral("{}"));
    // Alice's card has the display name and capitals while her entry has the bare address, the
    // reverse of Bob's case.
    Sender alice = card(PieceStatus::A_RANGER);
    alice.email = QStringLiteral("Alice <ALICE@client.fr>");
    Sender bob{QStringLiteral("Bob"), QStringLiteral("bob@client.fr"), {}};
    Attachment bob_piece = card_piece(PieceStatus::A_RANGER);
    // Another message id keeps Bob's piece distinct from the one on Alice's card, as both come
    // from card_piece.
    bob_piece.message_id = QStringLiteral("m5");
    // Older than his two entries of 2 May, so the piece that was on the card first has to move to
    // the end.
    bob_piece.received_at = QDateTime(QDate(2024, 5, 1), QTime(9, 0));
    bob.attachments.push_back(bob_piece);
    // Carol has an entry, r4, but her only piece is filed, so the card is inactive and must not
    // receive it.
    Sender carol{QStringLiteral("Carol"), QStringLiteral("carol@client.fr"), {card_piece(PieceStatus::DEJA_RANGEE)}};
    Sender dave{QStringLiteral("Dave"), QStringLiteral("dave@client.fr"), {}};
    // The days are out of order on purpose of the sort: 6, 8, 7 must become 8, 7, 6. Each piece
    // has its own message id, so none counts as a repeat of another.
    for (const int day : {6, 8, 7}) {
      Attachment piece = card_piece(PieceStatus::A_RANGER);
      piece.message_id = QStringLiteral("d%1").arg(day);
      piece.received_at = QDateTime(QDate(2024, 5, day), QTime(9, 0));
      dave.attachments.push_back(piece);
    }
    std::vector<Sender> senders{alice, bob, carol, dave};
    main_view_context::enrich_senders_with_ranged_context_v0(senders);
    const auto rows_of = [](const Sender& sender) {
      QStringList found;
      for (const Attachment& row : sender.attachments) found << row.full_name() + "@" + row.received_at.toString("dd");
      return found;
    };
    QCOMPARE(rows_of(senders[0]), (QStringList{"Contrat.pdf@16", "a1.pdf@03"}));
    // b1 and b2 have the same date, so their order can only come from the file. A sort that did
    // not keep equal dates in place could swap them.
    QCOMPARE(rows_of(senders[1]), (QStringList{"b1.pdf@02", "b2.pdf@02", "Contrat.pdf@01"}));
    QCOMPARE(rows_of(senders[2]), QStringList{"Contrat.pdf@16"});  // inactive: nothing added
    QCOMPARE(rows_of(senders[3]), (QStringList{"Contrat.pdf@08", "Contrat.pdf@07", "Contrat.pdf@06"}));
  }

  void status_counts_hold_all_four_statuses() {
    Sender sender = card(PieceStatus::A_RANGER);
    // Both pieces have the ids m1 and a1, so they are counted once, and the status still to be
    // handled wins over the ignored one.
    sender.attachments.push_back(card_piece(PieceStatus::IGNOREE));  // the same occurrence: one row
    const auto counts = main_view_context::sender_deduped_status_counts_v0(sender);
    QCOMPARE(counts.size(), std::size_t(4));
    QCOMPARE(counts.at(PieceStatus::A_RANGER), 1);
    // The status is present with a zero; if it were left out, at() would throw.
    QCOMPARE(counts.at(PieceStatus::IGNOREE), 0);
    // Merging is for the count only, and the card keeps its two pieces.
    QCOMPARE(sender.attachments.size(), std::size_t(2));
  }

  void history_hides_what_active_cards_show() {
    // Alice has one filed and one ignored entry. Bob has an ignored one but gets no card, so his
    // history must come through untouched.
    write_states(R"({"r1": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "original_filename": "Bilan.xlsx",
                            "ranged_at": "2024-05-12T08:00:00"}})",
                 R"({"i1": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "original_filename": "logo.png",
                            "ignored_at": "2024-05-20T08:00:00",
                            "source": {"message_id": "m3", "attachment_id": "a3", "filename": "logo", "file_ext": "png"}},
                     "i2": {"account_scope": "gmail|me@firm.fr", "sender": "bob@client.fr", "original_filename": "b.png",
                            "source": {"message_id": "m9", "attachment_id": "a9"}}})");
    // The history is asked for with the colon form of the scope, while the entries are stored with
    // the bar form; both must name the same account.
    const auto groups = history_model::build_history_groups_v0(QStringLiteral("gmail:me@firm.fr"));
    QCOMPARE(groups.size(), std::size_t(2));

    std::vector<Sender> senders{card(PieceStatus::A_RANGER)};
    // Only the ignored entries are added to the card. The filed entry r1 is not shown there, which
    // is why it must remain in the history.
    main_view_context::enrich_senders_with_ignored_context_v0(senders);
    QCOMPARE(senders[0].attachments.size(), std::size_t(2));
    const auto hidden = main_view_context::filter_history_groups_for_active_cards_v0(groups, senders);
    QCOMPARE(hidden.size(), std::size_t(2));
    // The order of the groups is not taken for granted, so Alice's is found by its address.
    const history_model::HistorySenderGroup& alice = hidden[0].email == QLatin1String("alice@client.fr") ? hidden[0] : hidden[1];
    QCOMPARE(alice.items.size(), std::size_t(1));
    QCOMPARE(alice.items[0].item_id, QStringLiteral("r1"));
    // The group's figures follow the items left in it: without i1 the ignored count falls from 1
    // to 0.
    QCOMPARE(alice.ignored_count, 0);
    // The last action moves back from 20 May, when i1 was ignored, to 12 May, when r1 was filed.
    QCOMPARE(alice.last_action_at, QDateTime(QDate(2024, 5, 12), QTime(8, 0)));

    // Once the card is no longer active, the history shows the piece again.
    for (Attachment& row : senders[0].attachments) {
      if (row.status == PieceStatus::A_RANGER) row.status = PieceStatus::DEJA_RANGEE;
    }
    const auto shown = main_view_context::filter_history_groups_for_active_cards_v0(groups, senders);
    QCOMPARE(shown.size(), std::size_t(2));
    // All the entries are back: r1 and i1 for Alice, i2 for Bob.
    QCOMPARE(shown[0].items.size() + shown[1].items.size(), std::size_t(3));
    // With no senders given, no card hides anything and both groups are returned.
    QCOMPARE(main_view_context::filter_history_groups_for_active_cards_v0(groups).size(), std::size_t(2));
  }

  // The filter kept from render to render answers as the one-shot filter while the active
  // cards and the groups change.
  void kept_filter_follows_the_cards_and_the_groups() {
    const QString scope = QStringLiteral("gmail:me@firm.fr");
    // The entry keeps its key i1 while its name and message id vary, so a filter that looked only
    // at item ids would miss the change.
    const auto ignored_items = [](const char* filename, const char* message_id) {
      return QStringLiteral(R"({"i1": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr",
                                       "original_filename": "%1.png", "ignored_at": "2024-05-20T08:00:00",
                                       "source": {"message_id": "%2", "attachment_id": "a3", "filename": "%1",
                                                  "file_ext": "png"}},
                                "i2": {"account_scope": "gmail|me@firm.fr", "sender": "bob@client.fr",
                                       "original_filename": "b.png", "source": {"message_id": "m9", "attachment_id": "a9"}}})")
          .arg(QString::fromLatin1(filename), QString::fromLatin1(message_id));
    };
    const QString filed = QStringLiteral(R"({"r1": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr",
                                                    "original_filename": "Bilan.xlsx", "ranged_at": "2024-05-12T08:00:00"}})");
    write_states(filed, ignored_items("logo", "m3"));
    // Built before the files are rewritten further down, so before and after hold the history of
    // two different states.
    const auto before = history_model::build_history_groups_v0(scope);
    std::vector<Sender> active{card(PieceStatus::A_RANGER)};
    main_view_context::enrich_senders_with_ignored_context_v0(active);
    // Copied after the ignored row was added, so both cards carry the same pieces and differ only
    // in being active or not.
    std::vector<Sender> inactive = active;
    for (Attachment& row : inactive[0].attachments) {
      if (row.status == PieceStatus::A_RANGER) row.status = PieceStatus::DEJA_RANGEE;
    }
    // i1 now describes autre.png of message m4, while the cards still show logo.png of message m3.
    write_states(filed, ignored_items("autre", "m4"));
    const auto after = history_model::build_history_groups_v0(scope);

    const auto item_ids = [](const std::vector<history_model::HistorySenderGroup>& groups) {
      QStringList ids;
      for (const auto& group : groups) {
        for (const auto& item : group.items) ids << group.email + QLatin1Char('/') + item.item_id;
      }
      return ids;
    };
    // The order of the steps matters, as each one follows what the filter kept from the step
    // before: the same input again, a card change and back, then a group change. Of the 3 items,
    // an active card hides i1 and leaves 2. In the last step its row no longer matches i1, so all
    // 3 remain.
    const struct {
      const char* step;
      const std::vector<history_model::HistorySenderGroup>& groups;
      const std::vector<Sender>& senders;
      qsizetype items;
    } steps[] = {
        {"active card", before, active, 2},       {"same again", before, active, 2},
        {"card no longer active", before, inactive, 3}, {"active again", before, active, 2},
        {"entry changed", after, active, 3},
    };
    // One filter serves all the steps. Creating it inside the loop would leave nothing kept
    // between them and the test would lose its point.
    main_view_context::HistoryActiveCardsFilter filter;
    for (const auto& step : steps) {
      // The kept filter takes the keys of the pieces on active cards, worked out here from the
      // senders, whereas the one-shot filter takes the senders themselves.
      const QStringList kept =
          item_ids(filter.filter(step.groups, main_view_context::active_card_treated_attachment_keys_v0(step.senders)));
      QVERIFY2(kept == item_ids(main_view_context::filter_history_groups_for_active_cards_v0(step.groups, step.senders)),
               step.step);
      // The count is checked apart from the comparison, which would also pass if both filters were
      // wrong in the same way.
      QVERIFY2(kept.size() == step.items, step.step);
    }
  }
};

QTEST_GUILESS_MAIN(TestMainViewContext)
#include "test_main_view_context.moc"
