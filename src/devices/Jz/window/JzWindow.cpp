#include "devices/Jz/window/JzWindow.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "devices/NrvModbus/window/NrvFlags.h"
#include "runtime/DateTime.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

int64_t Int(TIBQuery& q, const char* name) {
  TField* f = q.Active() && !q.IsEmpty() ? q.FindField(name) : nullptr;
  return f && !f->IsNull() ? f->AsInt64() : 0;
}
double Num(TIBQuery& q, const char* name) {
  TField* f = q.Active() && !q.IsEmpty() ? q.FindField(name) : nullptr;
  return f && !f->IsNull() ? f->AsFloat() : 0.0;
}
void Set(TIBQuery& q, const std::string& name, const DbValue& v) { q.FieldByName(name).SetValue(v); }

std::string Two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

}  // namespace

void FormatErrorFlags(const JzFlagTable& table, std::vector<std::string>* lines, std::string* codes, bool channel2,
                      uint8_t mask, uint8_t value) {
  for (int i = 0; i < 8; ++i) {
    if (!((value & mask) >> i & 1)) continue;
    const JzFlagBit& b = table[static_cast<size_t>(i)];
    const char* code = channel2 ? b.code2 : b.code1;
    if (lines) lines->push_back(std::string(code) + " - " + (channel2 ? b.text2 : b.text1));
    if (codes) {
      if (!codes->empty()) *codes += ",";
      *codes += code;
    }
  }
}

JzWindow::JzWindow(const JzWindowFamily& family) : family_(family) {
  const std::string& day = family.dayTable;
  qrCur = MakeQuery("select * from " + family.curTable + "\nwhere HDR_ID=:HDR_ID\norder by CURDATE", true);
  qrDay = MakeQuery("select * from " + day + "\nwhere (HDR_ID=:HDR_ID)\norder by CURDAY", true);
  qrHour = MakeQuery("select * from " + family.hourTable + "\nwhere DAY_ID=:DAY_ID\norder by CURHOUR", true);
  qrTotal = MakeQuery(TotalSql(false));
  qrTotalFirst = MakeQuery("select *\nfrom " + day + "\nwhere (HDR_ID = :HDR_ID) and (CURDAY = :FirstDate)");
  qrTotalLast = MakeQuery("select *\nfrom " + day + "\nwhere (HDR_ID = :HDR_ID) and (CURDAY = :LastDate)", true);
  qrErr = MakeQuery("select * from " + family.hourTable +
                        "\nwhere  (HDR_ID=:HDR_ID) and\n(CURDAY between :FIRSTDATE and :LASTDATE) and \n((ERR1 > 0) or "
                        "(ERR2 > 0))\norder by CURDAY, CURHOUR",
                    true);
  const std::string hc = "select \nSUM(TAU1) as TAU1, SUM(TAU2) as TAU2, \nSUM(TAU1_ERR) as TAU_HC1, SUM(TAU2_ERR) as "
                         "TAU_HC2 \nfrom " + day + "\nwhere (HDR_ID=:HDR_ID) and ";
  qrTF_HC = MakeQuery(hc + "(CURDAY < :FIRSTDATE)");
  qrTL_HC = MakeQuery(hc + "(CURDAY < :LASTDATE)", true);
  qrJournal = MakeQuery("select * from " + family.journalTable + "\nwhere HDR_ID=:HDR_ID\norder by CURDATE");
  qrCur->SetMaster(qrHdr);
  qrDay->SetMaster(qrHdr);
  qrHour->SetMaster(qrDay);
  qrTotal->SetMaster(qrHdr);

  for (TIBQuery* q : {qrCur, qrDay, qrHour, qrErr})
    for (const char* f : {"SERR1", "SERR2", "SERR_SYS"}) q->AddCalcField(f, DbFieldType::Text).DisplayLabel = "НС";
  for (const char* f : {"V1_CALC", "V2_CALC"}) qrTotalLast->AddCalcField(f, DbFieldType::Float).DisplayFormat = "0.000";
  for (const char* f : {"TAU1_CALC", "TAU2_CALC"}) qrTotalLast->AddCalcField(f, DbFieldType::Integer);
  for (const char* f : {"TAU_HC1_TOTAL_CALC", "TAU_HC2_TOTAL_CALC", "TAU1_TOTAL_CALC", "TAU2_TOTAL_CALC"})
    qrTL_HC->AddCalcField(f, DbFieldType::Integer);

  ConfigureOnFirstOpen({qrCur, qrDay, qrHour, qrTotalLast}, [this](TIBQuery& q) { ConfigureFields(q); });

  auto edit = [this](int row, int col, const char* label) { return AddInfoEdit(row, col, label, false); };
  edModel = edit(0, 0, "Тип прибора");
  edNumber = edit(1, 0, "Заводской номер");
  edPtr = edit(0, 1, "Потребитель");
  edPst = edit(1, 1, "Поставщик");
  for (TIBQuery* q : {qrDevices, qrModels})
    q->AddObserver([this](DataSetEvent e) {
      if (e == DataSetEvent::Opened || e == DataSetEvent::Scrolled) ShowInfo();
    });

  BindGrids(qrTotalLast, qrCur, qrDay, qrHour);
}

JzWindow::~JzWindow() = default;

void JzWindow::ShowInfo() {
  edModel->setText(Q(qrModels->Active() && !qrModels->IsEmpty() ? qrModels->FieldByName("MODEL_NAME").AsString()
                                                                  : std::string()));
  if (qrDevices->Active() && !qrDevices->IsEmpty()) {
    char num[32];
    std::snprintf(num, sizeof num, "%0*lld", family_.numberDigits,
                  static_cast<long long>(qrDevices->FieldByName("DEV_NUM").AsInt64()));
    edNumber->setText(num);
    edPtr->setText(Q(qrDevices->FieldByName("DEV_PTR").AsString()));
    edPst->setText(Q(qrDevices->FieldByName("DEV_PST").AsString()));
  }
}

void JzWindow::ConfigureFields(TIBQuery& q) {
  const std::vector<JzColumn>& cols = &q == qrCur ? family_.current
                                      : &q == qrDay ? family_.day
                                      : &q == qrHour ? family_.hour
                                                     : family_.total;
  std::vector<std::string> names;
  for (const JzColumn& c : cols) names.push_back(c.name);
  ShowOnly(q, names);
  for (const JzColumn& c : cols) SetField(q, c.name, c.label, c.format ? c.format : "");
}

std::string JzWindow::TotalSql(bool period) const {
  std::string s = (family_.totalSelect.empty() ? std::string("select SUM(TAU1) as TAU1, SUM(TAU2) as TAU2, SUM(TAU1_ERR) "
                                                              "as TAU1_ERR, SUM(TAU2_ERR) as TAU2_ERR, SUM(ERR) as ERR")
                                                : family_.totalSelect) +
                  " from " + family_.dayTable + " where (HDR_ID=:HDR_ID)";
  if (period) s += " and (CURDAY between :FIRSTDATE and :LASTDATE)";
  return s;
}

void JzWindow::OpenDays(const stPeriod* period) { OpenDayRows(*qrDay, family_.dayTable, HdrId(), period); }

void JzWindow::ClosePeriodQueries() {
  for (TIBQuery* q : {qrTotal, qrTotalFirst, qrTotalLast}) q->Close();
}

void JzWindow::OpenPeriodQueries(TDateTime first, TDateTime last) {
  const DbValue hdr = HdrId();
  ClosePeriodQueries();
  const bool period = first > 0 || last > 0;
  qrTotal->SetMaster(nullptr);
  qrTotal->SetSQL(TotalSql(period));
  qrTotal->ParamByName("HDR_ID") = hdr;
  if (period) {
    qrTotal->ParamByName("FIRSTDATE") = DbValue::Timestamp(first);
    qrTotal->ParamByName("LASTDATE") = DbValue::Timestamp(last);
  }
  qrTotal->Open();
  qrTotalFirst->ParamByName("HDR_ID") = hdr;
  qrTotalFirst->ParamByName("FirstDate") = DbValue::Timestamp(std::trunc(first - 1));
  qrTotalLast->ParamByName("HDR_ID") = hdr;
  qrTotalLast->ParamByName("LastDate") = DbValue::Timestamp(std::trunc(last));
  qrTotalFirst->Open();
  qrTotalLast->Open();
}

void JzWindow::qrCalcFields(TIBQuery& q) {
  if (&q == qrCur || &q == qrDay || &q == qrHour || &q == qrErr) {
    const auto e1 = static_cast<uint8_t>(Int(q, "ERR1")), e2 = static_cast<uint8_t>(Int(q, "ERR2"));
    std::string s1, s2, sys;
    FormatErrorFlags(family_.flags, nullptr, &s1, false, 0x0F, e1);
    FormatErrorFlags(family_.flags, nullptr, &s2, true, 0x0F, e2);
    FormatErrorFlags(family_.flags, nullptr, &sys, false, 0xF0, e1);
    FormatErrorFlags(family_.flags, nullptr, &sys, true, 0x10, e2);
    Set(q, "SERR1", s1);
    Set(q, "SERR2", s2);
    Set(q, "SERR_SYS", sys);
  } else if (&q == qrTotalLast) {
    // An empty start row counts as 0.
    Set(q, "V1_CALC", Num(q, "VF1") - Num(*qrTotalFirst, "VF1"));
    Set(q, "V2_CALC", Num(q, "VF2") - Num(*qrTotalFirst, "VF2"));
    Set(q, "TAU1_CALC", Int(q, "TAU1") - Int(*qrTotalFirst, "TAU1"));
    Set(q, "TAU2_CALC", Int(q, "TAU2") - Int(*qrTotalFirst, "TAU2"));
  } else if (&q == qrTL_HC) {
    Set(q, "TAU_HC1_TOTAL_CALC", Int(q, "TAU_HC1") - Int(*qrTF_HC, "TAU_HC1"));
    Set(q, "TAU_HC2_TOTAL_CALC", Int(q, "TAU_HC2") - Int(*qrTF_HC, "TAU_HC2"));
    Set(q, "TAU1_TOTAL_CALC", Int(q, "TAU1") - Int(*qrTF_HC, "TAU1"));
    Set(q, "TAU2_TOTAL_CALC", Int(q, "TAU2") - Int(*qrTF_HC, "TAU2"));
  }
}

std::optional<std::string> JzWindow::FieldText(TIBQuery& q, int row, TField& f) {
  const std::string& name = f.FieldName();
  if (std::find(family_.minutes.begin(), family_.minutes.end(), name) == family_.minutes.end()) return std::nullopt;
  const DbValue& v = q.ValueAt(row, f.Index());
  if (v.IsNull()) return std::string();
  return nrvwin::MinutesText(static_cast<uint32_t>(std::max<int64_t>(0, v.AsInt64())));
}

QStringList JzWindow::DecodeRow(TIBQuery& q) {
  QStringList out;
  const auto e1 = static_cast<uint8_t>(Int(q, "ERR1")), e2 = static_cast<uint8_t>(Int(q, "ERR2"));
  if (e1 == 0 && e2 == 0) return out;
  std::vector<std::string> lines;
  if (&q == qrCur) {
    lines.push_back("Текущие параметы на " + FormatDateTime(q.FieldByName("CURDATE").AsDateTime()));
  } else if (&q == qrDay) {
    lines.push_back("Среднесуточные параметы на " + FormatDate(q.FieldByName("CURDAY").AsDateTime()));
  } else if (&q == qrHour) {
    const int h = static_cast<int>(Int(q, "CURHOUR"));
    lines.push_back("Часовые параметры параметы на " + FormatDate(q.FieldByName("CURDAY").AsDateTime()) + " с " +
                    Two(h - 1) + ":00 до " + Two(h) + ":00");
  } else {
    return out;
  }
  lines.push_back("");
  FormatErrorFlags(family_.flags, &lines, nullptr, false, 0xF0, e1);
  FormatErrorFlags(family_.flags, &lines, nullptr, true, 0x10, e2);
  if (e1 & 0x0F) {
    lines.push_back("");
    lines.push_back("Канал №1");
    FormatErrorFlags(family_.flags, &lines, nullptr, false, 0x0F, e1);
  }
  if (e2 & 0x0F) {
    lines.push_back("");
    lines.push_back("Канал №2");
    FormatErrorFlags(family_.flags, &lines, nullptr, true, 0x0F, e2);
  }
  for (const std::string& l : lines) out << Q(l);
  return out;
}

std::unique_ptr<dortex::datawin::ChartWindowBase> JzWindow::MakeChart() {
  return std::make_unique<JzGrafik>(this, family_);
}

QStringList JzWindow::ChartTitles() { return {"Вычислитель " + edModel->text() + ", зав. №" + edNumber->text()}; }

std::string JzWindow::CurrentSql(int skip) const {
  const std::string rest = "* from " + family_.curTable + " where HDR_ID=:HDR_ID order by CURDATE";
  return skip <= 0 ? "select " + rest : "select skip(" + std::to_string(skip) + ") " + rest;
}

std::vector<std::pair<std::string, TIBQuery*>> JzWindow::ReportDataSets() {
  // The report-only queries over the reported period.
  const DbValue hdr = HdrId();
  for (TIBQuery* q : {qrTF_HC, qrTL_HC, qrErr}) q->Close();
  qrTF_HC->ParamByName("HDR_ID") = hdr;
  qrTF_HC->ParamByName("FIRSTDATE") = DbValue::Timestamp(FirstDate);
  qrTL_HC->ParamByName("HDR_ID") = hdr;
  qrTL_HC->ParamByName("LASTDATE") = DbValue::Timestamp(LastDate);
  qrErr->ParamByName("HDR_ID") = hdr;
  qrErr->ParamByName("FIRSTDATE") = DbValue::Timestamp(FirstDate);
  qrErr->ParamByName("LASTDATE") = DbValue::Timestamp(LastDate);
  qrTF_HC->Open();
  qrTL_HC->Open();
  qrErr->Open();
  auto sets = DataWindowBase::ReportDataSets();
  for (auto& [name, q] : std::vector<std::pair<std::string, TIBQuery*>>{{"dsTotal", qrTotal},
                                                                      {"dsTotalFirst", qrTotalFirst},
                                                                      {"dsTotalLast", qrTotalLast},
                                                                      {"dsErr", qrErr},
                                                                      {"dsTF_HC", qrTF_HC},
                                                                      {"dsTL_HC", qrTL_HC}})
    sets.emplace_back(name, q);
  return sets;
}

// ---- the chart ------------------------------------------------------------------------

JzGrafik::JzGrafik(QWidget* owner, const JzWindowFamily& family) : ChartWindowBase(owner, 2), family_(family) {
  setWindowTitle("График");
  SetParamItems({"Объем (V)"});
  SetSystemItems({"Каналы"});
}

void JzGrafik::rgParamClick() {
  ClearSeries();
  SetAxisTitle("м3");
  ConfigureSeries(0, "Канал №1", "V1");
  ConfigureSeries(1, "Канал №2", "V2");
  for (QCheckBox* c : chkK) c->setChecked(true);
  chkKClick();
  Refill();
}
