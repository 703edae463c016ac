// sort_written_members: split the object text into members at the commas of nesting level
// 0 (strings skipped), unescape each key, sort the members stably by key bytes and rebuild
// the text through a scratch copy.
#include "ser/kernels/sort_written_members.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace quelm {
namespace {

struct KeyRecord {
  std::string key;  // unescaped UTF-8 bytes
  size_t start;     // opening quote of the key
  size_t end;       // the comma after the member, or the closing brace
};

// Position just past the closing quote of the string opening at `open`.
size_t skip_string(const uint8_t* text, size_t open) {
  size_t j = open + 1;
  for (;;) {
    uint8_t c = text[j];
    if (c == '\\') {
      j += 2;
    } else if (c == '"') {
      return j + 1;
    } else {
      ++j;
    }
  }
}

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The key string opening at `open`, unescaped.
std::string unescape_key(const uint8_t* text, size_t open) {
  std::string key;
  size_t j = open + 1;
  for (;;) {
    uint8_t c = text[j];
    if (c == '"') return key;
    if (c != '\\') {
      key += static_cast<char>(c);
      ++j;
      continue;
    }
    uint8_t e = text[j + 1];
    switch (e) {
      case 'n': key += '\n'; j += 2; break;
      case 'r': key += '\r'; j += 2; break;
      case 't': key += '\t'; j += 2; break;
      case 'b': key += '\b'; j += 2; break;
      case 'f': key += '\f'; j += 2; break;
      case 'u': {
        uint32_t cp = 0;
        for (int k = 0; k < 4; ++k) {
          int h = hex_value(text[j + 2 + k]);
          if (h < 0) {
            cp = 0;
            break;
          }
          cp = cp * 16 + static_cast<uint32_t>(h);
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        append_utf8(key, cp);
        j += 6;
        break;
      }
      default: key += static_cast<char>(e); j += 2; break;
    }
  }
}

}  // namespace

bool sort_written_members(uint8_t* text, size_t len) {
  if (len < 3) return true;
  try {
    std::vector<KeyRecord> members;
    size_t depth = 0;
    size_t start = 1;
    size_t i = 1;
    while (i < len - 1) {
      uint8_t c = text[i];
      if (c == '"') {
        i = skip_string(text, i);
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        --depth;
      } else if (c == ',' && depth == 0) {
        members.push_back(KeyRecord{std::string(), start, i});
        start = i + 1;
      }
      ++i;
    }
    if (members.empty()) return true;
    members.push_back(KeyRecord{std::string(), start, len - 1});
    for (KeyRecord& m : members) m.key = unescape_key(text, m.start);
    // std::string compares its bytes as unsigned char, shorter first on a common prefix.
    std::stable_sort(members.begin(), members.end(),
                     [](const KeyRecord& a, const KeyRecord& b) { return a.key < b.key; });
    std::vector<uint8_t> scratch(len);
    size_t w = 0;
    scratch[w++] = '{';
    for (size_t k = 0; k < members.size(); ++k) {
      if (k != 0) scratch[w++] = ',';
      size_t n = members[k].end - members[k].start;
      std::memcpy(scratch.data() + w, text + members[k].start, n);
      w += n;
    }
    scratch[w++] = '}';
    std::memcpy(text, scratch.data(), len);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace quelm
