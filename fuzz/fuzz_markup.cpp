// The document class on its own. Parsing any bytes must not crash, and what
// it writes must read back as the same document; documents built the way the
// server builds them must read back with the very texts that went in.
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "markup.h"

namespace {

const char* const kNames[] = {"TestCode", "Parameters", "TestItem", "Result", "Value", "a"};

// Text for the builder: any byte the server could be handed, except the
// terminator (the class takes C strings) and carriage return (XML reads
// every line end as a line feed, so it cannot come back as it went).
std::string take_text(const uint8_t*& p, const uint8_t* end) {
  std::string s;
  size_t n = p < end ? *p++ % 24 : 0;
  while (n-- && p < end) {
    char c = (char)*p++;
    if (c != '\0' && c != '\r') s += c;
  }
  return s;
}

void parse_side(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const uint8_t* script = data;
  CMarkupSTL doc;
  doc.SetDoc((const char*)data + 4, size - 4);
  for (int i = 0; i < 4; ++i) {
    doc.FindChildElem(kNames[script[i] % 6]);
    (void)doc.GetChildData();
    if (script[i] & 0x80) doc.IntoElem();
  }

  CMarkupSTL first;
  if (!first.SetDoc((const char*)data + 4, size - 4)) return;
  std::string once = first.GetDoc();
  CMarkupSTL second;
  if (!second.SetDoc(once.c_str())) {
    fprintf(stderr, "written document does not parse:\n%s\n", once.c_str());
    abort();
  }
  if (second.GetDoc() != once) {
    fprintf(stderr, "document changed on its way back:\n%s\n---\n%s\n", once.c_str(),
            second.GetDoc().c_str());
    abort();
  }
}

// Records a child added under the root; the first child added inside the
// entered element takes that element's own text away.
void note_child(bool inside, bool& emptied, std::vector<std::pair<std::string, std::string>>& top,
                const char* name, const std::string& text) {
  if (!inside) {
    top.emplace_back(name, text);
  } else if (!emptied) {
    emptied = true;
    top.back().second.clear();
  }
}

void build_side(const uint8_t* p, size_t size) {
  const uint8_t* end = p + size;
  CMarkupSTL doc;
  doc.SetDoc("<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n");
  doc.AddElem("TestItem");
  // The texts added directly under the root, in order, to find again.
  std::vector<std::pair<std::string, std::string>> top;
  bool inside = false, emptied = false;
  while (p < end) {
    uint8_t op = *p++;
    const char* name = kNames[op % 6];
    switch ((op >> 3) % 3) {
      case 0: {
        std::string text = take_text(p, end);
        doc.AddChildElem(name, text.c_str());
        note_child(inside, emptied, top, name, text);
        break;
      }
      case 1: {
        int v = 0;
        for (int i = 0; i < 4 && p < end; ++i) v = (int)((unsigned)v << 8 | *p++);
        doc.AddChildElem(name, v);
        note_child(inside, emptied, top, name, std::to_string(v));
        break;
      }
      case 2:
        if (!inside && doc.IntoElem()) inside = true;
        break;
    }
  }
  std::string text = doc.GetDoc();
  CMarkupSTL back;
  if (!back.SetDoc(text.c_str())) {
    fprintf(stderr, "built document does not parse:\n%s\n", text.c_str());
    abort();
  }
  for (const auto& want : top) {
    // The XML parser drops text made of white space alone; the dispatcher
    // reads such a text as 0 either way.
    bool blank = want.second.find_first_not_of(" \t\n\v\f") == std::string::npos;
    if (!back.FindChildElem(want.first.c_str()) ||
        (back.GetChildData() != want.second && !(blank && back.GetChildData().empty()))) {
      fprintf(stderr, "<%s> did not read back as [%s]:\n%s\n", want.first.c_str(), want.second.c_str(),
              text.c_str());
      abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    build_side(data + 1, size - 1);
  else
    parse_side(data + 1, size - 1);
  return 0;
}
