/*
 * Converts between three separate script bodies and the single stored text, using marker lines as
 * the only guide. The marker strings in JoinTestScript and SplitTestScript must stay identical, or
 * stored bodies would come back empty.
 */
#include "common/analyser/TestScript.h"

namespace dortex::analyser {

namespace {

std::string WithLineBreak(const std::string& body) {
  if (body.empty() || body.back() == '\n') return body;
  return body + "\n";
}

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  auto b = text.find(open);
  if (b == std::string::npos) return std::string();
  b += open.size();
  // Each half of the break is optional, so both "\r\n" and "\n" after the marker are skipped, but
  // a blank first line of the body is kept.
  if (b < text.size() && text[b] == '\r') ++b;
  if (b < text.size() && text[b] == '\n') ++b;
  auto e = text.find(close, b);
  if (e == std::string::npos) return text.substr(b);
  return text.substr(b, e - b);
}

}  // namespace

std::string JoinTestScript(const TestScriptBodies& bodies) {
  return std::string("void ") + kCurrentFunction + "()\n{ //current\n" + WithLineBreak(bodies.current) +
         "} //current\n\nvoid " + kDayFunction + "()\n{ //day\n" + WithLineBreak(bodies.day) +
         "} //day\n\nvoid " + kHourFunction + "()\n{ //hour\n" + WithLineBreak(bodies.hour) + "} //hour\n{}";
}

TestScriptBodies SplitTestScript(const std::string& script) {
  TestScriptBodies b;
  b.current = Between(script, "{ //current", "} //current");
  b.day = Between(script, "{ //day", "} //day");
  b.hour = Between(script, "{ //hour", "} //hour");
  return b;
}

}  // namespace dortex::analyser
