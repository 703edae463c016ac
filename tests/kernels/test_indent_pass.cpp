// The indent pass against a byte-at-a-time reference of the layout rules, on fixed cases
// (empty containers, strings holding every special byte and escapes, strings crossing the
// 16-byte scan) and on random compact documents; and the member reordering of sort_keys.
#include <cstring>
#include <random>
#include <string>

#include "check.h"
#include "isa_levels.h"
#include "simd/indent_pass.h"
#include "ser/kernels/sort_written_members.h"

using namespace quelm;

namespace {

std::string reference_indent(const std::string& in, size_t indent) {
  std::string out;
  size_t level = 0;
  auto newline = [&] { out += '\n'; out.append(level * indent, ' '); };
  for (size_t i = 0; i < in.size(); ++i) {
    char b = in[i];
    if (!indent_special_table[static_cast<uint8_t>(b)]) {
      out += b;
    } else if (b == '"') {
      out += b;
      for (++i; in[i] != '"'; ++i) {
        out += in[i];
        if (in[i] == '\\') out += in[++i];
      }
      out += '"';
    } else if ((b == '{' || b == '[') && i + 1 < in.size() && in[i + 1] == b + 2) {
      out += b;
      out += in[++i];
    } else if (b == '{' || b == '[') {
      out += b;
      ++level;
      newline();
    } else if (b == '}' || b == ']') {
      --level;
      newline();
      out += b;
    } else if (b == ',') {
      out += b;
      newline();
    } else if (b == ':') {
      out += ": ";
    } else {
      out += b;
    }
  }
  return out;
}

using PassVariant = bool (*)(const uint8_t*, size_t, uint32_t, IndentedText*);

std::string run_pass(PassVariant pass, const std::string& in, uint32_t indent) {
  IndentedText t;
  t.grow = grow_with_realloc;
  bool ok = pass(reinterpret_cast<const uint8_t*>(in.data()), in.size(), indent, &t);
  CHECK(ok);
  std::string out(reinterpret_cast<const char*>(t.data), t.len);
  free_indented_text(&t);
  return out;
}

std::string run_pass(const std::string& in, uint32_t indent) {
  return run_pass(indent_compact_json, in, indent);
}

// Every variant this machine can run, each once, through the dispatching entry with its
// level forced.
void check_layout(const std::string& in, uint32_t indent) {
  std::string want = reference_indent(in, indent);
  const void* seen = nullptr;
  for_each_isa_level([&](IsaLevel level) {
    if (reinterpret_cast<const void*>(simd_dispatch.indent_pass) == seen) return;
    seen = reinterpret_cast<const void*>(simd_dispatch.indent_pass);
    std::string got = run_pass(indent_compact_json, in, indent);
    CHECK_MSG(got == want, "level %d: indent %u input %s", static_cast<int>(level), indent,
              in.substr(0, 200).c_str());
  });
}

std::string random_string(std::mt19937& rng) {
  static const char* pieces[] = {"a", ",", ":", "[", "]", "{", "}", "\\\"", "\\\\", "\\n",
                                 "\\u0001", "\xc3\xa9", "xxxxxxxxxxxxxxx", "\\\\\\\""};
  std::string s = "\"";
  size_t n = rng() % 12;
  for (size_t i = 0; i < n; ++i) s += pieces[rng() % (sizeof(pieces) / sizeof(*pieces))];
  return s + "\"";
}

std::string random_value(std::mt19937& rng, int depth) {
  uint32_t r = rng() % 10;
  if (depth < 6 && r < 3) {
    std::string s = "{";
    size_t n = rng() % 5;
    for (size_t i = 0; i < n; ++i) {
      if (i) s += ',';
      s += random_string(rng) + ":" + random_value(rng, depth + 1);
    }
    return s + "}";
  }
  if (depth < 6 && r < 6) {
    std::string s = "[";
    size_t n = rng() % 5;
    for (size_t i = 0; i < n; ++i) {
      if (i) s += ',';
      s += random_value(rng, depth + 1);
    }
    return s + "]";
  }
  static const char* scalars[] = {"1", "-2.5e-7", "true", "false", "null", "12345678901234567890"};
  if (r < 8) return scalars[rng() % 6];
  return random_string(rng);
}

}  // namespace

TEST(fixed_layouts) {
  for (uint32_t indent : {0u, 1u, 2u, 4u, 33u, 1024u}) {
    for (const char* in : {
             "{}", "[]", "0", "\"\"", "[[]]", "{\"a\":{}}", "[{},[],[{}]]",
             "{\"a\":[1,2],\"b\":{}}",
             "\"a,b:c[d]e{f}g\\\"h\\\\i\"",
             "[\"\\\\\",\"\\\\\\\"\",\"0123456789abcdef\\\"0123456789abcdef\"]",
             "{\"0123456789abcdefghij\\\\\":\"\\\"0123456789abcdefghij\",\"k\":[true,null]}",
         }) {
      check_layout(in, indent);
    }
  }
  CHECK(run_pass("{\"a\":[1,2],\"b\":{}}", 2) ==
        "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");
}

TEST(escapes_and_empty_containers_across_block_edges) {
  // Every alignment of escaped quotes, escaped backslashes and "{}" against the 64-byte
  // blocks and the end of the text.
  for (size_t pad = 0; pad < 140; ++pad) {
    std::string x(pad, 'x');
    for (const char* tail : {"\\\"", "\\\\", "\\\\\\\"", ",:{}[]"}) {
      check_layout("[\"" + x + tail + "\",{},[]]", 2);
      check_layout("{\"" + x + "\":\"" + tail + "\",\"k\":[{}]}", 1);
      check_layout("[" + std::string(pad, '1').substr(0, pad ? 1 : 0) +
                       (pad ? "," : "") + "\"" + x + "\"," + "{}]", 0);
      check_layout("\"" + x + tail + "\"", 3);
    }
    // Repeated elements: with a period of 64 bytes an empty container ends several blocks
    // in a row.
    std::string repeated = "[";
    for (int k = 0; k < 5; ++k) repeated += "\"" + x + "\",{},[],";
    check_layout(repeated + "0]", 2);
    std::string nums = "[";
    for (size_t k = 0; k < pad; ++k) nums += k ? ",7" : "7";
    check_layout(nums + ",[],{}]", 2);
  }
}

TEST(strings_spanning_whole_blocks) {
  // A string that fills whole blocks after an escape at every offset, the escaping backslash
  // also the last byte of a block; then separators and an empty container after it; and one
  // whose escape comes after whole blocks of it.
  for (size_t pad = 0; pad < 130; ++pad) {
    std::string x(pad, 'x');
    for (const char* escape : {"\\n", "\\\"", "\\\\"}) {
      for (size_t body : {63u, 64u, 65u, 200u}) {
        std::string text = "\"" + x + escape + std::string(body, 'y') + "\"";
        check_layout("[" + text + ",{}," + text + ",[1]]", 2);
        check_layout("{" + text + ":" + text + "}", 1);
        // The escape after whole blocks of the string, the string at the end of the text.
        std::string late = "\"" + x + std::string(body + 64, 'y') + escape + "z\"";
        check_layout("[" + late + "," + late + "]", 2);
        check_layout("{\"k\":" + late + "}", 3);
      }
    }
  }
}

TEST(long_runs_at_every_alignment) {
  // Strings and numbers longer than 32 bytes between separators (copied as 32- or 64-byte
  // blocks, the last one overlapping), at every offset against the blocks, also as the run
  // that ends the text and in the last bytes of it.
  for (size_t len : {31u, 32u, 33u, 63u, 64u, 65u, 95u, 96u, 97u, 127u, 128u, 129u, 191u,
                     192u, 193u, 200u, 511u, 512u, 513u, 4100u}) {
    std::string body(len, 'y');
    for (size_t k = 0; k < len; k += 7) body[k] = static_cast<char>('a' + k % 26);
    for (size_t pad = 0; pad < 70; ++pad) {
      std::string x(pad, 'x');
      check_layout("[\"" + x + "\",\"" + body + "\",1,{\"" + body + "\":[" +
                       std::string(len, '7') + "]},\"" + body + "\"]",
                   2);
      check_layout("{\"" + x + "\":\"" + body + "\"}", 4);
    }
  }
}

TEST(backslash_runs_across_block_edges) {
  // Runs of 1 to 9 backslashes before a quote or another byte, ending at every offset
  // around the block edges: an odd run escapes the quote, an even one leaves it closing the
  // string; a string of many escapes in a row.
  for (size_t run = 1; run <= 9; ++run) {
    std::string slashes(run, '\\');
    if (run % 2 == 1) slashes += '\\';  // an even run: the quote after it closes the string
    for (size_t pad = 0; pad < 140; ++pad) {
      std::string x(pad, 'x');
      check_layout("[\"" + x + slashes + "\",\"a,b\",{}]", 2);
      check_layout("[\"" + x + std::string(run, '\\') + (run % 2 ? "\"" : "n") +
                       ",:[]{}\",[1,2]]",
                   2);
      check_layout("{\"" + x + "\\\\\":\"" + slashes + "\"}", 1);
    }
  }
  std::string many = "[\"";
  for (int k = 0; k < 300; ++k) many += (k % 3 == 0) ? "\\\"" : (k % 3 == 1) ? "\\\\" : "\\n,";
  check_layout(many + "\",{\"k\":\"" + many.substr(2) + "\"}]", 2);
}

TEST(deep_levels_in_long_documents) {
  // Line starts of 32 spaces and more (stored as 32-byte blocks of spaces) inside blocks with
  // room to spare, for indents that cross 32 at different levels.
  for (uint32_t indent : {1u, 2u, 3u, 5u, 7u, 16u, 31u, 32u, 33u}) {
    std::string in;
    for (int i = 0; i < 40; ++i) in += "{\"k\":[1,\"abc\",";
    in += "0";
    for (int i = 0; i < 40; ++i) in += "]}";
    std::string doc = "[" + in + "," + in + "]";
    check_layout(doc, indent);
  }
}

TEST(deep_nesting_grows_the_buffer) {
  std::string in;
  for (int i = 0; i < 254; ++i) in += '[';
  in += '7';
  for (int i = 0; i < 254; ++i) in += ']';
  check_layout(in, 1024);
  check_layout(in, 0);
}

TEST(storage_given_by_the_caller_grows_from_any_capacity) {
  // The driver sizes the storage itself (from the last laid-out ratio); the pass uses it as
  // it is, however small, and grows it only as it fills.
  std::mt19937 rng(5);
  std::string doc = "[";
  for (int i = 0; i < 40; ++i) doc += (i ? "," : "") + random_value(rng, 0);
  doc += "]";
  for (const std::string& in : {doc, std::string("[1,{\"a\":[]},\"x\"]"), std::string("[7]")}) {
    for (uint32_t indent : {0u, 2u, 1024u}) {
      std::string want = reference_indent(in, indent);
      const void* seen = nullptr;
      for_each_isa_level([&](IsaLevel) {
        if (reinterpret_cast<const void*>(simd_dispatch.indent_pass) == seen) return;
        seen = reinterpret_cast<const void*>(simd_dispatch.indent_pass);
        for (size_t cap : {size_t{1}, size_t{8}, size_t{33}, in.size(), want.size()}) {
          IndentedText t;
          t.grow = grow_with_realloc;
          CHECK(grow_with_realloc(&t, cap));
          CHECK(indent_compact_json(reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                                    indent, &t));
          CHECK_MSG(std::string(reinterpret_cast<const char*>(t.data), t.len) == want,
                    "capacity %zu indent %u", cap, indent);
          free_indented_text(&t);
        }
      });
    }
  }
}

TEST(random_documents) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string doc = random_value(rng, 0);
    check_layout(doc, rng() % 3 == 0 ? 0 : rng() % 9);
  }
}

TEST(member_reordering) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"{}", "{}"},
      {"{\"b\":1}", "{\"b\":1}"},
      {"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
      {"{\"1\":\"a\",\"1\":\"b\",\"0\":[1,{\"z\":0,\"y\":1}]}",
       "{\"0\":[1,{\"z\":0,\"y\":1}],\"1\":\"a\",\"1\":\"b\"}"},
      // Escapes sort by the characters they stand for; "\u00e9" is 0xC3 0xA9 in UTF-8.
      {"{\"\xc3\xa9\":0,\"\\u0001\":1,\"\\\\\":2,\"\\\"\":3,\"a,b\":\"x,y\"}",
       "{\"\\u0001\":1,\"\\\"\":3,\"\\\\\":2,\"a,b\":\"x,y\",\"\xc3\xa9\":0}"},
      {"{\"ab\":0,\"a\":1,\"\":2}", "{\"\":2,\"a\":1,\"ab\":0}"},
      {"{\"\\n\":0,\"\\t\":1}", "{\"\\t\":1,\"\\n\":0}"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    CHECK(sort_written_members(reinterpret_cast<uint8_t*>(text.data()), text.size()));
    CHECK_MSG(text == c.want, "%s gave %s", c.in, text.c_str());
  }
}
