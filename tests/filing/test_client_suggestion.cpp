// The client-folder suggestion: the match text, the institutional senders, the best folder with
// its passes, and the start-up self-check over its fixed table and over a wrong one.

#include "filing/client_folder_suggestion.h"
#include "output_capture.h"

#include <QtTest>

namespace suggestion = client_folder_suggestion;

// Goes from the parts to the whole: text forms, proposed names and institutional senders first,
// then the folder search whose rows depend on them, then the self-check run at start-up.
class TestClientSuggestion : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Gives three forms of each text: words parted by single blanks, the same without blanks, and
  // the words that count in a comparison.
  void match_text_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalized");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("tokens");
    // The apostrophe and the dash become blanks, which leaves "o" as a word of its own; the single
    // letter is then dropped from the tokens but stays in the key.
    QTest::newRow("accents, apostrophe and dash") << "  Élodie   O'Brien-Durand " << "elodie o brien durand"
                                                  << "elodieobriendurand" << QStringList{"elodie", "brien", "durand"};
    // Lowercasing alone would leave "ß" in place; folding turns it into "ss". Repeated words are
    // kept in the tokens.
    QTest::newRow("full folding") << "STRASSE Straße" << "strasse strasse" << "strassestrasse"
                                  << QStringList{"strasse", "strasse"};
    // "de" and "la" are dropped as particles, not for their length: "jc" has two letters as well
    // and stays.
    QTest::newRow("particles and initials") << "JC de La Fontaine" << "jc de la fontaine" << "jcdelafontaine"
                                            << QStringList{"jc", "fontaine"};
    // The underscore survives even in the key, so "lucie_garnier" and "luciegarnier" are different
    // keys. A folder row below relies on this.
    QTest::newRow("underscore is a word character") << "Lucie_Garnier" << "lucie_garnier" << "lucie_garnier"
                                                    << QStringList{"lucie_garnier"};
    QTest::newRow("other scripts") << "Иван ПЕТРОВ" << "иван петров" << "иванпетров" << QStringList{"иван", "петров"};
    // The blank after \x07 also ends the hexadecimal escape, which has no fixed length in C++.
    QTest::newRow("marks, controls and emoji") << "\u200FGarnier\x07 😀 & Fils" << "garnier fils" << "garnierfils"
                                               << QStringList{"garnier", "fils"};
    QTest::newRow("only punctuation") << "!!! ??? ---" << "" << "" << QStringList{};
    // No token is left, yet the normalized text is not empty, so such a name can still match a
    // folder by its full text.
    QTest::newRow("only particles") << "de la des" << "de la des" << "delades" << QStringList{};
  }

  void match_text() {
    QFETCH(QString, text);
    QFETCH(QString, normalized);
    QFETCH(QString, key);
    QFETCH(QStringList, tokens);
    QCOMPARE(suggestion::normalize_match_text(text), normalized);
    QCOMPARE(suggestion::normalize_match_key(text), key);
    QCOMPARE(suggestion::distinctive_match_tokens(text), tokens);
  }

  // A missing name gives a fixed default. Blanks and separators are cleaned, but case, accents and
  // the ampersand stay, since the result is meant as a folder name.
  void proposed_names_data() {
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("proposed");
    QTest::newRow("no name") << "" << "Nouveau client";
    QTest::newRow("blanks only") << "   " << "Nouveau client";
    QTest::newRow("ampersand and accent kept") << "Cabinet Garnier & Associés" << "Cabinet Garnier & Associés";
    QTest::newRow("blanks collapsed") << "Lucie   Garnier" << "Lucie Garnier";
    QTest::newRow("separators") << "Garnier/Bastien" << "Garnier-Bastien";
  }

  void proposed_names() {
    QFETCH(QString, sender);
    QFETCH(QString, proposed);
    QCOMPARE(suggestion::propose_client_name_from_sender(sender), proposed);
  }

  // Name and address are judged separately, and either one is enough: the first row has no
  // address, the second a name without any keyword.
  void institutional_senders_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("institutional");
    QTest::newRow("URSSAF with accents") << "URSSAF Île-de-France" << "" << true;
    QTest::newRow("court registry address") << "Service courrier" << "greffe.tj@justice.fr" << true;
    QTest::newRow("address below the government's domain") << "Service clients" << "contact@ddfip.gouv.fr" << true;
    QTest::newRow("first domain label caf") << "Accueil" << "accueil@caf.fr" << true;
    // "caf" occurs in both the name and the domain, but inside a longer word; keywords must match
    // whole words.
    QTest::newRow("cafe is no keyword") << "Le Petit Cafe" << "contact@petitcafe.fr" << false;
    // The underscore binds "social" and "club" into one word, as in the match text.
    QTest::newRow("social_club is one word") << "Club" << "social_club@example.fr" << false;
    QTest::newRow("a person") << "Lucie Garnier" << "lucie@example.fr" << false;
    QTest::newRow("nothing") << "" << "" << false;
  }

  void institutional_senders() {
    QFETCH(QString, name);
    QFETCH(QString, email);
    QFETCH(bool, institutional);
    QCOMPARE(suggestion::is_generic_institutional_sender(name, email), institutional);
  }

  // The rows show the order of the search: institutional senders are turned away first, then come
  // the exact text, the key, and last the shared words. That last pass is left out when the
  // address is reliable.
  void best_folder_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("expected");  // empty: no suggestion
    const QString reliable = QStringLiteral("contact@exemple.fr");
    // The folder bears the default name, but with neither name nor address nothing is suggested.
    // The same missing name with a reliable address does find it further down.
    QTest::newRow("sender without name, no address") << "" << "" << QStringList{"Nouveau client"} << "";
    QTest::newRow("no folders") << "Lucie Garnier" << "" << QStringList{} << "";
    QTest::newRow("key of an association") << "Cabinet Garnier & Associés" << ""
                                           << QStringList{"cabinet garnier associes"} << "cabinet garnier associes";
    // Both folders equal the sender once case is ignored; the earlier one in the list wins.
    QTest::newRow("exact pass, first in list order") << "garnier" << "" << QStringList{"GARNIER", "Garnier"} << "GARNIER";
    // The keys are "luciegarnier" and "luciegarniersarl", so one folder alone fits.
    QTest::newRow("key pass finds only the dashed folder") << "Lucie Garnier" << ""
                                                           << QStringList{"Lucie-Garnier", "Lucie Garnier SARL"}
                                                           << "Lucie-Garnier";
    // The first two folders share the key "luciegarnier". The search ends there and does not go on
    // to the third, though its first two words are the sender's.
    QTest::newRow("ambiguous keys stop every pass") << "Lucie Garnier" << ""
                                                    << QStringList{"lucie-garnier", "Lucie.Garnier", "Lucie Garnier Bastien"}
                                                    << "";
    // Both folders have the same key, which would be ambiguous, but the proposed name with its
    // single blank matches the first one exactly before keys are compared.
    QTest::newRow("two blanks: proposed name exact") << "Lucie  Garnier" << ""
                                                     << QStringList{"Lucie Garnier", "lucie-garnier"} << "Lucie Garnier";
    QTest::newRow("two blanks: key pass") << "Lucie  Garnier" << "" << QStringList{"lucie-garnier"} << "lucie-garnier";
    // The keys "luciegarnier" and "lucie_garnier" differ, so there is no ambiguity here.
    QTest::newRow("two blanks: underscore stays in the key") << "Lucie  Garnier" << ""
                                                             << QStringList{"lucie-garnier", "Lucie_Garnier"}
                                                             << "lucie-garnier";
    // The folder's words "garnier lucie" open the sender's "garnier lucie bastien".
    QTest::newRow("sender words begin with the folder's") << "Garnier Lucie Bastien" << ""
                                                          << QStringList{"Garnier Lucie"} << "Garnier Lucie";
    // The reverse case: the folder has the extra word, in the middle. The same first word and two
    // words in common are enough.
    QTest::newRow("same first word, two shared words") << "Garnier Lucie" << "" << QStringList{"Garnier Bastien Lucie"}
                                                       << "Garnier Bastien Lucie";
    // The names and folders of the two rows above, now with a reliable address: shared words no
    // longer count.
    QTest::newRow("reliable address: no token pass (1)") << "Garnier Lucie Bastien" << reliable
                                                         << QStringList{"Garnier Lucie"} << "";
    QTest::newRow("reliable address: no token pass (2)") << "Garnier Lucie" << reliable
                                                         << QStringList{"Garnier Bastien Lucie"} << "";
    QTest::newRow("one word against two-word folders") << "Garnier" << ""
                                                       << QStringList{"Garnier Lucie", "Garnier Bastien"} << "";
    // Two words are shared, but "lucie" and "garnier" stand first, and the first words must agree.
    QTest::newRow("first words differ") << "Lucie Garnier" << "" << QStringList{"Garnier Lucie Bastien"} << "";
    QTest::newRow("surname folder for first name then surname") << "Lucie Garnier" << "" << QStringList{"Garnier"} << "";
    // A folder of one word matches the sender's first word, not its last, which is why the row
    // above finds nothing with the same two words turned round.
    QTest::newRow("surname folder for surname then first name") << "Garnier Lucie" << "" << QStringList{"Garnier"}
                                                                << "Garnier";
    QTest::newRow("no name, reliable address, folder Nouveau client") << "" << reliable
                                                                     << QStringList{"Dupont", "Nouveau client"}
                                                                     << "Nouveau client";
    // The folder has the very name of the sender and is still not offered, because the
    // institutional check comes before any pass.
    QTest::newRow("institutional beats an exact folder") << "URSSAF Île-de-France" << ""
                                                         << QStringList{"URSSAF Île-de-France"} << "";
    QTest::newRow("government address beats an exact folder") << "Lucie Garnier" << "lucie.garnier@ddfip.gouv.fr"
                                                              << QStringList{"Lucie Garnier"} << "";
    QTest::newRow("full folding in the exact pass") << "STRASSE" << "" << QStringList{"Straße"} << "Straße";
    QTest::newRow("right-to-left mark") << "\u200FGarnier" << "" << QStringList{"Garnier"} << "Garnier";
    QTest::newRow("control character and emoji") << "Garnier\x07 😀" << "" << QStringList{"Garnier"} << "Garnier";
    QTest::newRow("300 characters") << QString(300, QLatin1Char('A')) << "" << QStringList{"Garnier"} << "";
    // Sender and "---" both normalize to an empty text; two empty texts must not count as a match.
    QTest::newRow("only punctuation") << "!!! ???" << "" << QStringList{"---", "Garnier"} << "";
    // There are no tokens to compare, so this match comes from the full text.
    QTest::newRow("only particles") << "de la" << "" << QStringList{"Garnier", "de la"} << "de la";
    // Without an at sign the address is not reliable, so shared words still count. The next row
    // has the same name and folder with a reliable address and finds nothing.
    QTest::newRow("address without at sign keeps the token pass") << "Garnier Lucie" << "garnier.exemple.fr"
                                                                  << QStringList{"Garnier"} << "Garnier";
    QTest::newRow("international domain is reliable") << "Garnier Lucie" << "lucie@exemple-été.fr"
                                                      << QStringList{"Garnier"} << "";
  }

  // No suggestion is read as an empty string, so an empty expected value stands for "none" in the
  // table.
  void best_folder() {
    QFETCH(QString, name);
    QFETCH(QString, email);
    QFETCH(QStringList, folders);
    QFETCH(QString, expected);
    QCOMPARE(suggestion::find_best_client_folder_match(name, folders, email).value_or(QString()), expected);
  }

  // The match stands last, behind 5000 others, so the search has to go through the whole list. The
  // address is left out, which keeps the shared-word pass open.
  void many_folders() {
    QStringList folders;
    for (int index = 0; index < 5000; ++index) folders << QStringLiteral("Client %1").arg(index);
    folders << "Garnier";
    QCOMPARE(suggestion::find_best_client_folder_match("Garnier Lucie", folders), std::optional<QString>("Garnier"));
  }

  // An empty result and no status mean the start goes on, and a passing check writes nothing. The
  // size keeps the indexes 4 and 12 used in the next test within the table.
  void the_fixed_self_check_passes() {
    QCOMPARE(suggestion::client_match_self_test_cases().size(), size_t{14});
    QCOMPARE(suggestion::run_client_match_self_tests(), QStringList());
    test_support::OutputCapture capture;
    QCOMPARE(suggestion::run_startup_client_match_step(), std::nullopt);
    QCOMPARE(capture.finish(), QByteArray());
  }

  // One wrong expectation: the evaluator names that case, the step writes its line and event
  // and gives the status that ends the start.
  void a_differing_case_ends_the_start() {
    // A copy, so the changes below do not reach the fixed table.
    std::vector<suggestion::ClientMatchCase> cases = suggestion::client_match_self_test_cases();
    cases[4].expected_folder = QStringLiteral("LEROY");
    cases[12].expected_institutional = false;
    // The labels come back in table order, here 4 before 12.
    QCOMPARE(suggestion::evaluate_client_match_cases(cases), (QStringList{cases[4].label, cases[12].label}));
    test_support::OutputCapture capture;
    const std::optional<int> status = suggestion::run_startup_client_match_step(cases);
    const QByteArray written = capture.finish();
    QCOMPARE(status, std::optional<int>(suggestion::STARTUP_CLIENT_MATCH_SELF_TEST_EXIT_CODE));
    // A status of zero would tell whoever started the program that all went well.
    QVERIFY(*status != 0);
    QVERIFY2(written.contains(cases[4].label.toUtf8()), written.constData());
    // One event covers the whole check, although two cases differ.
    QCOMPARE(test_support::lines_starting_with(written, "[STARTUP] action=client_match_self_test_failed").size(), 1);
  }
};

// The suite works on text alone, so an application without a display is enough.
QTEST_GUILESS_MAIN(TestClientSuggestion)
#include "test_client_suggestion.moc"
