#include "markup.h"

#include <stdio.h>
#include <string.h>

#include <tinyxml2.h>

#include <algorithm>
#include <utility>

void CMarkupSTL::Clear() {
  m_prolog.clear();
  m_elems.clear();
  m_iRoot = m_iMain = m_iChild = -1;
}

int CMarkupSTL::NewElem(const char* szName, const char* szData) {
  Elem e;
  e.name = szName;
  if (szData) e.data = szData;
  m_elems.push_back(std::move(e));
  return (int)m_elems.size() - 1;
}

bool CMarkupSTL::SetDoc(const char* szDoc) { return SetDoc(szDoc, szDoc ? strlen(szDoc) : 0); }

bool CMarkupSTL::SetDoc(const char* pcText, size_t len) {
  Clear();
  if (!pcText) return false;
  len = strnlen(pcText, len);
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (doc.Parse(pcText, len) != tinyxml2::XML_SUCCESS) return false;
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!root) {
    // Well-formed but without an element: the declaration line a builder
    // goes on from. It is kept byte for byte.
    m_prolog.assign(pcText, len);
    return false;
  }

  // Copy the tree breadth-first without recursion, so the depth of a
  // request never reaches the C stack.
  std::vector<std::pair<const tinyxml2::XMLElement*, int>> queue;
  m_iRoot = NewElem(root->Name(), nullptr);
  queue.emplace_back(root, m_iRoot);
  for (size_t q = 0; q < queue.size(); ++q) {
    const tinyxml2::XMLElement* src = queue[q].first;
    int dst = queue[q].second;
    std::string text;
    bool hasChildren = false;
    for (const tinyxml2::XMLNode* n = src->FirstChild(); n; n = n->NextSibling()) {
      if (const tinyxml2::XMLElement* c = n->ToElement()) {
        hasChildren = true;
        int idx = NewElem(c->Name(), nullptr);
        m_elems[dst].children.push_back(idx);
        queue.emplace_back(c, idx);
      } else if (const tinyxml2::XMLText* t = n->ToText()) {
        text += t->Value();
      }
    }
    if (!hasChildren) m_elems[dst].data = std::move(text);
  }
  return true;
}

bool CMarkupSTL::AddElem(const char* szName) {
  if (!szName || !*szName || m_iRoot >= 0) return false;
  m_iRoot = NewElem(szName, nullptr);
  m_iMain = m_iRoot;
  m_iChild = -1;
  return true;
}

bool CMarkupSTL::AddChildElem(const char* szName, const char* szData) {
  if (!szName || !*szName || m_iMain < 0) return false;
  int idx = NewElem(szName, szData);
  std::vector<int>& kids = m_elems[m_iMain].children;
  std::vector<int>::iterator at = kids.end();
  if (m_iChild >= 0) {
    at = std::find(kids.begin(), kids.end(), m_iChild);
    if (at != kids.end()) ++at;
  }
  kids.insert(at, idx);
  m_iChild = idx;
  return true;
}

bool CMarkupSTL::AddChildElem(const char* szName, int iData) {
  char acNum[16];
  snprintf(acNum, sizeof acNum, "%d", iData);
  return AddChildElem(szName, acNum);
}

bool CMarkupSTL::IntoElem() {
  if (m_iChild < 0) return false;
  m_iMain = m_iChild;
  m_iChild = -1;
  return true;
}

bool CMarkupSTL::FindChildElem(const char* szName) {
  if (!szName) return false;
  if (m_iMain < 0) {
    if (m_iRoot < 0) return false;
    m_iMain = m_iRoot;
    m_iChild = -1;
  }
  const std::vector<int>& kids = m_elems[m_iMain].children;
  std::vector<int>::const_iterator it = kids.begin();
  if (m_iChild >= 0) {
    it = std::find(kids.begin(), kids.end(), m_iChild);
    if (it != kids.end()) ++it;
  }
  for (; it != kids.end(); ++it) {
    if (m_elems[*it].name == szName) {
      m_iChild = *it;
      return true;
    }
  }
  return false;
}

std::string CMarkupSTL::GetChildData() const {
  if (m_iChild < 0) return std::string();
  const Elem& e = m_elems[m_iChild];
  return e.children.empty() ? e.data : std::string();
}

// The parser's white space: it drops a text made of these alone.
static bool IsXmlBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static void AppendCharRef(char c, std::string* out) {
  char acRef[8];
  snprintf(acRef, sizeof acRef, "&#%d;", (unsigned char)c);
  *out += acRef;
}

// The markup characters are escaped. So is what the parser would not give
// back as it stands: a carriage return, which it reads as a line feed, and
// a text of white space alone, which it drops; as character references
// they come back unchanged. Nothing the server itself builds contains
// either, so its documents keep their bytes.
static void AppendEscaped(const std::string& text, std::string* out) {
  bool bBlank = std::all_of(text.begin(), text.end(), IsXmlBlank);
  for (char c : text) {
    switch (c) {
      case '<':
        *out += "&lt;";
        break;
      case '&':
        *out += "&amp;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '\r':
        AppendCharRef(c, out);
        break;
      default:
        if (bBlank)
          AppendCharRef(c, out);
        else
          *out += c;
    }
  }
}

void CMarkupSTL::Write(int iElem, std::string* out) const {
  // Iterative pre/post-order walk: no recursion on the document's depth.
  std::vector<std::pair<int, size_t>> stack;
  stack.emplace_back(iElem, 0);
  while (!stack.empty()) {
    int cur = stack.back().first;
    size_t next = stack.back().second;
    const Elem& e = m_elems[cur];
    if (next == 0) {
      if (e.children.empty()) {
        if (e.data.empty()) {
          *out += "<" + e.name + "/>\r\n";
        } else {
          *out += "<" + e.name + ">";
          AppendEscaped(e.data, out);
          *out += "</" + e.name + ">\r\n";
        }
        stack.pop_back();
        continue;
      }
      *out += "<" + e.name + ">\r\n";
    }
    if (next < e.children.size()) {
      stack.back().second = next + 1;
      stack.emplace_back(e.children[next], 0);
      continue;
    }
    *out += "</" + e.name + ">\r\n";
    stack.pop_back();
  }
}

std::string CMarkupSTL::GetDoc() const {
  std::string out = m_prolog;
  if (m_iRoot >= 0) Write(m_iRoot, &out);
  return out;
}
