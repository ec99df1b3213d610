// The decoders over the answer vectors kept beside the family
// (testdata/decode_vectors.txt), and the element scales.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Vkt7Simulator.h"
#include "devices/Doz7/Decoders.h"

namespace {

// The answer frame around the data bytes, as the meter sends it.
using vkt7sim::ReadAnswer;

// One expected member of the decoded block, looked up by its name in the field table.
struct Expect {
  std::string field;
  double value;
};

// One case of the vector file: the decoder to run, the element list, the data bytes without their
// frame, and what must come out. A page count of -1 means the case does not state one, and the
// check is skipped.
struct Vector {
  std::string name, target;
  Doz7ElementList elements;
  std::vector<uint8_t> data;
  int result = 0;
  int pages = -1;
  std::vector<Expect> expects;
};

// Reads the file line by line, with the first word saying what the rest of the line holds. Lines
// with an unknown first word are passed over.
std::vector<Vector> LoadVectors() {
  std::ifstream in(std::string(DOZ7_TESTDATA) + "/decode_vectors.txt");
  std::vector<Vector> out;
  Vector v;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string word;
    // Skips blank lines and comments.
    if (!(s >> word) || word[0] == '#') continue;
    if (word == "case") {
      // Starts from a fresh vector, so nothing carries over from the case before.
      v = Vector{};
      s >> v.name;
    } else if (word == "target") {
      s >> v.target;
    } else if (word == "elements") {
      std::string e;
      while (s >> e) {
        DOZ7_namespace::ACTIVE_ELEMENT el;
        // An element is written as number:decimals, so "15:2" gives number 15 with the element
        // flag set and 2 decimals.
        el.number = DOZ7_namespace::kElementFlag | static_cast<uint32_t>(std::stoul(e.substr(0, e.find(':'))));
        el.decimals = std::stoi(e.substr(e.find(':') + 1));
        v.elements.push_back(el);
      }
    } else if (word == "data") {
      std::string b;
      while (s >> b) v.data.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    } else if (word == "result") {
      s >> v.result;
    } else if (word == "pages") {
      s >> v.pages;
    } else if (word == "expect") {
      Expect x;
      s >> x.field >> x.value;
      v.expects.push_back(x);
    } else if (word == "end") {
      // A case is kept when its "end" line is reached; without one it is dropped.
      out.push_back(v);
    }
  }
  return out;
}

TEST(Doz7Decoders, AnswerVectors) {
  std::vector<Vector> vectors = LoadVectors();
  // A missing or empty file would otherwise let the test pass without checking anything.
  ASSERT_FALSE(vectors.empty());
  const TDateTime date = EncodeDateTime(2024, 3, 15, 23, 0, 0);
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    archive_doz7 a;
    std::vector<uint8_t> frame = ReadAnswer(v.data);
    // The block and its field table are set together by the target. The block stays null when the
    // decoder stored no page, and a case that still expects values then fails at the assertion
    // below.
    const void* block = nullptr;
    std::span<const Doz7Field> fields;
    int result = -1;
    const std::vector<archive_doz7::arch_page>* pages = nullptr;
    if (v.target == "current") {
      result = DecodeDoz7CurrentParams(a, frame, v.elements, date);
      block = &a.current, fields = Doz7CurrentFields();
      EXPECT_EQ(a.current.CURDATE, date);
    } else if (v.target == "totals") {
      result = DecodeDoz7CurrentTotals(a, frame, v.elements, date);
      block = &a.current_total, fields = Doz7TotalFields();
    } else if (v.target == "total") {
      result = DecodeDoz7TotalRecord(a, frame, v.elements, date);
      if (v.pages >= 0) {
        EXPECT_EQ(a.totals.size(), static_cast<size_t>(v.pages));
      }
      // Records are appended, so the newest one is at the back.
      if (!a.totals.empty()) block = &a.totals.back(), fields = Doz7TotalFields();
    } else {
      if (v.target == "month") result = DecodeDoz7MonthRecord(a, frame, v.elements, date), pages = &a.months;
      if (v.target == "day") result = DecodeDoz7DayRecord(a, frame, v.elements, date), pages = &a.days;
      if (v.target == "hour") result = DecodeDoz7HourRecord(a, frame, v.elements, date), pages = &a.hours;
      // Stays null for a target that none of the branches knows, so a misspelt word in the file
      // fails here.
      ASSERT_TRUE(pages) << v.target;
      if (v.pages >= 0) {
        EXPECT_EQ(pages->size(), static_cast<size_t>(v.pages));
      }
      if (!pages->empty()) {
        block = &pages->back(), fields = Doz7ArchFields();
        EXPECT_EQ(pages->back().CURDAY, date);
      }
    }
    EXPECT_EQ(result, v.result);
    for (const Expect& x : v.expects) {
      ASSERT_TRUE(block);
      const Doz7Field* f = FindDoz7Field(fields, x.field.c_str());
      ASSERT_TRUE(f) << x.field;
      // Decimal scaling can leave a rounding error, so the values are compared with a small
      // tolerance.
      EXPECT_NEAR(Doz7FieldAsDouble(block, *f), x.value, 1e-9) << x.field;
    }
  }
}

TEST(Doz7Decoders, EveryStoredElementHasItsMembers) {
  // Walk every known element alone through each decoder: a stored element
  // must land somewhere, so the result is 0 unless the table says fail.
  for (uint32_t n = 0; n < 83; ++n) {
    const Doz7Element* e = FindDoz7Element(n);
    ASSERT_TRUE(e);
    // An element with no width has no bytes in an answer, so there is nothing to decode.
    if (e->stride == 0) continue;
    Doz7ElementList list(1);
    list[0].number = n | DOZ7_namespace::kElementFlag;
    // Exactly as many bytes as the element takes, so a failure cannot come from a wrong length.
    std::vector<uint8_t> data(e->stride, 0);
    std::vector<uint8_t> frame = ReadAnswer(data);
    archive_doz7 a;
    // The table has a separate use for current values, totals and archive pages, so the same
    // element may fail in one decoder and pass in another.
    EXPECT_EQ(DecodeDoz7CurrentParams(a, frame, list, 0), e->current == Doz7Use::Fail ? 1 : 0) << n;
    EXPECT_EQ(DecodeDoz7CurrentTotals(a, frame, list, 0), e->totals == Doz7Use::Fail ? 1 : 0) << n;
    EXPECT_EQ(DecodeDoz7DayRecord(a, frame, list, 0), e->pages == Doz7Use::Fail ? 1 : 0) << n;
  }
  EXPECT_EQ(FindDoz7Element(83), nullptr);
}

TEST(Doz7Decoders, ValueFieldsOfTheCurrentBlockSurviveADecode) {
  archive_doz7 a;
  // Set beforehand to show that a decode does not clear the whole block. A member whose element is
  // absent keeps its value, while its quality is still reset.
  a.current.C1_P1 = 7.5;
  Doz7ElementList list(1);
  list[0].number = DOZ7_namespace::kElementFlag | 0;
  // The value is sent low byte first: 0x10, 0x00 is 16, and with no decimals set C1_T1 becomes
  // 16.0.
  std::vector<uint8_t> frame = ReadAnswer(std::vector<uint8_t>{0x10, 0x00, 0x00, 0x00});
  ASSERT_EQ(DecodeDoz7CurrentParams(a, frame, list, 1.0), 0);
  EXPECT_EQ(a.current.C1_P1, 7.5);    // not in the list: kept
  EXPECT_EQ(a.current.C1_P1_Q, 4);    // its quality preset
  EXPECT_EQ(a.current.C1_T1, 16.0);
}

// Builds a list of flagged element numbers, leaving the decimals for ResolveDoz7Decimals to fill
// in.
Doz7ElementList Elements(std::initializer_list<uint32_t> numbers) {
  Doz7ElementList l;
  for (uint32_t n : numbers) {
    DOZ7_namespace::ACTIVE_ELEMENT e;
    e.number = n | DOZ7_namespace::kElementFlag;
    l.push_back(e);
  }
  return l;
}

TEST(Doz7Decoders, ElementScalesComeFromTheirPropertyElements) {
  Doz7ElementList props;
  for (uint32_t n = 57; n <= 76; ++n) {
    DOZ7_namespace::ACTIVE_ELEMENT e;
    e.number = n | DOZ7_namespace::kElementFlag;
    e.length = 1;
    // Every property gets its own scale, so a resolved value tells which property it came from:
    // add 50, and 26 means property 76.
    e.decimals = static_cast<int32_t>(n - 50);  // 57 -> 7, 63 -> 13, ...
    props.push_back(e);
  }
  Doz7ElementList l = Elements({0, 15, 17, 34, 82, 81});
  ASSERT_EQ(ResolveDoz7Decimals(l, props), Doz7ScaleResult::Ok);
  EXPECT_EQ(l[0].decimals, 7);   // property 57
  EXPECT_EQ(l[1].decimals, 13);  // property 63
  EXPECT_EQ(l[2].decimals, 0);   // no property
  EXPECT_EQ(l[3].decimals, 26);  // property 76
  EXPECT_EQ(l[4].decimals, 11);  // property 61
  EXPECT_EQ(l[5].decimals, 0);

  // A number listed without bit 30 is taken with the bit cleared: 3 is V1.
  Doz7ElementList bare(1);
  bare[0].number = 3;
  ASSERT_EQ(ResolveDoz7Decimals(bare, props), Doz7ScaleResult::Ok);
  EXPECT_EQ(bare[0].decimals, 9);  // property 59

  // One element that cannot be scaled fails the list, even though element 0 beside it is fine.
  Doz7ElementList unknown = Elements({0, 44});
  EXPECT_EQ(ResolveDoz7Decimals(unknown, props), Doz7ScaleResult::UnknownElement);
  // Being in the element table is not enough: FindDoz7Element knows both 44 and 79, yet resolving
  // their scale is refused.
  Doz7ElementList nstime = Elements({79});
  EXPECT_EQ(ResolveDoz7Decimals(nstime, props), Doz7ScaleResult::UnknownElement);
  Doz7ElementList missing = Elements({15});
  // Keeps properties 57 to 59, while element 15 needs 63. That is reported differently from an
  // element that cannot be resolved at all.
  Doz7ElementList fewProps(props.begin(), props.begin() + 3);
  EXPECT_EQ(ResolveDoz7Decimals(missing, fewProps), Doz7ScaleResult::NoProperty);
  Doz7ElementList none;
  // With no elements there is no property to look for, so an empty property list is accepted.
  EXPECT_EQ(ResolveDoz7Decimals(none, {}), Doz7ScaleResult::Ok);
}

}  // namespace
