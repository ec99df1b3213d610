/*
 * Edits a report template directly in the caller's Report object and shows the laid-out result
 * beside it. A selection of page, band and object indexes, where -1 means "not at this level",
 * decides which property list is shown and which setter receives an edit. A change passes from the
 * table cell through SetProperty into the report, after which the table, the preview and, where
 * labels are affected, the tree are rebuilt from it. A shared flag silences the widgets' change
 * signals while the tree or table is being filled.
 */
#include "platform/report/ReportDesigner.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>

#include "runtime/JQException.h"
#include "platform/report/ReportRender.h"

namespace dortex::report {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
// Up to ten significant digits, without trailing zeros: 12.50 is shown as "12.5".
QString N(double v) { return QString::number(v, 'g', 10); }
QString B(bool v) { return v ? "true" : "false"; }

// A decimal comma is accepted, so " 12,5 " gives 12.5. The whole trimmed text must be a number;
// otherwise the target keeps its old value, which lets setters pass a report field directly.
bool ToDouble(const std::string& s, double& out) {
  bool ok = false;
  double v = Q(s).trimmed().replace(',', '.').toDouble(&ok);
  if (ok) out = v;
  return ok;
}
bool ToBool(const std::string& s, bool& out) {
  QString v = Q(s).trimmed().toLower();
  if (v == "true" || v == "1") { out = true; return true; }
  if (v == "false" || v == "0") { out = false; return true; }
  return false;
}

using Props = std::vector<std::pair<std::string, std::string>>;

// The keys here are the ones SetPageProp accepts. A property added to only one of the two would be
// either shown but not editable, or settable but invisible in the table.
Props PageProps(const ReportPage& p) {
  return {{"name", p.name},
          {"width", N(p.width).toStdString()},
          {"height", N(p.height).toStdString()},
          {"marginLeft", N(p.marginLeft).toStdString()},
          {"marginTop", N(p.marginTop).toStdString()},
          {"marginRight", N(p.marginRight).toStdString()},
          {"marginBottom", N(p.marginBottom).toStdString()}};
}

bool SetPageProp(ReportPage& p, const std::string& k, const std::string& v) {
  if (k == "name") { p.name = v; return true; }
  // Every page property except the name is a number, so the key only picks the field to write. An
  // unknown key leaves the pointer null, and the && below then returns false before it is
  // dereferenced.
  double* d = k == "width" ? &p.width : k == "height" ? &p.height : k == "marginLeft" ? &p.marginLeft
            : k == "marginTop" ? &p.marginTop : k == "marginRight" ? &p.marginRight
            : k == "marginBottom" ? &p.marginBottom : nullptr;
  return d && ToDouble(v, *d);
}

Props BandProps(const ReportBand& b) {
  return {{"type", BandTypeName(b.type)},
          {"name", b.name},
          {"height", N(b.height).toStdString()},
          {"visible", B(b.visible).toStdString()},
          {"dataSet", b.dataSet},
          {"condition", b.condition},
          {"masterField", b.masterField},
          {"detailField", b.detailField},
          {"repeatOnEveryPage", B(b.repeatOnEveryPage).toStdString()}};
}

bool SetBandProp(ReportBand& b, const std::string& k, const std::string& v) {
  // An unrecognised type name is reported through the result of BandTypeFromName, in the same way
  // as a malformed number below.
  if (k == "type") return BandTypeFromName(v, b.type);
  if (k == "name") { b.name = v; return true; }
  if (k == "height") return ToDouble(v, b.height);
  if (k == "visible") return ToBool(v, b.visible);
  if (k == "dataSet") { b.dataSet = v; return true; }
  if (k == "condition") { b.condition = v; return true; }
  if (k == "masterField") { b.masterField = v; return true; }
  if (k == "detailField") { b.detailField = v; return true; }
  if (k == "repeatOnEveryPage") return ToBool(v, b.repeatOnEveryPage);
  return false;
}

Props ObjectProps(const ReportObject& o) {
  // Flags are shown as letters in a fixed order: bold and underline give "bu", a frame with left
  // and bottom sides gives "lb". SetObjectProp looks for the same letters when reading them back.
  std::string style = std::string(o.font.bold ? "b" : "") + (o.font.italic ? "i" : "") + (o.font.underline ? "u" : "");
  std::string frame = std::string(o.frame & kFrameLeft ? "l" : "") + (o.frame & kFrameTop ? "t" : "") +
                      (o.frame & kFrameRight ? "r" : "") + (o.frame & kFrameBottom ? "b" : "");
  Props p = {{"name", o.name},
             {"left", N(o.left).toStdString()},
             {"top", N(o.top).toStdString()},
             {"width", N(o.width).toStdString()},
             {"height", N(o.height).toStdString()},
             {"visible", B(o.visible).toStdString()}};
  // Lines and boxes get only the common properties. SetObjectProp applies the same split by kind,
  // so the table doesn't offer a row that would be refused for its kind.
  if (o.kind == ObjectKind::Text) {
    Props t = {{"text", o.text},
               {"font", o.font.family},
               {"fontSize", N(o.font.size).toStdString()},
               {"fontStyle", style},
               {"align", o.hAlign == 1 ? "center" : o.hAlign == 2 ? "right" : "left"},
               {"valign", o.vAlign == 1 ? "center" : o.vAlign == 2 ? "bottom" : "top"},
               {"wordWrap", B(o.wordWrap).toStdString()},
               {"format", o.format},
               {"frame", frame}};
    p.insert(p.end(), t.begin(), t.end());
  }
  p.push_back({"lineWidth", N(o.lineWidth).toStdString()});
  p.push_back({"color", o.color});
  p.push_back({"fill", o.fill});
  return p;
}

bool SetObjectProp(ReportObject& o, const std::string& k, const std::string& v) {
  if (k == "name") { o.name = v; return true; }
  if (k == "left") return ToDouble(v, o.left);
  if (k == "top") return ToDouble(v, o.top);
  if (k == "width") return ToDouble(v, o.width);
  if (k == "height") return ToDouble(v, o.height);
  if (k == "visible") return ToBool(v, o.visible);
  if (k == "lineWidth") return ToDouble(v, o.lineWidth);
  if (k == "color") { o.color = v; return true; }
  if (k == "fill") { o.fill = v; return true; }
  // The common keys have been handled above; from here on a line or box refuses the key, as
  // ObjectProps doesn't list it for them.
  if (o.kind != ObjectKind::Text) return false;
  if (k == "text") { o.text = v; return true; }
  if (k == "font") { o.font.family = v; return true; }
  if (k == "fontSize") return ToDouble(v, o.font.size);
  if (k == "fontStyle") {
    // Each flag is set or cleared by the presence of its letter, so order doesn't matter: "ub"
    // equals "bu", and an empty value clears all three. Other letters are ignored and the edit
    // still succeeds.
    o.font.bold = v.find('b') != std::string::npos;
    o.font.italic = v.find('i') != std::string::npos;
    o.font.underline = v.find('u') != std::string::npos;
    return true;
  }
  if (k == "align") {
    // The word is checked before assignment because the mapping below would turn any unknown word
    // into left alignment.
    if (v != "left" && v != "center" && v != "right") return false;
    o.hAlign = v == "center" ? 1 : v == "right" ? 2 : 0;
    return true;
  }
  if (k == "valign") {
    if (v != "top" && v != "center" && v != "bottom") return false;
    o.vAlign = v == "center" ? 1 : v == "bottom" ? 2 : 0;
    return true;
  }
  if (k == "wordWrap") return ToBool(v, o.wordWrap);
  if (k == "format") { o.format = v; return true; }
  if (k == "frame") {
    // The mask is built anew rather than added to, so a side whose letter is missing is switched
    // off: "lt" leaves only the left and top sides, whatever was set before.
    o.frame = (v.find('l') != std::string::npos ? unsigned(kFrameLeft) : 0u) | (v.find('t') != std::string::npos ? unsigned(kFrameTop) : 0u) |
              (v.find('r') != std::string::npos ? unsigned(kFrameRight) : 0u) | (v.find('b') != std::string::npos ? unsigned(kFrameBottom) : 0u);
    return true;
  }
  return false;
}

// Item data role holding the page, band and object indexes of a tree item; FillTree writes it, and
// selection handling and Select read it.
constexpr int kSelRole = Qt::UserRole + 1;

}  // namespace

// The report is held by reference and edited in place, so it must outlive the dialog. Closing
// without saving leaves the edits in the caller's object; only the file stays as it was.
ReportDesigner::ReportDesigner(Report& report, std::string fileName, QWidget* parent)
    : QDialog(parent), report_(report), fileName_(std::move(fileName)) {
  setWindowTitle(QStringLiteral("Дизайнер отчета - ") + Q(fileName_));
  resize(1100, 700);
  auto* split = new QSplitter(this);
  auto* left = new QWidget(split);
  auto* lv = new QVBoxLayout(left);
  tree_ = new QTreeWidget(left);
  tree_->setHeaderLabel(QStringLiteral("Страницы, полосы и объекты"));
  props_ = new QTableWidget(0, 2, left);
  props_->setHorizontalHeaderLabels({QStringLiteral("Свойство"), QStringLiteral("Значение")});
  props_->horizontalHeader()->setStretchLastSection(true);
  props_->verticalHeader()->hide();
  lv->addWidget(tree_, 1);
  lv->addWidget(props_, 1);
  auto* right = new QWidget(split);
  auto* rv = new QVBoxLayout(right);
  auto* bar = new QHBoxLayout;
  auto* btnAdd = new QPushButton(QStringLiteral("Добавить текст"), right);
  auto* btnDel = new QPushButton(QStringLiteral("Удалить объект"), right);
  auto* btnPreview = new QPushButton(QStringLiteral("Просмотр и печать"), right);
  auto* btnSave = new QPushButton(QStringLiteral("Сохранить"), right);
  auto* btnClose = new QPushButton(QStringLiteral("Закрыть"), right);
  pageNo_ = new QSpinBox(right);
  pageNo_->setPrefix(QStringLiteral("Страница "));
  pageNo_->setMinimum(1);
  for (QWidget* w : {static_cast<QWidget*>(btnAdd), static_cast<QWidget*>(btnDel), static_cast<QWidget*>(pageNo_),
                     static_cast<QWidget*>(btnPreview), static_cast<QWidget*>(btnSave), static_cast<QWidget*>(btnClose)})
    bar->addWidget(w);
  rv->addLayout(bar);
  auto* scroll = new QScrollArea(right);
  preview_ = new QLabel(scroll);
  preview_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  scroll->setWidget(preview_);
  scroll->setWidgetResizable(true);
  rv->addWidget(scroll, 1);
  status_ = new QLabel(right);
  status_->setWordWrap(true);
  rv->addWidget(status_);
  split->addWidget(left);
  split->addWidget(right);
  split->setStretchFactor(1, 2);
  auto* main = new QVBoxLayout(this);
  main->addWidget(split);

  connect(tree_, &QTreeWidget::itemSelectionChanged, this, &ReportDesigner::OnSelectionChanged);
  connect(props_, &QTableWidget::cellChanged, this, &ReportDesigner::OnCellChanged);
  connect(btnAdd, &QPushButton::clicked, this, &ReportDesigner::AddText);
  connect(btnDel, &QPushButton::clicked, this, &ReportDesigner::DeleteObject);
  // The spin box chooses which prepared page is drawn. RefreshPreview takes no page argument and
  // reads the number from the box itself.
  connect(pageNo_, &QSpinBox::valueChanged, this, [this] { RefreshPreview(); });
  connect(btnPreview, &QPushButton::clicked, this, [this] {
    // Layout errors are turned into a message here because an exception must not travel out
    // through Qt's signal delivery.
    try {
      ShowPreview(report_, this);
    } catch (const JQException& e) {
      QMessageBox::critical(this, QStringLiteral("Ошибка"), Q(e.text));
    }
  });
  connect(btnSave, &QPushButton::clicked, this, [this] {
    if (!Save())
      QMessageBox::critical(this, QStringLiteral("Ошибка"), QStringLiteral("Невозможно сохранить файл отчета."));
  });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  // Runs after the widgets exist and are connected. The selection is still all -1, so no tree item
  // matches it and the property table starts empty.
  FillTree();
  RefreshPreview();
}

void ReportDesigner::FillTree() {
  // Clearing and refilling the tree can emit selection signals. With the flag set
  // OnSelectionChanged ignores them, so sel_ survives the rebuild and can be matched again below.
  filling_ = true;
  tree_->clear();
  for (size_t p = 0; p < report_.pages.size(); ++p) {
    const auto& page = report_.pages[p];
    auto* pi = new QTreeWidgetItem(tree_, {QStringLiteral("Страница ") + Q(page.name)});
    // A page is stored as {p, -1, -1}, a band as {p, b, -1} and an object as {p, b, o}. These are
    // positions in the report's vectors, so the tree has to be rebuilt whenever elements are added
    // or removed.
    pi->setData(0, kSelRole, QList<QVariant>{int(p), -1, -1});
    for (size_t b = 0; b < page.bands.size(); ++b) {
      const auto& band = page.bands[b];
      auto* bi = new QTreeWidgetItem(pi, {QString(BandTypeName(band.type)) + ": " + Q(band.name)});
      bi->setData(0, kSelRole, QList<QVariant>{int(p), int(b), -1});
      for (size_t o = 0; o < band.objects.size(); ++o) {
        const auto& obj = band.objects[o];
        QString kind = obj.kind == ObjectKind::Text ? "Текст" : obj.kind == ObjectKind::Line ? "Линия" : "Рамка";
        auto* oi = new QTreeWidgetItem(bi, {kind + ": " + Q(obj.name)});
        oi->setData(0, kSelRole, QList<QVariant>{int(p), int(b), int(o)});
      }
    }
  }
  tree_->expandAll();
  filling_ = false;
  // Keep the selection where it was.
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
    auto l = (*it)->data(0, kSelRole).toList();
    if (l.size() == 3 && l[0].toInt() == sel_.page && l[1].toInt() == sel_.band && l[2].toInt() == sel_.object) {
      // The flag is already off here, so making the item current runs OnSelectionChanged, which
      // reads the same indexes back and fills the property table.
      tree_->setCurrentItem(*it);
      break;
    }
  }
}

void ReportDesigner::OnSelectionChanged() {
  if (filling_) return;
  auto* it = tree_->currentItem();
  // Reset first, so that having no current item empties the property table instead of keeping the
  // former element.
  sel_ = {};
  if (it) {
    auto l = it->data(0, kSelRole).toList();
    if (l.size() == 3) sel_ = {l[0].toInt(), l[1].toInt(), l[2].toInt()};
  }
  FillProperties();
}

void ReportDesigner::FillProperties() {
  // Setting an item emits cellChanged. Without the flag each filled value would come back through
  // OnCellChanged as a user edit and start another refill.
  filling_ = true;
  props_->setRowCount(0);
  Props p;
  // Only the page index is checked against the report. A band or object index that isn't negative
  // must already be valid, so code that changes those vectors has to adjust sel_ before calling
  // this.
  if (sel_.page >= 0 && sel_.page < static_cast<int>(report_.pages.size())) {
    auto& page = report_.pages[static_cast<size_t>(sel_.page)];
    if (sel_.band < 0) p = PageProps(page);
    else if (sel_.object < 0) p = BandProps(page.bands[static_cast<size_t>(sel_.band)]);
    else p = ObjectProps(page.bands[static_cast<size_t>(sel_.band)].objects[static_cast<size_t>(sel_.object)]);
  }
  props_->setRowCount(static_cast<int>(p.size()));
  for (size_t i = 0; i < p.size(); ++i) {
    auto* k = new QTableWidgetItem(Q(p[i].first));
    // The name column is read-only because OnCellChanged takes the property key from its text.
    k->setFlags(k->flags() & ~Qt::ItemIsEditable);
    props_->setItem(static_cast<int>(i), 0, k);
    props_->setItem(static_cast<int>(i), 1, new QTableWidgetItem(Q(p[i].second)));
  }
  filling_ = false;
}

void ReportDesigner::OnCellChanged(int row, int column) {
  if (filling_ || column != 1) return;
  std::string key = props_->item(row, 0)->text().toStdString();
  std::string value = props_->item(row, 1)->text().toStdString();
  if (!SetProperty(key, value)) {
    status_->setText(QStringLiteral("Недопустимое значение свойства ") + Q(key));
    // Puts the stored value back over the refused text. After an accepted edit SetProperty does
    // the refill itself.
    FillProperties();
  }
}

// Walks the tree from the top, each parent before its children, and takes the first match. If a
// page and one of its bands share a name, the page is chosen. The selection stays unchanged when
// nothing matches.
bool ReportDesigner::Select(const std::string& name) {
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
    auto l = (*it)->data(0, kSelRole).toList();
    if (l.size() != 3) continue;
    Sel s{l[0].toInt(), l[1].toInt(), l[2].toInt()};
    auto& page = report_.pages[static_cast<size_t>(s.page)];
    std::string n = s.band < 0 ? page.name
                    : s.object < 0 ? page.bands[static_cast<size_t>(s.band)].name
                                   : page.bands[static_cast<size_t>(s.band)].objects[static_cast<size_t>(s.object)].name;
    if (n == name) {
      tree_->setCurrentItem(*it);
      // Set directly as well, because no selection signal comes when the item was already current.
      sel_ = s;
      FillProperties();
      return true;
    }
  }
  return false;
}

bool ReportDesigner::SetProperty(const std::string& property, const std::string& value) {
  if (sel_.page < 0 || sel_.page >= static_cast<int>(report_.pages.size())) return false;
  auto& page = report_.pages[static_cast<size_t>(sel_.page)];
  bool ok;
  // The first -1 on the way down decides the level: no band means the page itself, no object means
  // the band.
  if (sel_.band < 0) ok = SetPageProp(page, property, value);
  else if (sel_.object < 0) ok = SetBandProp(page.bands[static_cast<size_t>(sel_.band)], property, value);
  else ok = SetObjectProp(page.bands[static_cast<size_t>(sel_.band)].objects[static_cast<size_t>(sel_.object)], property, value);
  if (!ok) return false;
  // Tree labels are made of names and band types, so other edits don't need a rebuild.
  if (property == "name" || property == "type") FillTree();
  // Shows the value in its stored form: "12,50" typed for a width turns into "12.5".
  FillProperties();
  RefreshPreview();
  return true;
}

// Searches the same lists that fill the table, so numbers come back as formatted text. The result
// is empty when no page is selected or the key isn't listed for the element, such as "font" on a
// line.
std::string ReportDesigner::Property(const std::string& property) const {
  if (sel_.page < 0 || sel_.page >= static_cast<int>(report_.pages.size())) return {};
  const auto& page = report_.pages[static_cast<size_t>(sel_.page)];
  Props p = sel_.band < 0 ? PageProps(page)
            : sel_.object < 0 ? BandProps(page.bands[static_cast<size_t>(sel_.band)])
                              : ObjectProps(page.bands[static_cast<size_t>(sel_.band)].objects[static_cast<size_t>(sel_.object)]);
  for (const auto& [k, v] : p)
    if (k == property) return v;
  return {};
}

void ReportDesigner::AddText() {
  // A selected object is enough too, since its band index is set; the new text then joins that
  // band.
  if (sel_.page < 0 || sel_.band < 0) {
    status_->setText(QStringLiteral("Выберите полосу, в которую добавить текст"));
    return;
  }
  auto& band = report_.pages[static_cast<size_t>(sel_.page)].bands[static_cast<size_t>(sel_.band)];
  ReportObject o;
  // Takes the lowest free number: with Memo1 and Memo3 present the new object becomes Memo2.
  int n = 1;
  while (report_.FindObject("Memo" + std::to_string(n))) ++n;
  o.name = "Memo" + std::to_string(n);
  o.width = 40;
  // At most 5, but no taller than the band: a band of height 3 gets a text of height 3.
  o.height = std::min(5.0, band.height);
  o.text = "Текст";
  band.objects.push_back(o);
  // Points to the appended object before FillTree runs, which then selects it in the new tree.
  sel_.object = static_cast<int>(band.objects.size()) - 1;
  FillTree();
  FillProperties();
  RefreshPreview();
}

void ReportDesigner::DeleteObject() {
  if (sel_.page < 0 || sel_.band < 0 || sel_.object < 0) return;
  auto& objs = report_.pages[static_cast<size_t>(sel_.page)].bands[static_cast<size_t>(sel_.band)].objects;
  objs.erase(objs.begin() + sel_.object);
  // Later objects have moved down by one, so the old index would now mean a neighbour or lie past
  // the end. The selection goes up to the band.
  sel_.object = -1;
  FillTree();
  FillProperties();
  RefreshPreview();
}

void ReportDesigner::RefreshPreview() {
  try {
    // The whole report is laid out anew on each call, including a mere change of page number. Only
    // a JQException is handled below; other exceptions pass to the caller.
    PreparedReport r = report_.Prepare();
    previewPages_ = static_cast<int>(r.pages.size());
    previewError_.clear();
    // Lowering the maximum below the current number changes the value and emits valueChanged,
    // which runs this method once more inside itself. The inner run finds the range already
    // settled. The maximum stays at least 1 to agree with the minimum, even for an empty result.
    pageNo_->setMaximum(std::max(1, previewPages_));
    // Page numbers start at 1 and vector indexes at 0: number 3 of 3 pages gives index 2.
    int idx = std::min(pageNo_->value(), std::max(1, previewPages_)) - 1;
    if (previewPages_ > 0)
      preview_->setPixmap(QPixmap::fromImage(RenderPageImage(r.pages[static_cast<size_t>(idx)], 3.0)));
    status_->setText(QStringLiteral("Страниц: ") + QString::number(previewPages_));
  } catch (const JQException& e) {
    // A failed layout drops the count and the picture, so no page from an earlier layout stays
    // visible beside the error text.
    previewError_ = e.text;
    previewPages_ = 0;
    preview_->clear();
    status_->setText(Q(e.text));
  }
}

bool ReportDesigner::Save() { return report_.SaveToFile(fileName_); }

}  // namespace dortex::report
