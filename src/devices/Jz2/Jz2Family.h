#pragma once

// The Jz2 family (the ZA-01.1.1 block device, model code 241): plug-in type
// id, device type and model, its tables as the shared schema check takes
// them, and its descriptor for the shared Jz reading machine.

#include <cstdint>

#include "devices/Jz/Jz2Layout.h"
#include "devices/Jz/JzFamily.h"
#include "plugin/store/SchemaSteps.h"

inline constexpr int32_t kJz2DllId = 14;
inline constexpr const char* kJz2Model = "ZA-01.1.1";
inline constexpr const char* kJz2DeviceType = "Блоки индикации";

// The tables JZ1_DAY, JZ1_HOUR, JZ1_CUR (shared with Jz1, which creates them
// without the columns this family added) and JZ2_JOURNAL, the type and model.
dortex::plugin::FamilySchema Jz2Schema();
// The 18 columns added to the JZ1 tables, in the order they are added.
const std::vector<dortex::plugin::FamilyColumn>& Jz2AddedColumns();

// The family's records, model, tables and rows.
const JzFamily<jz2_layout>& Jz2Family();
// A read as the rows of JZ1_DAY, JZ1_HOUR and JZ1_CUR.
JzStoreRows Jz2Rows(const archive_jz2& a);
