#pragma once

// "Конфигуратор ЯЖ/ЦЯ": the window that sets up the ЯЖ-01 modem adapter and
// the ЦЯ-01 line adapter through their modules (Qj_Dev, Xq_Dev), loaded
// from the program folder as the main program loads its plug-ins. Each
// button fills the command record and hands it to the module; the answer
// comes back as message 1126 and fills the tabs.

#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Channel.h"
#include "runtime/Plugin.h"
#include "runtime/ModuleResults.h"
#include "tools/QjXqIni/Commands.h"
#include "tools/QjXqIni/ConfigFiles.h"

class QAction;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QMenuBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace dortex {
class QtMessageSink;
}

namespace dortex::qjxqini {

inline constexpr const char* kModemAdapter = "Адаптер модема ЯЖ-01";
inline constexpr const char* kLineAdapter = "Адаптер линии ЦЯ-01";
inline constexpr const char* kSerialMethod = "COM-порт (RS-232)";
inline constexpr const char* kModemMethod = "Модем (TAPI)";

// The dialog that chooses a configuration file to save or to open.
std::unique_ptr<QFileDialog> ParamFileDialog(QWidget* owner, bool save);

class TFormMain : public QWidget {
  Q_OBJECT
 public:
  // The operator's answers; the window asks with dialogs unless a test
  // gives its own.
  struct Prompts {
    // The address dialog: taken are the addresses it refuses.
    std::function<std::optional<int>(const QString& caption, int start, const std::vector<uint8_t>& taken)> address;
    std::function<std::optional<TModemConnection>(const QString& caption, const TModemConnection& start)> connection;
    std::function<QString(bool save)> paramFile;
    std::function<std::optional<QString>()> modemName;
    std::function<void()> about;
    // The serial ports of the computer.
    std::function<QStringList()> ports;
  };

  explicit TFormMain(TConfigFolders folders, Prompts prompts = {}, QWidget* parent = nullptr);
  ~TFormMain() override;

  // What the window sends instead of a module (tests); null: the module.
  using Sender = std::function<void(const stFunctionParams&)>;
  void SetSender(Sender s) { sender_ = std::move(s); }

  // Start-up: ports, libraries, adapters.
  void FormShow();
  void FillPortList();
  void SetConnected(bool c);
  bool Connected() const { return connected_; }
  void cbDeviceChange();
  void cbMethodChange();
  void btnConnectClick();
  void Disconnect();
  // Message 1126: the finished command; its transfer ends here.
  void OnTransferResult(uintptr_t code, const stTransferResult* r);
  // Message 1127: the module refreshes its progress window.
  void OnTransferProgress(uintptr_t transfer, intptr_t syncro);
  // Help of a keyword; false when there is none.
  bool FormHelp(const QString& keyword);
  void mnHelp_AboutClick();
  // Shows the items of a block that the answer of a command carries.
  void ShowParamsBlock(const stQJXQparams& p, int code);
  void ShowDeviceList();
  // Shows the four modem strings whole (initialisation, success answer,
  // answer command, ring text), however long.
  void ModemTexts(const std::array<QString, 4>& texts);
  void SelectModemByInitString();
  void LoadModemTab();

  // Command buttons (5 .. 12).
  void SendCommand(int code);
  void btnSyncroTimeClick(TDateTime now);
  void btnSetGeneralClick();
  void btnSetArrayDevicesClick();
  void btnSetQJModemParamClick();
  void btnAddServerClick();
  void btnEditServerClick();
  void BitBtn9Click();

  // Modem connections.
  void btnAddMCClick();
  void btnEditMCClick();
  void btnDeleteMCClick();
  const std::vector<TModemConnection>& ModemConnections() const { return connections_; }

  // Files.
  void N1Click();
  void sbSaveParamClick();
  void sbOpenParamClick();

  const stFunctionParams& Params() const { return params_; }
  const DeviceWords& Devices() const { return devices_; }
  // The loaded transport of a kind (0 SerialLink, 1 Modem), or null.
  const stKS* TransportOf(int32_t kind) const {
    for (const Transport& t : transports_)
      if (t.ks.Kind == kind) return &t.ks;
    return nullptr;
  }

  QMenuBar* MainMenu;
  QAction* mnFile_OpenParam;
  QAction* mnFile_SaveParam;
  QAction* N7;
  QAction* N1;  // "Сохранить в файле..." in the modem list's pop-up menu
  QAction* mnHelp_About;
  QTabWidget* PageControl1;
  QToolButton* sbOpenParam;
  QToolButton* sbSaveParam;
  // "Соединение"
  QComboBox* cbMethod;
  QComboBox* cbDevice;
  QComboBox* cbPort;
  QComboBox* cbBaudRate;
  QLineEdit* edNetAddr;
  QLineEdit* meDevName;
  QGroupBox* gbModemConnections;
  QListWidget* lbModemConnections;
  QPushButton* btnAddMC;
  QPushButton* btnEditMC;
  QPushButton* btnDeleteMC;
  QPushButton* btnConnect;
  QPushButton* btnDisconnect;
  // "Общие настройки"
  QWidget* TabSheet2;
  QLineEdit* meTime;
  QPushButton* btnSyncroTime;
  QSpinBox* edRTC;
  QLineEdit* edNewNetAddr;
  QPushButton* btnSetGeneral;
  QPushButton* btnRefresh1;
  // "Сеть"
  QWidget* TabSheet3;
  QListWidget* lbDevices;
  QPushButton* btnAddServer;
  QPushButton* btnEditServer;
  QPushButton* BitBtn9;
  QComboBox* cbBaudRateDev;
  QPushButton* btnSetArrayDevices;
  QPushButton* BitBtn6;
  // "Модем"
  QWidget* TabSheet4;
  QLineEdit* meTime1;
  QLineEdit* meTime2;
  QComboBox* cbModem;
  QLineEdit* edInitString;
  QLineEdit* edOkString;
  QLineEdit* edAnswerString;
  QLineEdit* edRingString;
  QPushButton* btnSetQJModemParam;
  QPushButton* BitBtn7;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  struct Module {
    void* handle = nullptr;
    stUBP ubp;
  };
  struct Transport {
    void* handle = nullptr;
    stKS ks;
  };

  void LoadLibraries();
  void UnloadLibraries();
  stUBP* FindModuleByDevice();
  bool LineAdapter() const;
  void ShowModemConnections();
  void SaveModemConnections();
  void CloseChannel();
  void Execute();
  void ShowTab(QWidget* tab, const QString& caption, bool shown);
  std::optional<int> AskAddress(const QString& caption, int start, const std::vector<uint8_t>& taken);
  // The transfer of a result, taken from its record before anything ends
  // it: the record lives in the transfer and is gone afterwards. Ends it
  // once.
  struct ResultTransfer {
    stUBP* ubp = nullptr;
    TransferHandle transfer = nullptr;
    void End();
  };
  // Shows a result; ends its transfer through `t` where it must end before
  // the next command (r is gone then).
  void HandleResult(uintptr_t code, const stTransferResult* r, ResultTransfer& t);
  TConfigValues WindowValues(bool* ok);

  TConfigFolders folders_;
  Prompts prompts_;
  Sender sender_;
  std::vector<TModemConnection> connections_;
  std::vector<TQji> modems_;
  DeviceWords devices_{};
  stFunctionParams params_{};
  stTransferParams transfer_{};
  std::vector<Module> modules_;
  std::vector<Transport> transports_;
  stKS* transport_ = nullptr;
  ChannelHandle channel_ = nullptr;
  bool connected_ = false;
  std::unique_ptr<QtMessageSink> sink_;
};

}  // namespace dortex::qjxqini
