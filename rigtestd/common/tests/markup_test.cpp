// The document class: the exact text it writes and what a parsed request
// lets the dispatcher find.
#include <gtest/gtest.h>

#include <string>

#include "markup.h"

namespace {

// Checks CMarkupSTL in both directions: building a document and comparing its whole text, and
// parsing a text and searching it for the children a request carries. Building goes in order:
// SetDoc with the declaration, AddElem for the root, then AddChildElem, with IntoElem to go one
// level down. Parsing tests depend on a search position that moves only forward through the root's
// children, so the order of the lookups is part of what is tested. The round-trip test joins the
// two by parsing what the class wrote.
const char kDecl[] = "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n";

TEST(MarkupBuild, LinesEmptyFormNestingAndIntegerText) {
  CMarkupSTL doc;
  // False means that there is no element, not that the text was dropped: the declaration still
  // heads the final output.
  EXPECT_FALSE(doc.SetDoc(kDecl));  // declaration only: no element yet
  ASSERT_TRUE(doc.AddElem("Root"));
  EXPECT_FALSE(doc.AddElem("Second"));  // one root per document
  ASSERT_TRUE(doc.AddChildElem("Code", -42));
  ASSERT_TRUE(doc.AddChildElem("Empty"));
  // An empty text is written just like no text at all, as the short form.
  ASSERT_TRUE(doc.AddChildElem("AlsoEmpty", ""));
  ASSERT_TRUE(doc.AddChildElem("Box"));
  // Moves into the child added last, so Inner lands inside Box and not beside it.
  ASSERT_TRUE(doc.IntoElem());
  ASSERT_TRUE(doc.AddChildElem("Inner", "x"));
  EXPECT_EQ(doc.GetDoc(), std::string(kDecl) +
                              "<Root>\r\n<Code>-42</Code>\r\n<Empty/>\r\n<AlsoEmpty/>\r\n"
                              "<Box>\r\n<Inner>x</Inner>\r\n</Box>\r\n</Root>\r\n");
}

TEST(MarkupBuild, AChildOpensAnEmptyElement) {
  CMarkupSTL doc;
  doc.SetDoc(kDecl);
  doc.AddElem("Root");
  // GetDoc can be called in the middle of building; the short root form is opened up when the
  // first child is added.
  EXPECT_EQ(doc.GetDoc(), std::string(kDecl) + "<Root/>\r\n");
  doc.AddChildElem("A", "1");
  EXPECT_EQ(doc.GetDoc(), std::string(kDecl) + "<Root>\r\n<A>1</A>\r\n</Root>\r\n");
}

// "<", "&", ">" are escaped; so is what the parser would not give back as
// it is: a carriage return (read as a line feed) and a text of white space
// alone (dropped).
TEST(MarkupBuild, EscapesMarkupAndWhatTheParserWouldChange) {
  // A text of white space alone has each character escaped, so "\r\n" becomes two references,
  // while " a " keeps its blanks because of the letter. Input is taken as plain text, never as
  // markup: the "&" of "&amp;" is escaped again.
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {"a<b", "a&lt;b"},
      {"R&D", "R&amp;D"},
      {"x>y", "x&gt;y"},
      {"<&>", "&lt;&amp;&gt;"},
      {"say \"hi\" 'now'", "say \"hi\" 'now'"},
      {"\nline\n", "\nline\n"},
      {"&amp;", "&amp;amp;"},
      {"a\rb", "a&#13;b"},
      {"\r\n", "&#13;&#10;"},
      {" ", "&#32;"},
      {" \t\n", "&#32;&#9;&#10;"},
      {" a ", " a "},
  };
  for (const Case& c : cases) {
    CMarkupSTL doc;
    doc.SetDoc(kDecl);
    doc.AddElem("R");
    doc.AddChildElem("T", c.text);
    EXPECT_EQ(doc.GetDoc(), std::string(kDecl) + "<R>\r\n<T>" + c.written + "</T>\r\n</R>\r\n") << c.text;
  }
}

// What the class writes reads back as the same texts, and writing that
// again gives the same bytes.
TEST(MarkupBuild, WrittenDocumentsReadBackUnchanged) {
  const char* const docs[] = {
      "<a><T>x&#13;y</T></a>",
      "<a><T>&#13;&#10;</T><U>&#32;</U><V>\n</V></a>",
      "<a><T>&#9;&#13;</T><U> x&lt;&amp;&gt; </U></a>",
  };
  for (const char* text : docs) {
    CMarkupSTL first;
    ASSERT_TRUE(first.SetDoc(text)) << text;
    std::string once = first.GetDoc();
    CMarkupSTL second;
    ASSERT_TRUE(second.SetDoc(once.c_str())) << once;
    // Compared with the first output and not with the source text, whose layout the class need not
    // keep.
    EXPECT_EQ(second.GetDoc(), once) << text;
    CMarkupSTL a, b;
    a.SetDoc(text);
    b.SetDoc(once.c_str());
    // The names follow document order, as the search cannot go back. The first document has no U
    // or V: both lookups must then fail alike and still give the same data.
    for (const char* name : {"T", "U", "V"}) {
      bool found = a.FindChildElem(name);
      EXPECT_EQ(b.FindChildElem(name), found) << text << " " << name;
      EXPECT_EQ(b.GetChildData(), a.GetChildData()) << text << " " << name;
    }
  }
}

TEST(MarkupBuild, OperationsWithoutACurrentElementFail) {
  CMarkupSTL doc;
  doc.SetDoc(kDecl);
  EXPECT_FALSE(doc.AddChildElem("A", "1"));
  EXPECT_FALSE(doc.IntoElem());
  // The failed calls must leave the text as it was.
  EXPECT_EQ(doc.GetDoc(), kDecl);
}

// What FindChildElem("TestCode") then FindChildElem("Parameters") yield.
struct Lookup {
  bool code_found;
  std::string code;
  // Must be checked before param is used: after a failed search, param repeats the text of the
  // child found earlier.
  bool param_found;
  std::string param;
};

Lookup look(const std::string& text) {
  CMarkupSTL doc;
  // The size is passed along, so a zero byte inside the text does not end it.
  doc.SetDoc(text.data(), text.size());
  Lookup l;
  l.code_found = doc.FindChildElem("TestCode");
  l.code = doc.GetChildData();
  l.param_found = doc.FindChildElem("Parameters");
  l.param = doc.GetChildData();
  return l;
}

TEST(MarkupParse, ForwardOnlySearchAndDecodedText) {
  // Finding TestCode moves past a Parameters that stands before it, so the second search fails and
  // the data stays "16711683". References are decoded, "&#52;" being the digit 4, and white space
  // in front of a number is kept, so "\r\n 4096" comes back as "\n 4096".
  struct Case {
    const char* name;
    std::string text;
    Lookup want;
  } cases[] = {
      {"plain", "<TestItem><TestCode>1536</TestCode></TestItem>", {true, "1536", false, "1536"}},
      {"with parameter",
       "<a><TestCode>16711683</TestCode><Parameters>3</Parameters></a>",
       {true, "16711683", true, "3"}},
      {"parameter before code is not seen",
       "<a><Parameters>3</Parameters><TestCode>16711683</TestCode></a>",
       {true, "16711683", false, "16711683"}},
      {"declaration and line ends",
       "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<x>\r\n<TestCode>\r\n 4096</TestCode>\r\n</x>\r\n",
       {true, "\n 4096", false, "\n 4096"}},  // XML line-end normalisation
      {"character references decoded",
       "<a><TestCode>&#52;096</TestCode><Parameters>&lt;&amp;</Parameters></a>",
       {true, "4096", true, "<&"}},
      {"names are case-sensitive", "<a><testcode>1</testcode></a>", {false, "", false, ""}},
      {"element children give no text", "<a><TestCode><b>7</b></TestCode></a>", {true, "", false, ""}},
      {"only the root's children count", "<a><b><TestCode>7</TestCode></b></a>", {false, "", false, ""}},
      {"empty element", "<a><TestCode/></a>", {true, "", false, ""}},
  };
  for (const Case& c : cases) {
    Lookup got = look(c.text);
    EXPECT_EQ(got.code_found, c.want.code_found) << c.name;
    EXPECT_EQ(got.code, c.want.code) << c.name;
    EXPECT_EQ(got.param_found, c.want.param_found) << c.name;
    EXPECT_EQ(got.param, c.want.param) << c.name;
  }
}

TEST(MarkupParse, BadInputLeavesNoElements) {
  std::string deep;
  // Besides the depth of 300, TestCode is not a direct child of the root here, so the lookup has
  // to fail even if the nesting is accepted.
  for (int i = 0; i < 300; ++i) deep += "<d>";
  deep += "<TestCode>1</TestCode>";
  for (int i = 0; i < 300; ++i) deep += "</d>";
  // Strings with zero bytes are given a length, since building them from a plain literal would
  // stop at the first zero.
  const std::string cases[] = {
      "",
      "not xml at all",
      "<TestItem><TestCode>1536</TestCode>",             // truncated
      "<TestItem><TestCode>1536</TestItem></TestCode>",  // crossed
      std::string("\xff\xfe\x00\x01<TestCode>1</TestCode>", 24),
      std::string("<a><TestCode>1\0</TestCode></a>", 29),
      "<!DOCTYPE a [<!ENTITY x \"1536\">]><a><TestCode>&x;</TestCode></a>",
      "<a><TestCode>&#xFFFFFFFF;</TestCode></a>",
      deep,
      "<a></a><b></b>",
  };
  for (const std::string& text : cases) {
    CMarkupSTL doc;
    doc.SetDoc(text.data(), text.size());
    // Either outcome is accepted: a TestCode that is found must not read "1536", and one that is
    // not found must leave the data empty, as no earlier child was matched.
    bool found = doc.FindChildElem("TestCode");
    // An entity the parser does not expand must never turn into a code.
    if (found)
      EXPECT_NE(doc.GetChildData(), "1536") << text;
    else
      EXPECT_EQ(doc.GetChildData(), "") << text;
    EXPECT_FALSE(doc.FindChildElem("Parameters"));
  }
}

TEST(MarkupParse, ANewDocumentReplacesTheOld) {
  CMarkupSTL doc;
  std::string a = "<a><TestCode>1</TestCode></a>";
  std::string b = "broken <";
  doc.SetDoc(a.data(), a.size());
  doc.SetDoc(b.data(), b.size());
  EXPECT_FALSE(doc.FindChildElem("TestCode"));
  // Text that fails to parse leaves an empty document, unlike a lone declaration, which is kept.
  // Nothing of the first request may survive to be taken for the new one.
  EXPECT_EQ(doc.GetDoc(), "");
}

}  // namespace
