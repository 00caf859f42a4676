// The page-tree check that comes before every renderer: a walk of the tree with qpdf that
// stops at a loop or past the renderer's depth limit.

#include "documents/zorva_pdf_engine.h"

#include "documents/qpdf_file_input.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <set>
#include <vector>

namespace zorva_pdf_engine {

namespace {

// A node with a /Kids array is walked into, whatever its /Type, as Qt PDF does.
QPDFObjectHandle kids_of(QPDFObjectHandle node) {
  if (!node.isDictionary()) return QPDFObjectHandle::newNull();
  QPDFObjectHandle kids = node.getKey("/Kids");
  return kids.isArray() ? kids : QPDFObjectHandle::newNull();
}

// Depth first without recursion. A node shared by two branches is walked again only when it is
// met deeper than before: the depth found is the deepest one, and the walk stays bounded.
bool tree_is_sound(QPDFObjectHandle root) {
  struct Level {
    QPDFObjectHandle node;
    QPDFObjectHandle kids;
    int next = 0;
  };
  std::vector<Level> path;
  std::set<QPDFObjGen> on_path;
  std::map<QPDFObjGen, std::size_t> deepest;  // the deepest level each node was entered at
  // Enters an inner node; false at a loop or past the depth limit.
  const auto enter = [&](QPDFObjectHandle node) {
    QPDFObjectHandle kids = kids_of(node);
    if (kids.isNull()) return true;  // a page
    if (path.size() == static_cast<std::size_t>(MAX_PAGE_TREE_DEPTH)) return false;
    if (node.isIndirect()) {
      const QPDFObjGen id = node.getObjGen();
      if (on_path.contains(id)) return false;
      const auto [seen, first_time] = deepest.try_emplace(id, path.size());
      if (!first_time) {
        if (seen->second >= path.size()) return true;
        seen->second = path.size();
      }
      on_path.insert(id);
    }
    path.push_back({node, kids, 0});
    return true;
  };
  if (!enter(root)) return false;
  while (!path.empty()) {
    Level& level = path.back();
    if (level.next == level.kids.getArrayNItems()) {
      if (level.node.isIndirect()) on_path.erase(level.node.getObjGen());
      path.pop_back();
    } else if (!enter(level.kids.getArrayItem(level.next++))) {
      return false;
    }
  }
  return true;
}

}  // namespace

PageTreeCheck check_page_tree(const QString& path) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  try {
    pdf.processInputSource(qpdf_file_input::open_file_input(path), "");
    return tree_is_sound(pdf.getRoot().getKey("/Pages")) ? PageTreeCheck::sound : PageTreeCheck::damaged;
  } catch (const std::exception&) {
    return PageTreeCheck::unreadable;
  }
}

}  // namespace zorva_pdf_engine
