#pragma once

// What the families' device-file commands share: the words a damaged block
// ends its import with, and the statements an export reads a device with.

#include <cstdint>
#include <string>

#include "runtime/JQException.h"

namespace dortex::plugin {

// A block whose own lengths say that a part of it is missing (the file ends
// inside it, or a length is not of whole records): the import stores
// nothing and ends with the main window's code and words for a damaged
// device file.
inline JQException DeviceFileDamaged() { return JQException(0, "Файл приборов поврежден."); }

// The five selects a meter family's device-file export reads a device
// with: the device row, its header, the newest current rows, the days
// newest first and the hours of one day newest first. Each detail takes
// its parameter (DEV_ID, HDR_ID, DAY_ID) from the column of that name in
// its master's row; the device select is completed with the device id.
struct DeviceFileSql {
  std::string device, header, current, day, hour;

  // `current`, `day` and `hour`: the family's table names.
  static DeviceFileSql Of(const std::string& current, const std::string& day, const std::string& hour) {
    DeviceFileSql q;
    q.device = "select * from DEVICES where DEV_ID=";
    q.header = "select * from NRV_HDR where DEV_ID=:DEV_ID";
    q.current = "select * from " + current + " where HDR_ID=:HDR_ID order by CURDATE DESC";
    q.day = "select * from " + day + " where (HDR_ID=:HDR_ID) order by CURDAY DESC";
    q.hour = "select * from " + hour + " where DAY_ID=:DAY_ID order by CURHOUR DESC";
    return q;
  }
  std::string Device(int32_t devId) const { return device + std::to_string(devId); }
};

}  // namespace dortex::plugin
