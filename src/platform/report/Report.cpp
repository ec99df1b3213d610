/*
 * Reads report templates from XML, writes them back, and lays them out into pages of positioned
 * items. Prepare() hands the template to LayoutEngine, which sorts each page's bands into blocks,
 * walks the data set of each block and emits bands downwards, breaking pages as they fill.
 * Expressions in texts and conditions call back into Resolve and Aggregate, so their results
 * depend on engine state at that moment: the current data set, a possible snapshot of an earlier
 * row, and the running totals. Data sets named by data bands must be bound before Prepare(),
 * otherwise layout throws.
 */
#include "platform/report/Report.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

#include "runtime/JQException.h"
#include "runtime/TextUtil.h"
#include "platform/report/ReportExpr.h"
#include "platform/report/ReportFormat.h"

namespace dortex::report {

namespace {

struct BandName {
  BandType type;
  const char* name;
};
// Serves both directions of the XML type attribute, so a new BandType needs an entry here to be
// both written and read back.
constexpr BandName kBandNames[] = {
    {BandType::ReportTitle, "ReportTitle"}, {BandType::PageHeader, "PageHeader"},
    {BandType::Header, "Header"},           {BandType::GroupHeader, "GroupHeader"},
    {BandType::MasterData, "MasterData"},   {BandType::DetailData, "DetailData"},
    {BandType::GroupFooter, "GroupFooter"}, {BandType::Footer, "Footer"},
    {BandType::ReportSummary, "ReportSummary"}, {BandType::PageFooter, "PageFooter"},
};

// Changes only the bytes a to z, so multi-byte UTF-8 characters pass through untouched. Data set
// keys and snapshot keys are both built with it, which makes their lookups ignore ASCII case.
std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(QStringView s) { return s.toString().toStdString(); }

// Ten significant digits with a decimal point whatever the locale, so 0.2 is written as "0.2" and
// ReadObject can parse it again.
QString Num(double v) { return QString::number(v, 'g', 10); }

}  // namespace

const char* BandTypeName(BandType t) {
  for (const auto& b : kBandNames)
    if (b.type == t) return b.name;
  // Reached only by a value outside the enum, since the table lists each declared band type.
  return "MasterData";
}

// On an unknown name t keeps its old value, so callers must check the result before using it.
bool BandTypeFromName(const std::string& name, BandType& t) {
  for (const auto& b : kBandNames)
    if (EqualsNoCaseAscii(name, b.name)) { t = b.type; return true; }
  return false;
}

// An inner quote is doubled: a"b becomes "a""b" with the outer quotes included.
std::string QuoteText(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// Lines, frames and empty texts are left out. A form feed ends each page, the last one included,
// so the number of form feeds equals the number of pages.
std::string PreparedReport::PlainText() const {
  std::string out;
  for (const auto& p : pages) {
    for (const auto& it : p.items)
      if (it.kind == ObjectKind::Text && !it.text.empty()) out += it.text + "\n";
    out += "\f";
  }
  return out;
}

Report::Report() = default;
Report::~Report() = default;

// Leaves dataSets_ and error_ alone: bindings survive loading another template, and a failed load
// can clear the report and still keep its message.
void Report::Clear() {
  pages.clear();
  title.clear();
  decimalSeparator = ',';
  variables_.clear();
  fileName_.clear();
}

// ---------------------------------------------------------------- XML

namespace {

// Reads attributes only and does not move the reader; the caller must skip the element afterwards.
// The defaults here have to match what WriteObject leaves out.
void ReadObject(QXmlStreamReader& x, ReportObject& o) {
  auto a = x.attributes();
  auto d = [&](const char* n, double def) { return a.hasAttribute(n) ? a.value(n).toDouble() : def; };
  auto b = [&](const char* n, bool def) {
    return a.hasAttribute(n) ? (a.value(n) == u"true" || a.value(n) == u"1") : def;
  };
  o.name = S(a.value("name"));
  o.left = d("left", 0);
  o.top = d("top", 0);
  o.width = d("width", 0);
  o.height = d("height", 0);
  o.visible = b("visible", true);
  o.text = S(a.value("text"));
  // Assigned only when present, so the family set by ReportFont stays as the default. The colour
  // below works the same way.
  if (a.hasAttribute("font")) o.font.family = S(a.value("font"));
  o.font.size = d("fontSize", 10);
  // Letters may come in any order and combination: "bi" and "ib" both mean bold italic.
  QString st = a.value("fontStyle").toString();
  o.font.bold = st.contains('b');
  o.font.italic = st.contains('i');
  o.font.underline = st.contains('u');
  QStringView al = a.value("align");
  // An absent or unrecognised alignment falls back to 0, which is left here and top for the
  // vertical one below.
  o.hAlign = al == u"center" ? 1 : al == u"right" ? 2 : 0;
  QStringView va = a.value("valign");
  o.vAlign = va == u"center" ? 1 : va == u"bottom" ? 2 : 0;
  o.wordWrap = b("wordWrap", false);
  o.format = S(a.value("format"));
  QString fr = a.value("frame").toString();
  // Each letter sets its own bit, so "lt" gives 1 | 2 = 3 and an absent attribute gives 0.
  o.frame = (fr.contains('l') ? unsigned(kFrameLeft) : 0u) | (fr.contains('t') ? unsigned(kFrameTop) : 0u) |
            (fr.contains('r') ? unsigned(kFrameRight) : 0u) | (fr.contains('b') ? unsigned(kFrameBottom) : 0u);
  o.lineWidth = d("lineWidth", 0.2);
  if (a.hasAttribute("color")) o.color = S(a.value("color"));
  o.fill = S(a.value("fill"));
}

// Omits most attributes that equal the value ReadObject would assume, which keeps files short.
// Changing a default in one function without the other alters templates on a save and reload.
void WriteObject(QXmlStreamWriter& w, const ReportObject& o) {
  w.writeStartElement(o.kind == ObjectKind::Text ? "text" : o.kind == ObjectKind::Line ? "line" : "frame");
  w.writeAttribute("name", Q(o.name));
  w.writeAttribute("left", Num(o.left));
  w.writeAttribute("top", Num(o.top));
  w.writeAttribute("width", Num(o.width));
  w.writeAttribute("height", Num(o.height));
  if (!o.visible) w.writeAttribute("visible", "false");
  // Lines and frames carry none of these attributes, so values set on such an object in memory are
  // not kept in the file.
  if (o.kind == ObjectKind::Text) {
    w.writeAttribute("text", Q(o.text));
    w.writeAttribute("font", Q(o.font.family));
    w.writeAttribute("fontSize", Num(o.font.size));
    QString st;
    if (o.font.bold) st += 'b';
    if (o.font.italic) st += 'i';
    if (o.font.underline) st += 'u';
    if (!st.isEmpty()) w.writeAttribute("fontStyle", st);
    if (o.hAlign) w.writeAttribute("align", o.hAlign == 1 ? "center" : "right");
    if (o.vAlign) w.writeAttribute("valign", o.vAlign == 1 ? "center" : "bottom");
    if (o.wordWrap) w.writeAttribute("wordWrap", "true");
    if (!o.format.empty()) w.writeAttribute("format", Q(o.format));
    if (o.frame) {
      QString f;
      if (o.frame & kFrameLeft) f += 'l';
      if (o.frame & kFrameTop) f += 't';
      if (o.frame & kFrameRight) f += 'r';
      if (o.frame & kFrameBottom) f += 'b';
      w.writeAttribute("frame", f);
    }
  }
  // A text uses the line width only for its frame, so without a frame the attribute is dropped and
  // reads back as 0.2.
  if (o.kind != ObjectKind::Text || o.frame) w.writeAttribute("lineWidth", Num(o.lineWidth));
  if (o.color != "#000000") w.writeAttribute("color", Q(o.color));
  if (!o.fill.empty()) w.writeAttribute("fill", Q(o.fill));
  w.writeEndElement();
}

}  // namespace

bool Report::LoadFromFile(const std::string& path) {
  Clear();
  QFile f(Q(path));
  if (!f.open(QIODevice::ReadOnly)) {
    error_ = "Файл отчета не найден: " + path;
    return false;
  }
  QByteArray data = f.readAll();
  // LoadFromXml leaves its own message in error_; the path is put in front of it here.
  if (!LoadFromXml(data.toStdString())) {
    error_ = path + ": " + error_;
    return false;
  }
  // Must come after LoadFromXml, whose Clear() would wipe the name again.
  fileName_ = path;
  return true;
}

// Replaces the whole template. Any failure goes through fail, so the caller gets either a complete
// report or an empty one, never a half-read one.
bool Report::LoadFromXml(const std::string& xml) {
  Clear();
  error_.clear();
  QXmlStreamReader x(QByteArray::fromStdString(xml));
  // Clears whatever was read so far before storing the message.
  auto fail = [&](const std::string& what) {
    Clear();
    error_ = what;
    return false;
  };
  if (!x.readNextStartElement() || x.name() != u"report") return fail("файл не является шаблоном отчета");
  title = S(x.attributes().value("title"));
  // Accepts exactly one character; a missing or longer value leaves the ',' that Clear() has just
  // set.
  if (auto s = x.attributes().value("decimalSeparator"); s.size() == 1) decimalSeparator = static_cast<char>(s.at(0).toLatin1());
  // readNextStartElement returns false at the parent's closing tag, so each nested loop ends with
  // its own element. This works only if each child is consumed to its end: variables and objects
  // by skipCurrentElement, pages and bands by their inner loops.
  while (x.readNextStartElement()) {
    if (x.name() == u"variable") {
      // A repeated variable name overwrites the earlier expression instead of adding a second
      // entry.
      SetVariable(S(x.attributes().value("name")), S(x.attributes().value("expression")));
      x.skipCurrentElement();
    } else if (x.name() == u"page") {
      ReportPage p;
      auto a = x.attributes();
      auto d = [&](const char* n, double def) { return a.hasAttribute(n) ? a.value(n).toDouble() : def; };
      p.name = S(a.value("name"));
      p.width = d("width", 210);
      p.height = d("height", 297);
      p.marginLeft = d("marginLeft", 10);
      p.marginTop = d("marginTop", 10);
      p.marginRight = d("marginRight", 10);
      p.marginBottom = d("marginBottom", 10);
      while (x.readNextStartElement()) {
        // Unknown elements are rejected instead of skipped, so a template with a mistyped tag
        // fails to load rather than losing content silently.
        if (x.name() != u"band") return fail("неизвестный элемент \"" + S(x.name()) + "\" в странице");
        ReportBand band;
        auto ba = x.attributes();
        if (!BandTypeFromName(S(ba.value("type")), band.type))
          return fail("неизвестный тип полосы \"" + S(ba.value("type")) + "\"");
        band.name = S(ba.value("name"));
        band.height = ba.hasAttribute("height") ? ba.value("height").toDouble() : 5;
        // Anything but the exact text "false" leaves the band visible, including a missing
        // attribute.
        band.visible = ba.value("visible") != u"false";
        band.dataSet = S(ba.value("dataSet"));
        band.condition = S(ba.value("condition"));
        band.masterField = S(ba.value("masterField"));
        band.detailField = S(ba.value("detailField"));
        band.repeatOnEveryPage = ba.value("repeatOnEveryPage") == u"true";
        while (x.readNextStartElement()) {
          ReportObject o;
          if (x.name() == u"text") o.kind = ObjectKind::Text;
          else if (x.name() == u"line") o.kind = ObjectKind::Line;
          else if (x.name() == u"frame") o.kind = ObjectKind::Frame;
          else return fail("неизвестный объект \"" + S(x.name()) + "\"");
          ReadObject(x, o);
          band.objects.push_back(std::move(o));
          x.skipCurrentElement();
        }
        p.bands.push_back(std::move(band));
      }
      pages.push_back(std::move(p));
    } else {
      return fail("неизвестный элемент \"" + S(x.name()) + "\"");
    }
  }
  // Broken XML also makes readNextStartElement return false, which looks like a normal end to the
  // loops above. Only this check tells the two apart.
  if (x.hasError()) return fail("ошибка XML: " + x.errorString().toStdString());
  return true;
}

std::string Report::ToXml() const {
  QByteArray out;
  QXmlStreamWriter w(&out);
  w.setAutoFormatting(true);
  w.setAutoFormattingIndent(1);
  w.writeStartDocument();
  w.writeStartElement("report");
  if (!title.empty()) w.writeAttribute("title", Q(title));
  w.writeAttribute("decimalSeparator", QString(QChar(decimalSeparator)));
  for (const auto& v : variables_) {
    w.writeStartElement("variable");
    w.writeAttribute("name", Q(v.name));
    // A variable holding a ready value is saved as expression text: texts are quoted, other values
    // use '.' whatever decimalSeparator is. After reloading it is an expression, no longer a
    // stored value.
    w.writeAttribute("expression", Q(v.hasValue ? (v.value.type == ReportValue::Type::Text ? QuoteText(v.value.s)
                                                                                          : ValueToText(v.value, '.'))
                                                : v.expression));
    w.writeEndElement();
  }
  for (const auto& p : pages) {
    w.writeStartElement("page");
    w.writeAttribute("name", Q(p.name));
    w.writeAttribute("width", Num(p.width));
    w.writeAttribute("height", Num(p.height));
    w.writeAttribute("marginLeft", Num(p.marginLeft));
    w.writeAttribute("marginTop", Num(p.marginTop));
    w.writeAttribute("marginRight", Num(p.marginRight));
    w.writeAttribute("marginBottom", Num(p.marginBottom));
    for (const auto& b : p.bands) {
      w.writeStartElement("band");
      w.writeAttribute("type", BandTypeName(b.type));
      w.writeAttribute("name", Q(b.name));
      w.writeAttribute("height", Num(b.height));
      if (!b.visible) w.writeAttribute("visible", "false");
      if (!b.dataSet.empty()) w.writeAttribute("dataSet", Q(b.dataSet));
      if (!b.condition.empty()) w.writeAttribute("condition", Q(b.condition));
      if (!b.masterField.empty()) w.writeAttribute("masterField", Q(b.masterField));
      if (!b.detailField.empty()) w.writeAttribute("detailField", Q(b.detailField));
      if (b.repeatOnEveryPage) w.writeAttribute("repeatOnEveryPage", "true");
      for (const auto& o : b.objects) WriteObject(w, o);
      w.writeEndElement();
    }
    w.writeEndElement();
  }
  w.writeEndElement();
  w.writeEndDocument();
  return out.toStdString();
}

// QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed write
// leaves an existing template as it was.
bool Report::SaveToFile(const std::string& path) const {
  QSaveFile f(Q(path));
  if (!f.open(QIODevice::WriteOnly)) return false;
  std::string xml = ToXml();
  if (f.write(xml.data(), static_cast<qint64>(xml.size())) != static_cast<qint64>(xml.size())) {
    f.cancelWriting();
    return false;
  }
  return f.commit();
}

// ---------------------------------------------------------- lookups

ReportObject* Report::FindObject(const std::string& name) {
  // Pages, bands and objects are searched in template order and the first match wins when names
  // repeat. The pointer refers into the vectors, so adding or removing elements can invalidate it.
  for (auto& p : pages)
    for (auto& b : p.bands)
      for (auto& o : b.objects)
        if (EqualsNoCaseAscii(o.name, name)) return &o;
  return nullptr;
}

// Same order and same pointer lifetime as FindObject.
ReportBand* Report::FindBand(const std::string& name) {
  for (auto& p : pages)
    for (auto& b : p.bands)
      if (EqualsNoCaseAscii(b.name, name)) return &b;
  return nullptr;
}

// The pointer refers into variables_ and may dangle once another variable is added.
Report::Variable* Report::FindVariable(const std::string& name) {
  for (auto& v : variables_)
    if (EqualsNoCase(v.name, name)) return &v;
  return nullptr;
}

// Reuses the non-const lookup, which only reads, and returns its result as const again.
const Report::Variable* Report::FindVariable(const std::string& name) const {
  return const_cast<Report*>(this)->FindVariable(name);
}

// An existing variable keeps its position and original spelling; only its content is replaced.
void Report::SetVariable(const std::string& name, const std::string& expression) {
  Variable* v = FindVariable(name);
  if (!v) {
    variables_.push_back({name, {}, false, {}});
    v = &variables_.back();
  }
  v->expression = expression;
  // Drops a value stored by SetVariableValue; otherwise Resolve would go on returning it and
  // ignore the new expression.
  v->hasValue = false;
  v->value = {};
}

void Report::SetVariableText(const std::string& name, const std::string& text) { SetVariable(name, QuoteText(text)); }
void Report::SetVariableBool(const std::string& name, bool value) { SetVariable(name, value ? "True" : "False"); }

// SetVariable creates or resets the entry first, so the lookup after it finds one and the value is
// stored over an empty expression.
void Report::SetVariableValue(const std::string& name, const ReportValue& value) {
  SetVariable(name, "");
  Variable* v = FindVariable(name);
  v->hasValue = true;
  v->value = value;
}

bool Report::HasVariable(const std::string& name) const { return FindVariable(name) != nullptr; }

std::vector<std::string> Report::VariableNames() const {
  std::vector<std::string> n;
  for (const auto& v : variables_) n.push_back(v.name);
  return n;
}

// Gives the same text that ToXml saves. An empty result means either an unknown variable or an
// empty expression; HasVariable tells which.
std::string Report::VariableExpression(const std::string& name) const {
  const Variable* v = FindVariable(name);
  if (!v) return {};
  if (v->hasValue) return v->value.type == ReportValue::Type::Text ? QuoteText(v->value.s) : ValueToText(v->value, '.');
  return v->expression;
}

// Passing null removes the binding. Names differing only in ASCII case share one binding, and the
// last one bound wins.
void Report::BindDataSet(const std::string& name, ReportDataSet* dataSet) {
  if (dataSet) dataSets_[Upper(name)] = dataSet;
  else dataSets_.erase(Upper(name));
}

ReportDataSet* Report::DataSet(const std::string& name) const {
  auto it = dataSets_.find(Upper(name));
  return it == dataSets_.end() ? nullptr : it->second;
}

// ------------------------------------------------------------ layout

class LayoutEngine : public EvalScope {
 public:
  // A totalPages of 0 means the count is not known yet, as on the counting pass.
  LayoutEngine(Report& r, int totalPages) : r_(r), totalPages_(totalPages) {}

  // Moves the pages out and does not reset the counters, so an engine is good for one run. Page
  // numbers continue from one template page to the next.
  PreparedReport Run() {
    for (const auto& page : r_.pages) RunPage(page);
    return std::move(out_);
  }

  char DecimalSeparator() const override { return r_.decimalSeparator; }

  // Looks up an expression's name. An unqualified name is tried as a built-in, then a variable,
  // then a field of the current data set, then a field of any bound one, so a variable hides a
  // field of the same name.
  ReportValue Resolve(const std::string& qualifier, const std::string& name) override {
    if (!qualifier.empty()) {
      ReportDataSet* ds = r_.DataSet(qualifier);
      if (!ds) throw JQException(0, "Набор данных \"" + qualifier + "\" не подключен к отчету");
      return FieldValue(ds, name, true);
    }
    if (EqualsNoCaseAscii(name, "Page#")) return ReportValue::Int(pageNo_);
    // While the total is unknown the current page number stands in, so expressions still get an
    // integer.
    if (EqualsNoCaseAscii(name, "TotalPages#")) return ReportValue::Int(totalPages_ > 0 ? totalPages_ : pageNo_);
    if (EqualsNoCaseAscii(name, "Line#")) return ReportValue::Int(line_);
    // The whole part of the date value is the day and the fraction is the time: 45000.75 splits
    // into 45000 for Date and 0.75 for Time.
    if (EqualsNoCaseAscii(name, "Date")) return ReportValue::Date(std::floor(NowDateTime()));
    if (EqualsNoCaseAscii(name, "Time")) { double n = NowDateTime(); return ReportValue::Date(n - std::floor(n)); }
    if (Report::Variable* v = r_.FindVariable(name)) {
      if (v->hasValue) return v->value;
      if (v->expression.empty()) return {};
      // Counts nested variable evaluations and stops endless recursion such as A defined as A + 1.
      // A chain of different variables nested that deep is refused as well.
      if (depth_ > 16) throw JQException(0, "Переменная отчета \"" + name + "\" ссылается сама на себя");
      // Each variable is parsed once per engine and only its evaluation repeats, since the result
      // can change from row to row.
      auto& e = varExpr_[v->name];
      if (!e) e = ParseExpression(v->expression);
      ++depth_;
      ReportValue res = Evaluate(*e, *this);
      --depth_;
      return res;
    }
    if (ds_ && ds_->HasField(name)) return FieldValue(ds_, name, true);
    // Goes through the bound sets in the order of their upper-case names and takes the first that
    // has the field, read at its current cursor position.
    for (const auto& [k, ds] : r_.dataSets_)
      if (ds->HasField(name)) return FieldValue(ds, name, false);
    throw JQException(0, "Неизвестное имя \"" + name + "\" в отчете");
  }

  // Totals are keyed by the address of the expression node, so two SUMs of the same field in
  // different bands count separately. Accumulate fills them; this only reads the result.
  ReportValue Aggregate(const ExprNode& n) override {
    const Acc& a = acc_[&n];
    auto is = [&](const char* f) { return EqualsNoCaseAscii(n.name, f); };
    if (is("COUNT")) return ReportValue::Int(a.count);
    // With nothing accumulated SUM is 0, while AVG, MIN and MAX are null, which also avoids
    // dividing by zero.
    if (!a.count) return is("SUM") ? ReportValue::Int(0) : ReportValue::Null();
    if (is("SUM")) return a.ints ? ReportValue::Int(static_cast<int64_t>(a.sum)) : ReportValue::Float(a.sum);
    if (is("AVG")) return ReportValue::Float(a.sum / static_cast<double>(a.count));
    if (is("MIN")) return a.ints ? ReportValue::Int(static_cast<int64_t>(a.min)) : ReportValue::Float(a.min);
    return a.ints ? ReportValue::Int(static_cast<int64_t>(a.max)) : ReportValue::Float(a.max);
  }

 private:
  // min and max mean something only once count is above zero. ints stays true while the values
  // seen are Int or Bool, and decides whether SUM, MIN and MAX return an integer.
  struct Acc {
    double sum = 0, min = 0, max = 0;
    int64_t count = 0;
    bool ints = true;
  };
  using Row = std::map<std::string, ReportValue>;

  // The snapshot replaces only the current data set; other sets are read live. A field absent from
  // the snapshot gives an empty value, while a live read of an unknown field throws.
  ReportValue FieldValue(ReportDataSet* ds, const std::string& name, bool useSnapshot) {
    if (useSnapshot && snapshot_ && ds == ds_) {
      auto it = snapshot_->find(Upper(name));
      return it == snapshot_->end() ? ReportValue{} : it->second;
    }
    if (!ds->HasField(name)) throw JQException(0, "Неизвестное поле \"" + name + "\" в отчете");
    return ds->Value(name);
  }

  // Copies a whole row under upper-case names, matching the lookup in FieldValue, so it can still
  // be read after the cursor moves on. A null data set gives an empty row.
  static Row Snapshot(ReportDataSet* ds) {
    Row r;
    if (ds)
      for (const auto& f : ds->FieldNames()) r[Upper(f)] = ds->Value(f);
    return r;
  }

  // Parsing once per object is more than a saving: acc_ is keyed by the parsed nodes' addresses,
  // so they must stay the same for the whole run. The template's objects must not move during
  // layout for the same reason.
  const std::vector<TextPart>& Parsed(const ReportObject& o) {
    auto it = parsed_.find(&o);
    if (it == parsed_.end()) it = parsed_.emplace(&o, ParseTemplateText(o.text)).first;
    return it->second;
  }

  std::vector<const ExprNode*> Aggregates(const ReportBand& b) {
    std::vector<const ExprNode*> v;
    for (const auto& o : b.objects)
      if (o.kind == ObjectKind::Text)
        for (const auto& part : Parsed(o)) CollectAggregates(part.expr, v);
    return v;
  }

  // Called once per master row. For the values 4, null and 6, COUNT gives 3 because it counts
  // rows, SUM gives 10 and AVG gives 5, because null values are skipped.
  void Accumulate(const std::vector<const ExprNode*>& nodes) {
    for (const ExprNode* n : nodes) {
      Acc& a = acc_[n];
      if (EqualsNoCaseAscii(n->name, "COUNT")) { ++a.count; continue; }
      if (n->args.empty()) continue;
      ReportValue v = Evaluate(*n->args[0], *this);
      if (v.IsNull()) continue;
      double d = v.AsDouble();
      if (v.type != ReportValue::Type::Int && v.type != ReportValue::Type::Bool) a.ints = false;
      // The first value seeds both limits; otherwise the initial 0 would win as the minimum of 3
      // and 5.
      if (!a.count) a.min = a.max = d;
      a.min = std::min(a.min, d);
      a.max = std::max(a.max, d);
      a.sum += d;
      ++a.count;
    }
  }
  void Reset(const std::vector<const ExprNode*>& nodes) {
    for (const ExprNode* n : nodes) acc_[n] = Acc{};
  }

  // The display format is applied to each expression's value separately; the literal text between
  // them is copied as it is.
  std::string ObjectText(const ReportObject& o) {
    std::string s;
    for (const auto& part : Parsed(o)) {
      if (!part.expr) { s += part.literal; continue; }
      s += ApplyDisplayFormat(o.format, Evaluate(*part.expr, *this), r_.decimalSeparator);
    }
    return s;
  }

  // Places the band's objects at y on the last page without checking for room or moving y_.
  // Callers advance the position themselves, which lets footers be placed outside the normal flow.
  void Emit(const ReportBand& b, double y) {
    for (const auto& o : b.objects) {
      if (!o.visible) continue;
      PreparedItem it;
      it.kind = o.kind;
      it.x = page_->marginLeft + o.left;
      it.y = y + o.top;
      it.w = o.width;
      it.h = o.height;
      it.font = o.font;
      it.hAlign = o.hAlign;
      it.vAlign = o.vAlign;
      it.wordWrap = o.wordWrap;
      it.frame = o.frame;
      it.lineWidth = o.lineWidth;
      it.color = o.color;
      it.fill = o.fill;
      if (o.kind == ObjectKind::Text) it.text = ObjectText(o);
      cur().items.push_back(std::move(it));
    }
  }

  PreparedPage& cur() { return out_.pages.back(); }

  // Prints a band in the flow, moving to a new page first if it does not fit. A hidden band takes
  // no space.
  void PrintBand(const ReportBand& b) {
    if (!b.visible) return;
    // With a page height of 297, a bottom margin of 10 and a 10 high footer, bottom_ is 277, so a
    // band of 5 at 275 moves on. The second condition keeps a band taller than the page from
    // leaving a page with only headers behind; the small tolerance absorbs rounding.
    if (y_ + b.height > bottom_ && y_ > pageTop_ + 0.001) {
      NewPage();
    }
    Emit(b, y_);
    y_ += b.height;
  }

  // Stacks the page footers so that the last one ends at the bottom margin. With footers of 5 and
  // 8 on a 297 high page with margin 10, they start at 274 and 279.
  void FinishPage() {
    double y = page_->height - page_->marginBottom;
    for (const ReportBand* f : pageFooters_) y -= f->visible ? f->height : 0;
    for (const ReportBand* f : pageFooters_) {
      if (!f->visible) continue;
      Emit(*f, y);
      y += f->height;
    }
  }

  // Emits straight to the page instead of through PrintBand, which could ask for another page and
  // recurse.
  void StartPage(bool first) {
    ++pageNo_;
    out_.pages.push_back({page_->width, page_->height, {}});
    y_ = page_->marginTop;
    bottom_ = page_->height - page_->marginBottom;
    // Reserves room for the footers now, although FinishPage prints them only when the page is
    // complete.
    for (const ReportBand* f : pageFooters_) bottom_ -= f->visible ? f->height : 0;
    // Page footer totals start again on each page; the previous page has already printed its own.
    for (const ReportBand* f : pageFooters_) Reset(Aggregates(*f));
    if (first)
      for (const ReportBand* t : titles_) {
        if (!t->visible) continue;
        Emit(*t, y_);
        y_ += t->height;
      }
    for (const ReportBand* h : pageHeaders_) {
      if (!h->visible) continue;
      Emit(*h, y_);
      y_ += h->height;
    }
    // Marks where content begins, so PrintBand can tell whether anything has been printed on this
    // page yet.
    pageTop_ = y_;
  }

  // The old page's footers must be printed before StartPage raises the page number and resets
  // their totals.
  void NewPage() {
    FinishPage();
    StartPage(false);
    // Headers marked to repeat follow the page header, in the current row's context.
    for (const ReportBand* h : repeat_) {
      if (!h->visible) continue;
      Emit(*h, y_);
      y_ += h->height;
    }
    // Repeated headers do not count as content; without this the next band could trigger a break
    // right below them.
    pageTop_ = y_;
  }

  // One data band with the bands around it. groups runs from outermost to innermost, the reverse
  // of groupFooters.
  struct Block {
    const ReportBand* header = nullptr;
    std::vector<const ReportBand*> groups;
    const ReportBand* master = nullptr;
    std::vector<const ReportBand*> details;
    std::vector<const ReportBand*> groupFooters;  // innermost first
    const ReportBand* footer = nullptr;
  };

  // Sorts the bands by role, splits the rest into blocks, then lays out the page from its title to
  // its summary and last footer.
  void RunPage(const ReportPage& page) {
    page_ = &page;
    titles_.clear();
    pageHeaders_.clear();
    pageFooters_.clear();
    std::vector<const ReportBand*> summaries, flow;
    for (const auto& b : page.bands) {
      switch (b.type) {
        case BandType::ReportTitle: titles_.push_back(&b); break;
        case BandType::PageHeader: pageHeaders_.push_back(&b); break;
        case BandType::PageFooter: pageFooters_.push_back(&b); break;
        case BandType::ReportSummary: summaries.push_back(&b); break;
        default: flow.push_back(&b);
      }
    }
    // Blocks: headers, the data band, its details and footers.
    std::vector<Block> blocks;
    // Cuts the flow into blocks in the fixed order headers, data band, details, footers. Header,
    // MasterData, Footer, Header, MasterData gives two blocks, because a header after a footer
    // cannot belong to the first. Any part may be missing.
    for (size_t i = 0; i < flow.size();) {
      Block bl;
      while (i < flow.size() && (flow[i]->type == BandType::Header || flow[i]->type == BandType::GroupHeader)) {
        if (flow[i]->type == BandType::Header) bl.header = flow[i];
        else bl.groups.push_back(flow[i]);
        ++i;
      }
      // A DetailData band with no MasterData before it takes the master's place and drives the
      // block itself.
      if (i < flow.size() && (flow[i]->type == BandType::MasterData || flow[i]->type == BandType::DetailData))
        bl.master = flow[i++];
      while (i < flow.size() && flow[i]->type == BandType::DetailData) bl.details.push_back(flow[i++]);
      while (i < flow.size() && (flow[i]->type == BandType::GroupFooter || flow[i]->type == BandType::Footer)) {
        if (flow[i]->type == BandType::Footer) bl.footer = flow[i];
        else bl.groupFooters.push_back(flow[i]);
        ++i;
      }
      blocks.push_back(std::move(bl));
    }
    std::vector<const ExprNode*> pageAggs, summaryAggs;
    for (const ReportBand* f : pageFooters_)
      for (auto* n : Aggregates(*f)) pageAggs.push_back(n);
    for (const ReportBand* s : summaries)
      for (auto* n : Aggregates(*s)) summaryAggs.push_back(n);
    // Summary totals are reset once here and then run across all blocks of the page.
    Reset(summaryAggs);

    StartPage(true);
    for (const Block& bl : blocks) RunBlock(bl, pageAggs, summaryAggs);
    // The summary belongs to no row, so unqualified fields are no longer looked up in the last
    // block's data set first.
    ds_ = nullptr;
    snapshot_ = nullptr;
    for (const ReportBand* s : summaries) PrintBand(*s);
    FinishPage();
  }

  // Prints one block: the header, then for each row the closing and opening group bands, the data
  // band and its details, and finally the remaining group footers and the footer.
  void RunBlock(const Block& bl, const std::vector<const ExprNode*>& pageAggs,
                const std::vector<const ExprNode*>& summaryAggs) {
    if (!bl.master) {
      // Header or footer bands without a data band print once.
      ds_ = nullptr;
      snapshot_ = nullptr;
      if (bl.header) PrintBand(*bl.header);
      for (auto* g : bl.groups) PrintBand(*g);
      for (auto* g : bl.groupFooters) PrintBand(*g);
      if (bl.footer) PrintBand(*bl.footer);
      return;
    }
    ReportDataSet* ds = nullptr;
    if (!bl.master->dataSet.empty()) {
      ds = r_.DataSet(bl.master->dataSet);
      if (!ds) throw JQException(0, "Набор данных \"" + bl.master->dataSet + "\" не подключен к отчету");
      ds->First();
      // An empty data set prints nothing for the block, not even its header or footer.
      if (ds->Eof()) return;
    }
    // Collects each total that a master row feeds: page footers, summaries, group footers and the
    // block footer. They differ only in when they are reset.
    std::vector<const ExprNode*> rowAggs = pageAggs;
    rowAggs.insert(rowAggs.end(), summaryAggs.begin(), summaryAggs.end());
    std::vector<std::vector<const ExprNode*>> groupAggs(bl.groups.size());
    for (size_t k = 0; k < bl.groupFooters.size() && k < bl.groups.size(); ++k) {
      // Footers come innermost first, so the index is reversed: with two groups, footer 0 closes
      // group 1 and footer 1 closes group 0. Footers beyond the number of groups are ignored.
      groupAggs[bl.groups.size() - 1 - k] = Aggregates(*bl.groupFooters[k]);
      rowAggs.insert(rowAggs.end(), groupAggs[bl.groups.size() - 1 - k].begin(),
                     groupAggs[bl.groups.size() - 1 - k].end());
    }
    std::vector<const ExprNode*> footerAggs;
    if (bl.footer) footerAggs = Aggregates(*bl.footer);
    Reset(footerAggs);
    rowAggs.insert(rowAggs.end(), footerAggs.begin(), footerAggs.end());

    std::vector<ExprPtr> conds;
    // A group without a condition gets the same empty value on each row, so it starts once and
    // never changes.
    for (auto* g : bl.groups) conds.push_back(g->condition.empty() ? nullptr : ParseExpression(g->condition));

    ds_ = ds;
    snapshot_ = nullptr;
    line_ = 0;
    // Headers repeated after a page break: those of outer blocks, this
    // block's header, and the headers of the groups already started.
    const std::vector<const ReportBand*> outer = repeat_;
    // Rebuilds the list from scratch for the given number of open groups, so headers of groups
    // that have ended drop out.
    auto setRepeat = [&](size_t groupsStarted) {
      repeat_ = outer;
      if (bl.header && bl.header->repeatOnEveryPage) repeat_.push_back(bl.header);
      for (size_t g = 0; g < groupsStarted && g < bl.groups.size(); ++g)
        if (bl.groups[g]->repeatOnEveryPage) repeat_.push_back(bl.groups[g]);
    };
    if (bl.header) PrintBand(*bl.header);
    // Set only after the header is printed; otherwise a page break caused by the header itself
    // would print it twice.
    setRepeat(0);
    std::vector<ReportValue> groupVals(bl.groups.size());
    Row prev;
    bool first = true;
    // Closes groups from the innermost out to downTo: with three groups and downTo 1, levels 2 and
    // 1 are closed. The cursor has already left the group, so fields come from the saved last row.
    auto printGroupFooters = [&](size_t downTo) {
      Row saved = prev;
      snapshot_ = &saved;
      for (size_t level = bl.groups.size(); level-- > downTo;) {
        size_t k = bl.groups.size() - 1 - level;
        if (k < bl.groupFooters.size()) PrintBand(*bl.groupFooters[k]);
      }
      snapshot_ = nullptr;
    };
    for (;;) {
      if (ds && ds->Eof()) break;
      ds_ = ds;
      std::vector<ReportValue> vals;
      for (auto& c : conds) vals.push_back(c ? Evaluate(*c, *this) : ReportValue{});
      // The index of the outermost changed group; equal to the group count when none changed. A
      // change in group 0 also restarts the groups inside it, even if their own values stayed the
      // same. Types are compared as well as texts, so values that merely print alike still differ.
      size_t changed = bl.groups.size();
      if (first) changed = 0;
      else
        for (size_t g = 0; g < vals.size(); ++g)
          if (vals[g].type != groupVals[g].type || ValueToText(vals[g]) != ValueToText(groupVals[g])) { changed = g; break; }
      if (!first && changed < bl.groups.size()) printGroupFooters(changed);
      // Before the new headers print, only the groups that continue may be repeated on a page
      // break.
      setRepeat(changed);
      for (size_t g = changed; g < bl.groups.size(); ++g) {
        // The group's footer has just been printed with the old totals, so the new group can start
        // from zero.
        Reset(groupAggs[g]);
        PrintBand(*bl.groups[g]);
        setRepeat(g + 1);
      }
      groupVals = vals;
      ++line_;
      // Must run while ds_ is still the master set, before RunDetail switches it. Detail rows add
      // nothing to these totals.
      Accumulate(rowAggs);
      PrintBand(*bl.master);
      for (const ReportBand* d : bl.details) RunDetail(*d, ds);
      // RunDetail leaves ds_ on the detail set.
      ds_ = ds;
      // A data band without a data set prints exactly once.
      if (!ds) break;
      // Keeps the row before moving on, because the next row is what reveals that a group has
      // ended.
      prev = Snapshot(ds);
      ds->Next();
      first = false;
    }
    if (ds) printGroupFooters(0);
    repeat_ = outer;
    if (bl.footer) {
      // The cursor is past the end by now, so the footer's fields are read from the last row.
      Row saved = prev;
      snapshot_ = ds ? &saved : nullptr;
      PrintBand(*bl.footer);
      snapshot_ = nullptr;
    }
  }

  // Prints a detail band for one master row, or just once if it names no data set. Each call scans
  // the detail set from its first row, and without both link fields all of its rows are printed.
  void RunDetail(const ReportBand& d, ReportDataSet* master) {
    ReportDataSet* dds = d.dataSet.empty() ? nullptr : r_.DataSet(d.dataSet);
    if (!d.dataSet.empty() && !dds) throw JQException(0, "Набор данных \"" + d.dataSet + "\" не подключен к отчету");
    if (!dds) { PrintBand(d); return; }
    bool linked = master && !d.masterField.empty() && !d.detailField.empty();
    ReportValue key = linked ? master->Value(d.masterField) : ReportValue{};
    for (dds->First(); !dds->Eof(); dds->Next()) {
      // Keys are compared as text, so the two fields need not have the same type.
      if (linked && ValueToText(dds->Value(d.detailField)) != ValueToText(key)) continue;
      // Makes unqualified field names in the band refer to the detail row.
      ds_ = dds;
      PrintBand(d);
    }
  }

  Report& r_;
  int totalPages_;
  PreparedReport out_;
  const ReportPage* page_ = nullptr;
  std::vector<const ReportBand*> titles_, pageHeaders_, pageFooters_, repeat_;
  // y_ is where the next band goes, bottom_ the limit above the page footers, and pageTop_ the end
  // of the headers.
  double y_ = 0, bottom_ = 0, pageTop_ = 0;
  int pageNo_ = 0, line_ = 0, depth_ = 0;
  ReportDataSet* ds_ = nullptr;
  // Points to a local row in RunBlock and must be set back to null before that row goes out of
  // scope.
  const Row* snapshot_ = nullptr;
  std::map<const ReportObject*, std::vector<TextPart>> parsed_;
  std::map<const ExprNode*, Acc> acc_;
  std::map<std::string, ExprPtr> varExpr_;
};

namespace {
// A count instead of a flag, so a nested Prepare() does not end the outer one's state.
int g_preparing = 0;

// A plain search without regard to case. A match in literal text only costs an extra layout pass.
bool NamesTotalPages(const std::string& text) {
  return Utf8ToLower(text).find("totalpages#") != std::string::npos;
}
}  // namespace

// Variables count too, because a text can reach the total through a variable's expression.
bool Report::MentionsTotalPages() const {
  for (const Variable& v : variables_)
    if (NamesTotalPages(v.expression)) return true;
  for (const ReportPage& p : pages)
    for (const ReportBand& b : p.bands) {
      if (NamesTotalPages(b.condition)) return true;
      for (const ReportObject& o : b.objects)
        if (NamesTotalPages(o.text)) return true;
    }
  return false;
}

bool Report::Preparing() { return g_preparing > 0; }

PreparedReport Report::Prepare() {
  // The destructor lowers the count even when layout throws, so Preparing() does not stay true
  // after an error.
  struct Preparing {
    Preparing() { ++g_preparing; }
    ~Preparing() { --g_preparing; }
  } preparing;
  // The first pass counts the pages for TotalPages#; a report that never
  // names it is laid out once.
  const int total = MentionsTotalPages() ? static_cast<int>(LayoutEngine(*this, 0).Run().pages.size()) : 0;
  // A fresh engine is needed because page numbers, totals and positions carry over within one.
  // Data sets are walked again from their first rows.
  PreparedReport out = LayoutEngine(*this, total).Run();
  out.decimalSeparator = decimalSeparator;
  return out;
}

}  // namespace dortex::report
