// The decimal text of a double that reads back to the same double: the
// names of gates at computed angles and the parameters the OpenQASM writer
// and reader pass between them use it, so one angle always has one text.
//
// Thread safety: pure; any thread.
#ifndef TREVALON_UTILS_NUMBER_TEXT_H_
#define TREVALON_UTILS_NUMBER_TEXT_H_

#include <cstdio>
#include <string>

namespace trevalon {

// 17 significant digits ("%.17g"): enough for any double to round-trip.
inline std::string round_trip_text(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace trevalon

#endif  // TREVALON_UTILS_NUMBER_TEXT_H_
