// The printf conversions of a text ("%d", "%-30.30s", "%llu"...), in order.
// A translated text is used with the arguments of the English one, so both
// must carry the same conversions in the same order.
#pragma once

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace qeltest {

inline std::vector<std::string> FormatConversions(const std::string& text) {
  std::vector<std::string> found;
  for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
    size_t end = at + 1;
    while (end < text.size() && std::strchr("-+ #0123456789.hlLqjzt", text[end]) != nullptr) ++end;
    if (end >= text.size()) {
      found.push_back(text.substr(at));
      break;
    }
    // "%%" is a percent sign, no conversion.
    if (text[end] != '%' || end != at + 1) found.push_back(text.substr(at, end - at + 1));
    at = end + 1;
  }
  return found;
}

}  // namespace qeltest
