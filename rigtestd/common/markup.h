// CMarkupSTL: the XML document class of the server, with just the
// operations it uses.
//
// Documents the server builds are written by this class itself, because
// their exact text is what the line PC parses: the declaration as given,
// one element per line ending in CR LF, no indentation, "<Name/>" for an
// element with neither text nor children, and "<", "&", ">" escaped. What
// the parser would not read back as written (a carriage return, a text of
// white space alone) goes out as character references, so a document read
// and written again is the same document.
// Requests are parsed by tinyxml2 underneath; a request that does not parse
// leaves a document without elements.
#ifndef RIGTESTD_MARKUP_H
#define RIGTESTD_MARKUP_H

#include <stddef.h>

#include <string>
#include <vector>

class CMarkupSTL {
 public:
  CMarkupSTL() = default;

  // Replaces the whole document. Text without a root element (the
  // declaration line alone) becomes the prolog of an element-less document;
  // anything else is parsed, and a parse failure leaves no elements.
  // Returns true when the document has a root element afterwards.
  bool SetDoc(const char* szDoc);
  bool SetDoc(const char* pcText, size_t len);

  // Appends the root element after the prolog and makes it current.
  // A document has one root: a second call fails.
  bool AddElem(const char* szName);

  // Adds a child to the current element after the current child and makes
  // it the current child. No text (null or empty) gives the empty form.
  bool AddChildElem(const char* szName, const char* szData = nullptr);
  bool AddChildElem(const char* szName, int iData);

  // The current child becomes the current element.
  bool IntoElem();

  // Next child of the current element (the root when none is current) named
  // exactly szName, searching forward from the current child only.
  bool FindChildElem(const char* szName);

  // Text of the current child; empty without one, or when it has children.
  std::string GetChildData() const;

  // The whole document text, prolog included.
  std::string GetDoc() const;

 private:
  struct Elem {
    std::string name;
    std::string data;
    std::vector<int> children;
  };

  void Clear();
  int NewElem(const char* szName, const char* szData);
  void Write(int iElem, std::string* out) const;

  std::string m_prolog;
  std::vector<Elem> m_elems;
  int m_iRoot = -1;
  int m_iMain = -1;   // current element
  int m_iChild = -1;  // current child of m_iMain, -1 for none
};

#endif
