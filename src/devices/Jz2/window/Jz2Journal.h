#pragma once

// The parameter-change journal of the ZA-01.1.1 block device: the text of
// each parameter number and the text of a change's new value.

#include <cstdint>
#include <string>

// " Изменение ..." for parameter numbers 0..29; any other number names an
// unrecognised parameter with that number.
std::string JournalParamText(int number);

// The new value (the eight bytes of PARAM, b0 lowest) in the format `format`
// (0..30; from 3 on a format describes the parameter one number lower);
// empty for an unknown format.
std::string FormatJournalValue(int format, uint64_t param);
