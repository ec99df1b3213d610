#pragma once

// The stored form of a device's analyser script (DEVICES.TEST_SCRIPT): three
// script functions whose bodies stand between fixed marker lines, then an
// empty main block. The script editor edits the three bodies; the analyser
// calls the three functions by name.

#include <string>

#include "runtime/Export.h"

namespace dortex::analyser {

inline constexpr const char* kCurrentFunction = "AnalizeCurrentParams";
inline constexpr const char* kDayFunction = "AnalizeDayRecord";
inline constexpr const char* kHourFunction = "AnalizeHourRecord";

struct TestScriptBodies {
  std::string current;  // run for each current-values row
  std::string day;      // for each daily row
  std::string hour;     // for each hourly row
};

// "void AnalizeCurrentParams()\n{ //current\n" body "} //current\n\n"
// "void AnalizeDayRecord()\n{ //day\n" body "} //day\n\n"
// "void AnalizeHourRecord()\n{ //hour\n" body "} //hour\n{}"
// A body that does not end with a line break gets one, so that a comment on
// its last line cannot swallow the closing marker.
DORTEX_API std::string JoinTestScript(const TestScriptBodies& bodies);

// Each body is the text after its opening marker and that marker's line
// break up to its closing marker; a missing marker gives an empty body (or
// the rest of the text when only the closing one is missing).
DORTEX_API TestScriptBodies SplitTestScript(const std::string& script);

}  // namespace dortex::analyser
