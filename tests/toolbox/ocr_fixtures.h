#pragma once
// Inputs of the OCR suites: pictures of typed words, fake Tesseract programs written as shell
// scripts, and small language-data folders.

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <mutex>

namespace ocr_fixtures {

inline const QString SYSTEM_TESSDATA = QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");

// A white picture with the words typed in black at a size Tesseract reads (needs a QGuiApplication).
inline QImage text_picture(const QString& text, QSize size = {1400, 500}, int point_size = 36) {
  QImage image(size, QImage::Format_RGB888);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setPen(Qt::black);
  painter.setFont(QFont(QStringLiteral("DejaVu Sans"), point_size));
  painter.drawText(image.rect().adjusted(40, 40, -40, -40), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
  painter.end();
  return image;
}

// An executable shell script; the script body sees Tesseract's arguments: $1 image, $2 output
// base, $4 language-data folder, $6 language.
inline QString fake_tesseract(const QString& folder, const QString& name, const QByteArray& body) {
  const QString path = QDir(folder).filePath(name);
  if (!test_support::write_file(path, "#!/bin/sh\n" + body + "\n")) return {};
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

// A language-data folder: "configs/pdf", a "pdf.ttf" of the given size and the listed language
// files (empty stand-ins unless linked to the system's).
inline QString tessdata_folder(const QString& folder, qint64 font_bytes = 1024, bool with_config = true,
                               const QStringList& languages = {QStringLiteral("fra")}, bool real_languages = false) {
  QDir().mkpath(folder);
  if (with_config) {
    QDir().mkpath(QDir(folder).filePath(QStringLiteral("configs")));
    QFile::copy(QDir(SYSTEM_TESSDATA).filePath(QStringLiteral("configs/pdf")), QDir(folder).filePath(QStringLiteral("configs/pdf")));
  }
  if (font_bytes > 0) test_support::write_file(QDir(folder).filePath(QStringLiteral("pdf.ttf")), QByteArray(font_bytes, 'f'));
  for (const QString& language : languages) {
    const QString file = QDir(folder).filePath(language + QStringLiteral(".traineddata"));
    if (real_languages) {
      QFile::link(QDir(SYSTEM_TESSDATA).filePath(language + QStringLiteral(".traineddata")), file);
    } else {
      test_support::write_file(file, "stand-in");
    }
  }
  return folder;
}

// Names in the folder that begin with the OCR job's temporary prefix.
inline QStringList ocr_work_folders(const QString& temporary_root) {
  return QDir(temporary_root).entryList({QStringLiteral("zorva_ocr_*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The messages of one logging category received while it lives, each as "<level> <text>", where
// the level is "critical", "warning" or "other"; messages are still passed on to the handler
// installed before it.
class CategoryRecorder {
 public:
  explicit CategoryRecorder(const char* category) : category_(category) {
    std::lock_guard lock(mutex());
    current() = this;
    previous_ = qInstallMessageHandler(&CategoryRecorder::handle);
  }
  ~CategoryRecorder() {
    std::lock_guard lock(mutex());
    qInstallMessageHandler(previous_);
    current() = nullptr;
  }
  CategoryRecorder(const CategoryRecorder&) = delete;
  CategoryRecorder& operator=(const CategoryRecorder&) = delete;

  QStringList messages() const {
    std::lock_guard lock(mutex());
    return messages_;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex shared;
    return shared;
  }
  static CategoryRecorder*& current() {
    static CategoryRecorder* recorder = nullptr;
    return recorder;
  }
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    QtMessageHandler previous = nullptr;
    {
      std::lock_guard lock(mutex());
      CategoryRecorder* recorder = current();
      if (recorder == nullptr) return;
      previous = recorder->previous_;
      if (context.category && recorder->category_ == context.category) {
        const char* level = type == QtCriticalMsg ? "critical" : type == QtWarningMsg ? "warning" : "other";
        recorder->messages_ << QString::fromLatin1(level) + u' ' + text;
      }
    }
    if (previous) previous(type, context, text);
  }

  QByteArray category_;
  QtMessageHandler previous_ = nullptr;
  QStringList messages_;
};

}  // namespace ocr_fixtures
