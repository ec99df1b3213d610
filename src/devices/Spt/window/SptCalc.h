#pragma once

// The SPT data window's rules in plain functions: the scheme text of a heat
// input and the texts of the abnormal-situation words.

#include <cstdint>
#include <string>
#include <vector>

namespace sptwin {

// The scheme number as text, "---" above the model's limit (11 for the
// one-input SPT-941, 10 for the SPT-943).
std::string SchemeText(int64_t scheme, bool oneInput);
// Whether a value cell of an input with this scheme shows its value: up
// to scheme 11 on both models, "---" above.
bool ValuesShown(int64_t scheme);

// The lines of the words that are not 0, in the order system, input 1,
// input 2: one line per word, the texts of its set bits (system bits 0..4,
// input bits 0..13) joined by ", "; a word with only other bits set gives
// an empty line. Nothing without a list.
void FormatErrorConditions(std::vector<std::string>* lines, uint32_t system, uint32_t input1, uint32_t input2);

}  // namespace sptwin
