// Names for tables of cases, so each line of CTest's output says which case
// it is: the case's place in the table, then its own text in the letters
// and digits GoogleTest allows (other bytes as hex, runs of punctuation as
// one "_").
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace ossaria::test {

inline std::string readable_name(std::string_view text, std::size_t index) {
  std::string name = std::to_string(index) + "_";
  if (text.empty()) return name + "empty";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) {
      name += c;
    } else if (byte >= 0x80 || byte < 0x20) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "x%02X", byte);
      name += hex;
    } else if (name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

// For a table whose cases are texts.
struct NameByText {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return readable_name(info.param, info.index);
  }
};

// For a table of structs, named after one text member.
template <auto Member>
struct NameBy {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return readable_name(info.param.*Member, info.index);
  }
};

}  // namespace ossaria::test
