#pragma once

// Taking typed pieces from a fuzzer's input, front to back; past the end
// every piece is zero or empty.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // A text of up to maxBytes, ended by a NUL byte or by the input's end.
  std::string Text(size_t maxBytes) {
    std::string s;
    while (pos_ < size_ && s.size() < maxBytes) {
      char c = static_cast<char>(data_[pos_++]);
      if (c == '\0') break;
      s += c;
    }
    return s;
  }
  const uint8_t* Rest() const { return data_ + pos_; }
  size_t RestSize() const { return size_ - pos_; }
  std::string_view RestText() const { return {reinterpret_cast<const char*>(Rest()), RestSize()}; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};
