#pragma once

// The Nrv3 data window (НРВ-Н3 and НРВ-Н5 devices): the NRV3 tables' window
// with the Nrv3's scheme column table, its counter-total procedures, one
// report kind for both models, and what the version tells: the extended
// and НРВ-Н5 versions show channel 5's flow and two-decimal current
// pressures; an НРВ-Н5 comparing flows (bit 4 of STAT2 of a current row)
// shows its scheme as "F<n>" and codes bit 3 by the heat's sign: a current
// row by its own STAT2, the days and hours by that of the current row the
// current values stand on; the condition texts and the channel masks follow
// the version.

#include <cstdint>
#include <string>
#include <vector>

#include "devices/NrvTables/window/Nrv3Window.h"

// Which of the scheme-governed columns each scheme index (HDR_SHM - 1)
// shows, in the order of nrvwin::SchemeColumnNames().
const std::vector<nrvwin::SchemeRow>& Nrv3SchemeColumns();

namespace nrv3win {

// The version traits the codes and texts depend on.
struct VersionTraits {
  bool nrv5 = false;         // an НРВ-Н5 version code
  bool flowCompare = false;  // НРВ-Н5 comparing flows: bit 3 is "5_1" / "5_2"
};

// The bits of channel n's byte that are decoded.
int ChannelMask(int channel, bool nrv5);
// Appends the conditions of one (masked) channel byte, bits 0..7 in order,
// then the pressure error: to `lines` as " 7 - <text>", to `codes`
// comma-joined ("7,1,P"). Either output may be null.
void FormatErrorConditions(std::vector<std::string>* lines, std::string* codes, int err, bool heatAboveZero,
                           bool pressure, VersionTraits v);
// The codes of channel n (1..5): its byte masked, the heat sign of its
// system (q1 for channels 1 and 2, q3 for 3 and 4, none for 5) and its
// pressure bit.
std::string ChannelCodes(const nrvwin::RowErrors& r, int channel, double q1, double q3, VersionTraits v);
// The decoded list of a row under its heading: the system situations, then
// a "Канал №n" block for each channel that has one.
std::vector<std::string> DecodeConditions(const std::string& heading, const nrvwin::RowErrors& r, double q1,
                                          double q3, bool hasChannel5, VersionTraits v);

}  // namespace nrv3win

class Td_Nrv3 : public nrvwin::Nrv3Window {
 public:
  // procedures: the flag word of the schema check (both bits: the total
  // procedures exist); may be null.
  explicit Td_Nrv3(const uint32_t* procedures = nullptr);

  bool extendedVersion = false;  // an extended НРВ-Н3 or any НРВ-Н5 version
  int globalVer = 0;             // GLOBAL_VER (10: НРВ-Н5)

  // An НРВ-Н5 version whose current row of the current values carries bit
  // 4 of STAT2 (the row being calculated, while one is).
  bool IsFlowCompareScheme() const;
  // The version traits as the header and the current row of the current
  // values give them now.
  nrv3win::VersionTraits Version() const;

 protected:
  // "Прервать" on the progress panel stops a running export.
  bool BreakButtonBreaks() const override { return true; }
  void DeviceOpened() override;
  void SchemeFieldsShown(TIBQuery& q, const nrvwin::SchemeRow& row) override;
  std::string ChannelCodesOf(TIBQuery& q, const nrvwin::RowErrors& r, int channel) override;
  std::vector<std::string> RowConditionLines(TIBQuery& q, const std::string& heading,
                                             const nrvwin::RowErrors& r) override;
  std::string SchemeText(int hdrShm) const override;
  std::string CurrentPressureFormat() const override { return extendedVersion ? "0.00" : "0.0"; }
  // НРВ-Н3: "Legend1"; НРВ-Н5: "Legend2", comparing flows "Legend3".
  std::string ReportLegend() const override;
  // Without channel 5's running time and counters (not НРВ-Н5): "---".
  void FullDayReportCells(dortex::report::Report& r) override;

 private:
  // HDR_VER of the header (0 without one).
  int HeaderVersion() const;
  // The extended version and the model code, as the header gives them.
  void ReadVersion();
};
