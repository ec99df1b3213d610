#pragma once

// Volumes of the flow channels from their masses (the meters report masses
// and temperatures only), filled into the rows of a device that have none.
//
//   FillVolumesFromMass(trn, kNrv3Volumes, hdrId);   // in the store's transaction, before its commit
//
// 1. hour rows without volumes: Vi = WaterSpecificVolume(Ti, Gi);
// 2. day rows without volumes whose day is complete (24 hour rows, or the
//    unfinished current day): the sums of their hours' volumes;
// 3. day rows still without volumes: from their own masses and mean
//    temperatures;
// 4. the device's newest current row (by its clock): the sums over all its
//    day rows.
// A row counts as without volumes when all its volume columns are null; a
// null mass or temperature is read as 0. Nothing is committed here; the
// database's exceptions pass on.

#include <cstdint>
#include <string>

#include "platform/db/Database.h"

// Specific volume of water at t degC times the mass G (m3 per tonne): the
// meters' own polynomial, kept as they compute it.
double WaterSpecificVolume(double t, double G);

struct VolumeTables {
  std::string hour, day, current;
  int channels = 4;
  // A day column that marks the unfinished current day (empty: none).
  std::string unfinished;
};

inline const VolumeTables kNrv3Volumes{"NRV3_HOUR", "NRV3_DAY", "NRV3_CUR", 4, "UNFINISHED_DAY"};

void FillVolumesFromMass(TIBTransaction& trn, const VolumeTables& tables, int32_t hdrId);
