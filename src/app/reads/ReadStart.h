#pragma once

// The start of a manual read: from what the operator chose and typed in the
// read dialog, the checks and their refusal texts, the channel record of the
// method's transport, the command record's fields and the link fields of the
// modem-adapter modules. Pure: nothing is opened here, so every rule can be
// checked by itself; the dialog carries the plan out.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/Channel.h"
#include "runtime/Plugin.h"
#include "runtime/events/OperatorPrompt.h"
#include "app/reads/ReadHost.h"

namespace dortex::app {

// The link methods by bit of a plug-in's method mask.
enum class ReadMethod { ComPort, Modem, Ethernet, Internet, Unknown };
inline constexpr const char* kMethodNames[4] = {"COM-порт (RS-232)", "Модем (TAPI)", "Ethernet адаптер", "Internet"};
ReadMethod MethodOfText(const std::string& text);

// The family whose module reads the meters with their own GPRS modem.
inline constexpr const char* kQj02Family = "НРВ-Н2(-Н3,-Н5,-Н12,-Н13,-Н100,-Н120,-Н130), ЩЮ-02";
// The byte-protocol family the interface boxes belong to.
inline constexpr const char* kNrvFamily = "НРВ-Н, ZA-R1, VA-Z, ZA-01";

// A text that should hold a whole number and does not.
class ReadInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The whole number of a text (blanks around allowed); ReadInputError else.
int32_t WholeNumber(const std::string& text);

// What OpenChannel of one transport kind gets; the texts it points at are
// kept here.
struct ChannelRecord {
  int32_t kind = -1;  // TransportKind; -1: no channel is opened
  stSerialOpenParams serial;
  stModemOpenParams modem;
  stNPortOpenParams nport;
  stSocketOpenParams socket;
  std::string text1;  // port, phone number or host
  std::string text2;  // modem name
  // The record of `kind` with its texts in place.
  const void* Params();
};

// What the operator chose and typed, page by page.
struct ReadStartInput {
  // The scheduler's start: its own time-outs of the modem-adapter modules'
  // links and its own range of the SPT plug-in's address.
  bool scheduled = false;
  std::string methodText;
  int32_t adapterCode = 0;
  std::string deviceFamily;
  int ethernetItem = 0;  // 0 NPort and ЦЯС-xx.01, 1 ЦЯС-485.02 (TCP)
  bool readNecessary = true, readDays = true, readHours = false;

  // local page
  std::string portLocal, baudLocal, netAddrLocal = "1", netAddrXQ01Local = "1";
  bool bifLocal = false, rs485Local = false;
  bool rs485LocalShown = false;  // the interface box is visible, enabled and checked
  bool softRxTxLocal = false, addrListLocal = false;
  int interfaceLocal = 0;  // 0 RS-232, 1 RS-485, 2 A/B
  // modem page
  bool haveModems = false;
  std::string modemName, baudModem, netAddrModem = "0", phoneText;
  bool phoneChecked = false;
  bool hasConnectionRow = false;
  std::string rowNumber;  // NUMBER of the current connection row
  int interfaceModem = 0;
  // Ethernet page
  std::string ipEthernet, portIxEthernet = "1", baudEthernet, dataPortEthernet = "4001",
                                                               ioctlPortEthernet = "966", netAddrEthernet = "1",
                                                               netAddrXQ01Ethernet = "1";
  bool bifEthernet = false, rs485Ethernet = false;
  // Internet page
  std::string baudInternet, ipInternet, serverPortInternet = "5100", netAddrInternet = "0", adapterIdInternet;
  int interfaceInternet = 0;
};

// The loaded libraries as the start sees them.
struct ReadLookups {
  std::function<stUBP*(const std::string& family, int32_t adapterCode)> findByAdapter;
  std::function<stKS*(int32_t kind)> transport;
};

// A field the start corrects in the dialog (an address out of range).
struct EditFix {
  std::string edit;  // object name of the edit
  std::string text;
};

struct ReadStartPlan {
  // Set when the start refuses: the box and its text; nothing is opened.
  std::string refusal;
  BoxKind refusalKind = BoxKind::Warning;

  stUBP* module = nullptr;
  stKS* transport = nullptr;
  ChannelRecord channel;
  bool hideBeforeOpen = false;  // the modem dials: the dialog hides first
  bool rememberModem = false;   // keep the dialled number for a re-dial
  int waitAfterOpenMs = 0;
  std::vector<EditFix> fixes;

  // Fields of the transfer record other than database, key, window, stKS
  // and stUBP; the texts the link fields point at are kept below.
  stLinkParams link;
  bool hasLink = false;  // the modem-adapter modules' link fields are set
  bool modemAdapterId = true;  // over a modem the adapter ID is an empty text, not none
  uint8_t viaRelay = 0;
  std::string comPort, modemName, phoneNumber, adapterId, relayAddress;
  // Puts the texts' addresses into `link`.
  void BindTexts();
};

// The plan of a start; fills the start's fields of `cmd` (others keep their
// values). Throws ReadInputError for an address or rate text that is no
// number.
std::unique_ptr<ReadStartPlan> PlanReadStart(const ReadStartInput& in, const ReadLinkSettings& settings,
                                             const ReadLookups& lookups, stFunctionParams& cmd);

}  // namespace dortex::app
