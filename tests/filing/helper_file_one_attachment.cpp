// Files one attachment with the real filing service in a process of its own, as one start of
// the application does: arguments the firm root folder, the client, the file holding the
// attachment's bytes, its name and a message number. LibreOffice runs are counted through the
// converters' process hook. Prints "ok" or the error, then one line "libreoffice <file name>"
// per LibreOffice run.

#include "filing_entry_fixture.h"
#include "filing/single_attachment_filing.h"
#include "tracking/attachment_records.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>

#include <iostream>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  if (argc != 6) return 2;
  const QString root = QString::fromLocal8Bit(argv[1]);
  const QString client = QString::fromLocal8Bit(argv[2]);
  const QString bytes = QString::fromLocal8Bit(argv[3]);
  const QString name = QString::fromLocal8Bit(argv[4]);
  const QString message = QString::fromLocal8Bit(argv[5]);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  attachment_records::ScannedAttachment scan;
  scan.mail.provider = QStringLiteral("imap");
  scan.mail.mailbox = QStringLiteral("avocat@example.test");
  scan.account_scope = QStringLiteral("imap:avocat@example.test");
  scan.legacy_scope = QStringLiteral("imap|avocat@example.test");
  scan.mail.message_id = message;
  scan.mail.attachment_id = message + QStringLiteral("|2");
  scan.mail.from_email = QStringLiteral("logo@cabinet.test");
  scan.mail.from_name = QStringLiteral("Cabinet Logo");
  scan.mail.received_at = QDateTime(QDate(2026, 12, 1), QTime(9, 30)).addSecs(message.toInt() * 60);
  scan.mail.filename = name.left(dot);
  scan.mail.file_ext = name.mid(dot + 1);
  scan.mail.size_kb = 12;
  const attachment_records::Attachment attachment = attachment_records::scanned_attachment_to_attachment(scan, true);

  QMutex mutex;
  QStringList runs;
  single_attachment_filing::FilingCollaborators collaborators;
  collaborators.ensure_libreoffice = [](const QString&) { return true; };
  collaborators.fetch = [&](const auto&) {
    const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("fetched_") + message + QLatin1Char('_') + name);
    QFile::remove(path);
    QFile::copy(bytes, path);
    return path;
  };
  const auto real_run = collaborators.converters.libreoffice_run;
  collaborators.converters.libreoffice_run = [&](const QString& soffice, const QStringList& arguments, const auto& options) {
    {
      QMutexLocker lock(&mutex);
      runs << QFileInfo(arguments.last()).fileName();
    }
    return real_run(soffice, arguments, options);
  };
  filing_entry_fixture::NoQuestions prompter;
  single_attachment_filing::SingleAttachmentFiling filing(
      [&](const attachment_records::Attachment&) { return std::optional(scan); },
      prompter, collaborators);
  const filing_records::FilingOutcome outcome = filing.range_single_attachment_entry(
      filing_entry_fixture::dialog_entry(attachment, root, client, QDir(root).filePath(client)));
  std::cout << (outcome.ok ? std::string("ok") : outcome.error.toStdString()) << std::endl;
  runs.sort();
  for (const QString& run : runs) std::cout << "libreoffice " << run.toStdString() << std::endl;
  return 0;
}
