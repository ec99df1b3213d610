// The help pages name the program's captions (menus, buttons, windows,
// fields, messages) between « and »; each one must be a text the program
// has, so a page never sends the operator looking for what is not there.
// Inside a caption "…" stands for a part the program fills in ("Период с …
// по …"): every fixed part must be there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSource = DORTEX_SOURCE_DIR;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every source text of the programs and libraries.
const std::string& Sources() {
  static const std::string all = [] {
    std::string s;
    for (const auto& e : fs::recursive_directory_iterator(kSource / "src")) {
      const std::string ext = e.path().extension().string();
      if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) s += ReadAll(e.path()) + "\n";
    }
    return s;
  }();
  return all;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The text of a caption as the page shows it: tags dropped, entities
// decoded, every run of blanks and line breaks one blank.
std::string PlainText(const std::string& html) {
  std::string out;
  bool tag = false;
  for (size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '<') tag = true;
    if (tag) {
      if (c == '>') tag = false;
      continue;
    }
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    if (c == '&') {
      static const std::pair<const char*, const char*> entities[] = {
          {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", " "}};
      bool decoded = false;
      for (const auto& [name, text] : entities)
        if (html.compare(i, std::strlen(name), name) == 0) {
          out += text;
          i += std::strlen(name) - 1;
          decoded = true;
          break;
        }
      if (decoded) continue;
    }
    out += c;
  }
  return Trim(out);
}

std::vector<std::string> Captions(const std::string& html) {
  static const std::string open = "«", close = "»";
  std::vector<std::string> out;
  for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at)) {
    const size_t from = at + open.size();
    const size_t end = html.find(close, from);
    if (end == std::string::npos) {
      out.push_back(html.substr(from, 40) + " (no closing »)");
      break;
    }
    out.push_back(PlainText(html.substr(from, end - from)));
    at = end + close.size();
  }
  return out;
}

// The fixed parts of a caption that the sources lack.
std::vector<std::string> MissingParts(const std::string& caption) {
  static const std::string gap = "…";
  std::vector<std::string> missing;
  size_t from = 0;
  for (;;) {
    const size_t at = caption.find(gap, from);
    const std::string part = Trim(caption.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (!part.empty() && Sources().find(part) == std::string::npos) missing.push_back(part);
    if (at == std::string::npos) break;
    from = at + gap.size();
  }
  return missing;
}

std::vector<fs::path> Pages() {
  std::vector<fs::path> pages;
  for (const auto& e : fs::directory_iterator(kSource / "help"))
    if (e.path().extension() == ".htm") pages.push_back(e.path());
  std::sort(pages.begin(), pages.end());
  return pages;
}

TEST(HelpPages, EveryNamedCaptionIsTheProgramsOwn) {
  ASSERT_FALSE(Pages().empty());
  std::vector<std::string> wrong;
  int named = 0;
  for (const fs::path& page : Pages())
    for (const std::string& caption : Captions(ReadAll(page))) {
      ++named;
      for (const std::string& part : MissingParts(caption))
        wrong.push_back(page.filename().string() + ": «" + caption + "» (" + part + ")");
    }
  EXPECT_GT(named, 50);
  std::string list;
  for (const auto& w : wrong) list += "\n  " + w;
  EXPECT_TRUE(wrong.empty()) << "captions the program does not have:" << list;
}

// What the pages tell of the program's behaviour, page by page: a text the
// page must have, or one it must no longer have.
struct PageText {
  const char* page;
  const char* text;
  bool present;
};

TEST(HelpPages, PagesTellWhatTheProgramShows) {
  const PageText cases[] = {
      // A read over a link that drops.
      {"errors.htm", "«Ошибка записи в SOCKET»", true},
      // ... and a meter that does not answer behind a link that holds.
      {"errors.htm", "прибор за ним молчит", true},
      {"errors.htm", "выбран не тот тип прибора", true},
      {"errors.htm", "не тот сетевой адрес прибора", true},
      {"errors.htm", "если прибор выключен", true},
      // The progress window of a direct read starts with this title ...
      {"simple_read_data.htm", "заголовок — «Обмен данными»", true},
      // ... never with the modem-adapter module's first step.
      {"simple_read_data.htm", "«Установка связи с прибором»", false},
      // The read devices window lists only what a module read.
      {"simple_read_data.htm", "«Считанные приборы» перечисляет сохранённые приборы", false},
      {"simple_read_data.htm", "После прямого считывания одного прибора этого окна нет.", true},
      // The help window over an open dialog.
      {"introduction.htm", "прокручивать, переходить по ссылкам и закрыть, не закрывая диалог", true},
      {"datawin.htm", "прокручивать и закрыть, не закрывая диалог", true},
      {"datawin.htm", "длинное имя потребителя, которое не помещается в поле, читается с начала", true},
  };
  for (const PageText& c : cases) {
    const std::string text = PlainText(ReadAll(kSource / "help" / c.page));
    EXPECT_EQ(text.find(c.text) != std::string::npos, c.present)
        << c.page << (c.present ? " lacks " : " still has ") << c.text;
  }
}

// The check itself: a caption split over lines, with a tag inside and a
// filled-in part, is found; a made-up one is not.
TEST(HelpPages, TheCheckFindsCaptionsAndMissesInventedOnes) {
  const auto caps = Captions("a «Добавить в\n  отчет...» b «<b>Период с</b> … по …» c «Кнопка, которой нет»");
  ASSERT_EQ(caps.size(), 3u);
  EXPECT_EQ(caps[0], "Добавить в отчет...");
  EXPECT_TRUE(MissingParts(caps[0]).empty());
  EXPECT_EQ(caps[1], "Период с … по …");
  EXPECT_TRUE(MissingParts(caps[1]).empty());
  EXPECT_EQ(MissingParts(caps[2]), std::vector<std::string>{"Кнопка, которой нет"});
}

}  // namespace
