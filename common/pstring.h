#pragma once
// Length-prefixed strings with a fixed maximum, the way every text in the
// door, listedit and update is held: assignment cuts at the maximum.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace reelhouse {

template <std::size_t N>
class PString {
  static_assert(N >= 1 && N <= 255, "a length byte holds at most 255");

 public:
  static constexpr std::size_t kMax = N;

  PString() = default;
  PString(std::string_view text) { assign(text); }  // NOLINT: cuts like Pascal assignment
  PString(const char* text) : PString(std::string_view(text)) {}

  PString& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  PString& operator=(const char* text) { return *this = std::string_view(text); }
  PString& operator=(const std::string& text) { return *this = std::string_view(text); }
  template <std::size_t M>
  PString& operator=(const PString<M>& other) {
    if constexpr (M != N) {
      assign(other.view());
    } else {
      length_ = other.length_;
      std::memcpy(data_, other.data_, length_);
    }
    return *this;
  }
  PString(const PString&) = default;
  PString& operator=(const PString&) = default;

  void assign(std::string_view text) {
    length_ = static_cast<std::uint8_t>(std::min(text.size(), N));
    std::memcpy(data_, text.data(), length_);
  }
  void clear() { length_ = 0; }
  // Characters beyond the maximum are dropped, as a Pascal concatenation would.
  void append(std::string_view text) {
    const std::size_t room = N - length_;
    const std::size_t take = std::min(room, text.size());
    std::memcpy(data_ + length_, text.data(), take);
    length_ = static_cast<std::uint8_t>(length_ + take);
  }
  void push_back(char c) { append(std::string_view(&c, 1)); }
  void pop_back() {
    if (length_ > 0) --length_;
  }

  [[nodiscard]] std::size_t size() const { return length_; }
  [[nodiscard]] bool empty() const { return length_ == 0; }
  [[nodiscard]] char operator[](std::size_t i) const { return data_[i]; }
  [[nodiscard]] std::string_view view() const { return {data_, length_}; }
  operator std::string_view() const { return view(); }  // NOLINT
  [[nodiscard]] std::string str() const { return std::string(view()); }

  friend bool operator==(const PString& a, std::string_view b) { return a.view() == b; }
  template <std::size_t M>
  friend bool operator==(const PString& a, const PString<M>& b) {
    return a.view() == b.view();
  }

 private:
  template <std::size_t>
  friend class PString;
  std::uint8_t length_ = 0;
  char data_[N] = {};
};

// The plain upper-casing rule: a to z become A to Z, every other byte stays.
[[nodiscard]] inline char UpCaseChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
[[nodiscard]] inline std::string UpCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpCaseChar(c);
  return out;
}
template <std::size_t N>
void UpCaseInPlace(PString<N>& text) {
  text = UpCase(text.view());
}

}  // namespace reelhouse
