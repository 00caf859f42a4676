// Page text with Poppler's C++ interface, in the order of the content streams, as Qt PDF reads it;
// the pages of a longer document read side by side.

#include "documents/pdf_page_text.h"

#include "documents/zorva_pdf_engine.h"

#include <QFile>
#include <QThread>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <poppler-version.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pdf_page_text {

namespace {

// Poppler reports damaged files on the error stream; the callers only need the text.
void silence_poppler() {
  static const bool silenced = [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    return true;
  }();
  (void)silenced;
}

// Poppler builds its global tables (encodings, character maps) when a first document opens and
// drops them when the last one closes, so that each file read alone would build them again. One
// empty page kept open for the process keeps them.
void keep_global_tables() {
  static const char one_empty_page[] =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 1 1]>>endobj\nxref\n0 4\n0000000000 65535 f \n"
      "0000000009 00000 n \n0000000052 00000 n \n0000000101 00000 n \ntrailer<</Size 4/Root 1 0 R>>\n"
      "startxref\n160\n%%EOF\n";
  static const std::unique_ptr<poppler::document> kept(
      poppler::document::load_from_raw_data(one_empty_page, static_cast<int>(sizeof one_empty_page - 1)));
}

// The lines as Qt PDF gives them: Poppler ends each line, the last one too, with a line break
// and the page with a form feed.
QString text_of(const poppler::page& page) {
  const poppler::byte_array utf8 = page.text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
  QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\f'))) text.chop(1);
  return text;
}

// The pages read so far by all readers, and the first ones that hold the budget: a page is read
// only while the pages before it hold fewer characters, as when one reader goes through them in
// order, and the texts kept are exactly those.
class PageShelf {
 public:
  PageShelf(int pages, qsizetype character_budget) : texts_(static_cast<size_t>(pages)), budget_(character_budget) {}

  // The next page to read, or nothing once the pages are all taken or the budget is held.
  std::optional<int> take() {
    const int page = next_++;
    if (page >= static_cast<int>(texts_.size()) || held_) return std::nullopt;
    return page;
  }

  void put(int page, QString text) {
    const std::lock_guard lock(mutex_);
    texts_[static_cast<size_t>(page)] = std::move(text);
    while (kept_ < texts_.size() && texts_[kept_] && total_ < budget_) total_ += texts_[kept_++]->size();
    if (total_ >= budget_) held_ = true;
  }

  void fail(std::exception_ptr error) {
    const std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(error);
    held_ = true;
  }

  // After every reader has ended.
  QStringList texts() const {
    if (error_) std::rethrow_exception(error_);
    QStringList kept;
    for (size_t page = 0; page < kept_; ++page) kept << *texts_[page];
    return kept;
  }

 private:
  std::mutex mutex_;
  std::vector<std::optional<QString>> texts_;
  const qsizetype budget_;
  size_t kept_ = 0;
  qsizetype total_ = 0;
  std::atomic<int> next_{0};
  std::atomic<bool> held_{false};
  std::exception_ptr error_;
};

// One reader's pages, taken until none is left; an error ends the reading of all and is raised
// again on the calling thread.
void read_pages(const poppler::document& document, PageShelf& shelf) {
  try {
    for (std::optional<int> page = shelf.take(); page; page = shelf.take()) {
      const std::unique_ptr<poppler::page> opened(document.create_page(*page));
      shelf.put(*page, opened ? text_of(*opened) : QString());
    }
  } catch (...) {
    shelf.fail(std::current_exception());
  }
}

}  // namespace

std::optional<QStringList> page_texts(const QString& pdf_path, qsizetype character_budget, int max_readers) {
  if (!zorva_pdf_engine::page_tree_is_sound(pdf_path)) return std::nullopt;
  silence_poppler();
  keep_global_tables();
  // Each reader opens a document of its own: a Poppler document is not to be shared between threads.
  const std::string file_name = QFile::encodeName(pdf_path).toStdString();
  const auto open = [&file_name] { return std::unique_ptr<poppler::document>(poppler::document::load_from_file(file_name)); };
  const std::unique_ptr<poppler::document> document = open();
  if (!document || document->is_locked()) return std::nullopt;
  PageShelf shelf(document->pages(), character_budget);
  const int readers = std::min({std::max(1, max_readers), std::max(1, QThread::idealThreadCount()), document->pages()});
  {
    std::vector<std::jthread> others;  // joined when they go out of scope
    for (int reader = 1; reader < readers; ++reader) {
      try {
        others.emplace_back([&] {
          try {
            if (const std::unique_ptr<poppler::document> own = open()) read_pages(*own, shelf);
          } catch (...) {
            shelf.fail(std::current_exception());
          }
        });
      } catch (const std::system_error&) {
        break;  // no more threads: the readers started take the remaining pages
      }
    }
    read_pages(*document, shelf);
  }
  return shelf.texts();
}

QString reader_version() { return QStringLiteral("Poppler ") + QString::fromStdString(poppler::version_string()); }

}  // namespace pdf_page_text
