// Report texts with expressions: parsed and evaluated against a few names
// of each value type.

#include "platform/report/ReportExpr.h"
#include "platform/report/ReportFormat.h"
#include "runtime/JQException.h"

using namespace dortex::report;

namespace {

class Names : public EvalScope {
 public:
  ReportValue Resolve(const std::string&, const std::string& name) override {
    if (name == "I") return ReportValue::Int(INT64_MIN);
    if (name == "F") return ReportValue::Float(1e300);
    if (name == "D") return ReportValue::Date(45000.5);
    if (name == "S") return ReportValue::Text("текст");
    if (name == "B") return ReportValue::Bool(true);
    if (name == "N") return ReportValue::Null();
    throw JQException(0, "Неизвестное имя " + name);
  }
  // No rows are needed: an aggregate without arguments is the integer 3, one with arguments the
  // float 2.5.
  ReportValue Aggregate(const ExprNode& n) override { return n.args.empty() ? ReportValue::Int(3) : ReportValue::Float(2.5); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The try surrounds the whole loop, so a JQException that gets out of one part also drops the
  // parts after it.
  try {
    Names scope;
    for (const auto& part : ParseTemplateText(std::string_view(reinterpret_cast<const char*>(data), size))) {
      if (!part.expr) continue;
      std::vector<const ExprNode*> aggregates;
      CollectAggregates(part.expr, aggregates);
      ReportValue v = Evaluate(*part.expr, scope);
      ValueToText(v, ',');
      // The formats are applied whatever type v has: a text of just S brings a string to the
      // number and date patterns.
      ApplyDisplayFormat("number:# ##0.00", v, ',');
      ApplyDisplayFormat("hm", v, ',');
      ApplyDisplayFormat("date:dd.mm.yyyy hh:nn", v, ',');
    }
  } catch (const JQException&) {
  }
  return 0;
}
