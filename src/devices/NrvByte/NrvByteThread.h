#pragma once

// What every byte-protocol Nrv plug-in's transfer does alike: its exchange
// made from the command record (with the family's answer sizes), the BIF
// wake-up once per command, and the single requests of commands 13
// (identification), 14 (current block) and 18 (cold-water temperature).
//
//   class Nrv13Thread : public NrvByteThread {
//     Nrv13Thread() : NrvByteThread(kNrv13Sizes) { Handle(kCmdReadArchives, ...); }
//   };

#include <cstdint>
#include <memory>

#include "devices/NrvByte/NrvExchange.h"
#include "plugin/ExchangeThread.h"

class NrvByteThread : public dortex::plugin::ExchangeThread {
 public:
  explicit NrvByteThread(NrvAnswerSizes sizes);
  ~NrvByteThread() override;

  // The exchange of the running command, made from its record.
  NrvExchange& Exchange();

 protected:
  using Step = dortex::plugin::Step;

  // At the start of a command: the next Exchange() is made anew (a repeated
  // attempt of the first step keeps it).
  void Begin();
  // The BIF wake-up, once per command (when the record asks for it).
  void WakeUp();
  void Report(uint8_t state);

  uint8_t id_[14] = {};  // the identification answer

 private:
  Step GetVersionTime_u();
  Step GetCurrentParam_u();
  Step SetTCW_u();

  NrvAnswerSizes sizes_;
  std::unique_ptr<NrvExchange> exchange_;
  bool bifPending_ = false;
  uint8_t block_[256] = {};  // command 14's answer
};
