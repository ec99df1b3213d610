/*
 * Holds constant tables that pair a byte offset with a field name, one table per record. It is
 * data only; nothing here reads memory. An offset means something only together with its record:
 * 24 is ReadNecessaryData in one table, UBP, Transfer or Adapters in others. The rows of each
 * table run in ascending offset order, and there is no end marker, so a loop takes the length from
 * the array itself.
 */
#pragma once

// The byte offsets by which the interface descriptions name the fields of the
// cross-library records ("+47", "+71"), mapped to the fields of our records.
// The records themselves are native structures; these tables are for reading
// such descriptions, and the tests check that every name here is a field.

struct RecordField {
  // Counted in bytes from the start of the described record; nothing here ties it to where the
  // compiler places the native field.
  int offset;
  const char* field;
};

// Fields follow one another without alignment, as with Data at 45 and DevId at 49. The texts stand
// 255 bytes apart: 73 + 255 = 328, then 583, 838 and 1093.
inline constexpr RecordField kFunctionParamsOffsets[] = {
    {14, "CommandCode"},       {19, "Scheduled"},        {20, "UseBif"},          {21, "SerialLine"},
    {22, "Resume"},            {23, "KeepHours"},        {24, "ReadNecessaryData"}, {30, "DateTime"},
    {39, "ReadAllDevices"},    {43, "ReadDays"},         {44, "ReadHours"},       {45, "Data"},
    {49, "DevId"},             {53, "ConnectionId"},     {57, "AdapterAddress"},  {58, "NewAdapterAddress"},
    {59, "MeterAddress"},      {63, "Value63"},          {67, "Archive"},         {71, "ColdWaterTemp[0]"},
    {72, "ColdWaterTemp[1]"},  {73, "Text1"},            {328, "Text2"},          {583, "Text3"},
    {838, "Text4"},            {1093, "ClockBcd"},       {1100, "ClockCorrection"}, {1101, "AdapterDevices"},
    {1111, "LineTime1"},       {1113, "LineTime2"},      {1115, "SoftRxTx"},      {1116, "UseRs232485"},
    {1117, "Values[0]"},       {1121, "Values[1]"},      {1125, "Values[2]"},     {1129, "Values[3]"},
    {1133, "Values[4]"},       {1137, "ModuleParam1"},   {1138, "ModuleParam2"},  {1139, "Baud"},
};

// The "Link." prefix marks a field of a nested member, so a check of the names has to follow the
// dot. Those rows run from 28 to 84; CallerId at 88 is back in the outer record.
inline constexpr RecordField kTransferParamsOffsets[] = {
    {0, "Database"},  {4, "ChannelKey"},      {8, "NewKey"},
    {12, "Window"},   {16, "Unused16"},       {20, "KS"},
    {24, "UBP"},      {28, "Link.RelayNumber"}, {32, "Link.DeviceBaud"},
    {36, "Link.AnswerTimeout"}, {40, "Link.InterByteTimeout"}, {44, "Link.Dtr"},
    {45, "Link.Rts"}, {46, "Link.AdapterInterface"}, {47, "Link.LinkKind"},
    {51, "Link.Option51"}, {52, "Link.ComPort"}, {56, "Link.AdapterBaud"},
    {60, "Link.RelayPort"}, {64, "Link.CommandTimeout"}, {68, "Link.ModemName"},
    {72, "Link.PhoneNumber"}, {76, "Link.AdapterId"}, {80, "Link.RelayAddress"},
    {84, "Link.Reserved84"}, {88, "CallerId"}, {92, "ViaRelay"},
};

inline constexpr RecordField kTransferResultOffsets[] = {
    {0, "Database"}, {4, "ChannelKey"}, {8, "KS"},         {12, "UBP"},        {16, "Device"},
    {20, "ModelId"}, {24, "Transfer"},  {28, "ErrorCode"}, {32, "ErrorText"},  {164, "Command"},
};

inline constexpr RecordField kUBPInfoOffsets[] = {
    {0, "TypeId"}, {4, "FamilyName"}, {8, "Models"}, {12, "Methods"}, {16, "BaudWord"}, {20, "Adapters"},
};

// From TypeId to Adapters these are the rows of kUBPInfoOffsets moved up by four, because Module
// comes first: BaudWord is 16 there and 20 here. A change to one table usually concerns the other.
inline constexpr RecordField kUBPOffsets[] = {
    {0, "Module"},   {4, "TypeId"},     {8, "FamilyName"},     {12, "Models"},
    {16, "Methods"}, {20, "BaudWord"},  {24, "Adapters"},      {28, "InitUBP"},
    {32, "DeInitUBP"}, {36, "InitTransfer"}, {40, "DeInitTransfer"}, {44, "ExecuteFunctionUBP"},
    {48, "SyncroFunc"},
};

inline constexpr RecordField kReadProgressOffsets[] = {
    {0, "ConnectionId"}, {4, "Percent"}, {8, "State"},
};
