// The modem lines of the settings dialog and the line layer's reading and
// writing of them.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <fstream>
#include <sstream>

#include "MainTestDb.h"
#include "TestEnv.h"
#include "app/main/FormSettings.h"
#include "app/main/Messages.h"
#include "app_test_main.h"
#include "runtime/settings/SettingsStore.h"
#include "platform/tapi/Tapi.h"

using namespace dortex;
using namespace dortex::app;
using dortex::tapi::TapiLineEntry;
using maintest::WhenModal;

namespace {

// Checks modem lines at three levels: the rule check on single entries, the reading and writing of
// the whole list in a settings store, and the settings dialog on top of both. The dialog tests
// fill in the modal edit dialog through its own widgets and handlers, collect the messages shown,
// and then look at what the store and a newly built line layer hold. Edits stay in the dialog's
// table until its OK handler runs, so the tests look at the store on both sides of that step.
TapiLineEntry Line(const std::string& name, const std::string& port, const std::string& init = "",
                   int32_t ms = 120000) {
  TapiLineEntry e;
  e.name = name;
  e.port = port;
  e.init = init;
  e.noAnswerMs = ms;
  return e;
}

std::string FileText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The settings key of one line, a subkey of the modems key. Tests also pass a non-number such as
// "x" to build keys the writer would not produce.
std::string Key(const char* number) { return std::string(tapi::kModemsKey) + "\\" + number; }

TEST(ModemLines, CheckRefusesWhatTheLayerCannotUse) {
  const std::vector<TapiLineEntry> lines = {Line("Модем 1", "ttyUSB0"), Line("GSM", "COM3")};
  struct Case {
    TapiLineEntry line;
    // Index in `lines` of the entry being edited, or -1 for a new one. With 0, "Модем 1" may keep
    // its own name, but "GSM" still collides with entry 1.
    int self;
    bool ok;
  } cases[] = {
      {Line("Новый", "ttyACM0", "AT&F E0"), -1, true},
      {Line("Модем 1", "ttyUSB1"), 0, true},  // the line itself is no duplicate
      {Line("Быстрый", "ttyS0", "", 1000), -1, true},
      {Line("Быстрый", "ttyS0", "", 600000), -1, true},
      {Line("", "ttyS0"), -1, false},
      {Line("   ", "ttyS0"), -1, false},
      {Line("модем 1", "ttyS0"), -1, false},  // duplicate regardless of case
      {Line("GSM", "ttyS0"), 0, false},
      {Line("Новый", ""), -1, false},
      {Line("Новый", "../ttyS0"), -1, false},
      {Line("Новый", "/dev/ttyS0"), -1, false},
      {Line("Новый", "ttyS0", "ATZ\r\nATH"), -1, false},
      {Line("Новый", "ttyS0", "", 0), -1, false},
      {Line("Новый", "ttyS0", "", 999), -1, false},
      {Line("Новый", "ttyS0", "", 601000), -1, false},
  };
  // An empty result means the line is accepted. The time-out cases pin both ends: 1000 and 600000
  // ms pass, 999 and 601000 do not.
  for (const auto& c : cases)
    EXPECT_EQ(tapi::CheckModemLine(c.line, lines, c.self).empty(), c.ok)
        << c.line.name << " / " << c.line.port << " / " << c.line.noAnswerMs;
}

TEST(ModemLines, WriteReplacesTheListAndRefusesABadOneWhole) {
  TestSettings ts;
  auto& st = ts.store();
  // Older lines: "3" goes, "x" (no number) goes, "7" without a port is no line.
  st.WriteString(Key("3"), "Name", "Старый");
  st.WriteString(Key("3"), "Port", "ttyS3");
  st.WriteString(Key("x"), "Port", "ttyS4");
  st.WriteString(Key("7"), "Name", "Без порта");
  // "3" and "x" count because they have a port, though "x" has neither a number nor a name.
  ASSERT_EQ(tapi::ReadModemLines(st).size(), 2u);

  std::vector<TapiLineEntry> lines = {Line("GSM", "ttyUSB0", "AT+CBST=7,0,1", 60000), Line("Телефон", "COM2")};
  ASSERT_TRUE(tapi::WriteModemLines(st, lines));
  // Reading numbers the lines by position from 0, so the second expected entry needs id 1 to
  // compare equal.
  lines[1].deviceId = 1;
  EXPECT_EQ(tapi::ReadModemLines(st), lines);
  // The new list is numbered from 1, and all older subkeys are gone, even "7", which did not count
  // as a line.
  EXPECT_EQ(st.SubKeys(tapi::kModemsKey), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(st.GetInteger(Key("1"), "NoAnswerTimeout"), 60000);

  // In both bad lists the first entry is good and the second is at fault, so a writer that stored
  // entries while checking them would change the file text.
  const std::string before = FileText(st.FilePath());
  for (const auto& bad : {std::vector<TapiLineEntry>{Line("A", "ttyS0"), Line("a", "ttyS1")},
                          std::vector<TapiLineEntry>{Line("A", "ttyS0"), Line("B", "x/../ttyS1")}}) {
    EXPECT_FALSE(tapi::WriteModemLines(st, bad));
    EXPECT_EQ(FileText(st.FilePath()), before);
  }
}

class ModemPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Returning true also answers questions with yes, which lets the deletion go through. The hook
    // captures the fixture, so TearDown has to remove it.
    SetMessageHook([this](const MsgRequest& r) {
      messages.push_back(r.text);
      return true;
    });
  }
  void TearDown() override { SetMessageHook(nullptr); }

  // Runs "Добавить" or "Изменить" with the edit dialog filled in.
  void Enter(TFormSettings& dlg, bool add, const QString& name, const QString& port, const QString& init,
             int seconds) {
    // Set up before the click, because the click returns only once the modal dialog has closed.
    // The lambda holds references to the arguments, so it must run before Enter returns.
    WhenModal([&](QWidget*) {
      auto& f = *dlg.FormModemLine;
      f.edtName->setText(name);
      f.cbPort->setCurrentText(port);
      f.edtInit->setText(init);
      f.sedNoAnswer->setValue(seconds);
      f.btnOkClick();
      if (f.isVisible()) f.reject();  // refused: the test goes on
    });
    if (add)
      dlg.btnAddModemClick();
    else
      dlg.btnEditModemClick();
  }
  // Builds a new layer on each call, so the result shows the settings as stored at that moment.
  std::vector<TapiLineEntry> LayerLines() { return tapi::TTapi().Lines; }

  TestSettings ts;
  std::vector<QString> messages;
  MainSettings s;
};

TEST_F(ModemPage, AddEditDeleteAreStoredOnApplyAsTheLayerReadsThem) {
  {
    TFormSettings dlg(s);
    EXPECT_EQ(dlg.tblModems->rowCount(), 0);
    EXPECT_FALSE(dlg.btnEditModem->isEnabled());
    // The spaces around the name are trimmed before it reaches the table, and the 45 seconds are
    // stored as 45000 ms.
    Enter(dlg, true, " GSM модем ", "ttyUSB0", "AT+CBST=7,0,1", 45);
    Enter(dlg, true, "Телефон", "COM2", "", 120);
    Enter(dlg, true, "Лишний", "ttyS1", "ATZ", 30);
    ASSERT_EQ(dlg.tblModems->rowCount(), 3);
    EXPECT_EQ(dlg.tblModems->item(0, 0)->text(), "GSM модем");
    // Nothing is stored before "Применить".
    EXPECT_TRUE(LayerLines().empty());
    dlg.btnOkClick();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
  }
  auto lines = LayerLines();
  ASSERT_EQ(lines.size(), 3u);
  TapiLineEntry gsm = Line("GSM модем", "ttyUSB0", "AT+CBST=7,0,1", 45000);
  EXPECT_EQ(lines[0], gsm);
  EXPECT_EQ(lines[1].name, "Телефон");
  EXPECT_EQ(lines[1].port, "COM2");
  EXPECT_EQ(lines[1].noAnswerMs, 120000);
  EXPECT_EQ(ts.store().GetString(Key("3"), "Init"), "ATZ");

  {
    TFormSettings dlg(s);
    ASSERT_EQ(dlg.tblModems->rowCount(), 3);
    // Edit and delete both act on the selected row, so the selection has to come first.
    dlg.tblModems->selectRow(1);
    Enter(dlg, false, "Телефон", "ttyACM0", "ATX3", 90);
    dlg.tblModems->selectRow(2);
    dlg.btnDeleteModemClick();
    EXPECT_EQ(messages.back(), "Удалить модем \"Лишний\"?");
    EXPECT_EQ(dlg.tblModems->rowCount(), 2);
    dlg.btnOkClick();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(tapi::ReadModemLines(ts.store()), dlg.ModemLines());
  }
  TapiLineEntry phone = Line("Телефон", "ttyACM0", "ATX3", 90000);
  phone.deviceId = 1;
  EXPECT_EQ(LayerLines(), (std::vector<TapiLineEntry>{gsm, phone}));
  // Writing the remaining two lines also removes the subkey of the deleted third.
  EXPECT_FALSE(ts.store().KeyExists(Key("3")));
}

TEST_F(ModemPage, ATimeOutLeftAsShownKeepsItsMilliseconds) {
  ts.store().WriteString(Key("1"), "Name", "Быстрый");
  ts.store().WriteString(Key("1"), "Port", "ttyS0");
  // 2500 ms is no whole number of seconds: converting the displayed 3 back would give 3000. The
  // edit below changes the init string, so the line really is stored anew and the time-out has to
  // survive that.
  ts.store().WriteInteger(Key("1"), "NoAnswerTimeout", 2500);
  TFormSettings dlg(s);
  dlg.tblModems->selectRow(0);
  Enter(dlg, false, "Быстрый", "ttyS0", "AT&F", 3);  // shown as 3 s
  dlg.btnOkClick();
  ASSERT_EQ(LayerLines().size(), 1u);
  EXPECT_EQ(LayerLines()[0].noAnswerMs, 2500);
  EXPECT_EQ(LayerLines()[0].init, "AT&F");
}

TEST_F(ModemPage, BadLinesAreRefusedWithAMessageAndNothingIsStored) {
  TFormSettings dlg(s);
  Enter(dlg, true, "GSM", "ttyUSB0", "", 60);
  ASSERT_EQ(dlg.tblModems->rowCount(), 1);
  messages.clear();
  struct Case {
    const char* name;
    const char* port;
  } cases[] = {{"Новый", "../ttyS0"}, {"Новый", "/dev/ttyS0"}, {"Новый", ""}, {"", "ttyS0"}, {"  ", "ttyS0"},
               {"gsm", "ttyS0"}};
  for (const auto& c : cases) {
    // Counted afresh for each case, so that every refusal must give exactly one message. The last
    // case, "gsm", clashes with the "GSM" row added above.
    const size_t before = messages.size();
    Enter(dlg, true, c.name, c.port, "", 60);
    EXPECT_EQ(messages.size(), before + 1) << c.name << " / " << c.port;
    EXPECT_EQ(dlg.tblModems->rowCount(), 1) << c.name << " / " << c.port;
  }
  // Editing the line into a bad one leaves it as it was.
  dlg.tblModems->selectRow(0);
  Enter(dlg, false, "GSM", "..", "", 60);
  EXPECT_EQ(dlg.ModemLines()[0].port, "ttyUSB0");
  // Position 0 means the message begins with this text; the wording after it is left open.
  EXPECT_EQ(messages.back().toStdString().find("Порт \"..\" недопустим"), 0u);

  // Without "Применить" the line added first is not stored either.
  dlg.reject();
  EXPECT_FALSE(ts.store().KeyExists(tapi::kModemsKey));
  EXPECT_TRUE(LayerLines().empty());
}

TEST_F(ModemPage, UntouchedLinesAreNotRewritten) {
  // A line in a form the page would not write (numbered "5") stays as it is
  // when the operator changes only other settings.
  ts.store().WriteString(Key("5"), "Name", "Ручной");
  ts.store().WriteString(Key("5"), "Port", "ttyS0");
  TFormSettings dlg(s);
  // Changes a setting other than the modems before applying. Had the page written its lines as
  // well, "5" would have become "1".
  dlg.edtMaxQueryConnections->setText("3");
  dlg.btnOkClick();
  EXPECT_EQ(ts.store().SubKeys(tapi::kModemsKey), (std::vector<std::string>{"5"}));
}

}  // namespace
