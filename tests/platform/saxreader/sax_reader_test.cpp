// The SAX reader created by class id, as the application reads its file rules: events with
// their attributes in document order, malformed documents and failing handlers, bad URLs.
#include <gtest/gtest.h>
#include <windows.h>
#include <com/com.h>
#include <saxreader/sax_reader.h>

#include <string>

#include "machine_environment.h"
#include "machine_files.h"

// Runs the reader through COM as a client would: the class is registered, created by its id, and
// given handlers that write what they are told into strings. Each document is written to a file
// and parsed through its file URL, and the tests compare the whole log, so order and absence of
// events count as much as their content. The handlers belong to the fixture and their logs grow
// from parse to parse, so a test that parses repeatedly clears them in between.
extern "C" HRESULT DllRegisterServer();

namespace {

// The text comes with a count and need not end with a zero, so only Count units are read. Anything
// outside ASCII becomes '?'.
std::string Narrow(const WCHAR* Text, int Count) {
  std::string out;
  for (int i = 0; i < Count; ++i) out.push_back(Text[i] < 0x80 ? static_cast<char>(Text[i]) : '?');
  return out;
}

// Handlers owned by the test, as the application's are: counting does nothing.
template <typename Interface>
struct Owned : Interface {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The handlers are members of the fixture, so a Release from the reader must not delete them.
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
};

// Writes each event as a line, text gathered up to the next element; fails the element named
// FailOn.
struct Events : Owned<ISAXContentHandler> {
  // Seen is the log, Text the characters not yet logged. An empty FailOn fails nothing, as no
  // element has an empty name.
  std::string Seen, FailOn, Text;
  // Writes the gathered text as one line and starts afresh. Text of nothing but white space is
  // dropped, so the line breaks and indentation between elements do not show up in the log.
  void TextSeen() {
    if (Text.find_first_not_of(" \r\n\t") != std::string::npos) Seen += "text " + Text + "\n";
    Text.clear();
  }
  HRESULT putDocumentLocator(ISAXLocator*) override { return S_OK; }
  HRESULT startDocument() override { return Seen += "start\n", S_OK; }
  HRESULT endDocument() override { return Seen += "end\n", S_OK; }
  HRESULT startPrefixMapping(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  HRESULT endPrefixMapping(const WCHAR*, int) override { return S_OK; }
  HRESULT startElement(const WCHAR*, int, const WCHAR* Local, int LocalCount, const WCHAR*, int,
                       ISAXAttributes* Attributes) override {
    // The text before an element has to be logged ahead of it, or the log would lose the
    // document's order.
    TextSeen();
    const std::string name = Narrow(Local, LocalCount);
    Seen += "<" + name;
    int count = 0;
    Attributes->getLength(&count);
    for (int i = 0; i < count; ++i) {
      const WCHAR *key, *value;
      int keyCount, valueCount;
      Attributes->getQName(i, &key, &keyCount);
      Attributes->getValue(i, &value, &valueCount);
      Seen += " " + Narrow(key, keyCount) + "=" + Narrow(value, valueCount);
    }
    Seen += ">\n";
    // The failure is returned after the element was logged, so the element that fails is the last
    // one in the log.
    return name == FailOn ? E_ABORT : S_OK;
  }
  HRESULT endElement(const WCHAR*, int, const WCHAR* Local, int LocalCount, const WCHAR*, int) override {
    TextSeen();
    return Seen += "</" + Narrow(Local, LocalCount) + ">\n", S_OK;
  }
  // Only gathers: a parser may deliver one text in several pieces, for instance around "&amp;",
  // and the log must not depend on where it splits them.
  HRESULT characters(const WCHAR* Chars, int Count) override { return Text += Narrow(Chars, Count), S_OK; }
  HRESULT ignorableWhitespace(const WCHAR*, int) override { return S_OK; }
  HRESULT processingInstruction(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  HRESULT skippedEntity(const WCHAR* Name, int Count) override { return Seen += "skipped " + Narrow(Name, Count) + "\n", S_OK; }
};

// Records fatal errors only. No line break is added, so a second report would run into the first
// and fail the exact comparisons.
struct Errors : Owned<ISAXErrorHandler> {
  std::string Seen;
  HRESULT error(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }
  HRESULT fatalError(ISAXLocator* Locator, const WCHAR*, HRESULT Code) override {
    int line = 0;
    Locator->getLineNumber(&line);
    Seen += "fatal line " + std::to_string(line) + (Code == SAX_E_MALFORMED ? " malformed" : " other");
    return S_OK;
  }
  HRESULT ignorableWarning(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }
};

// Owns the reader and the handlers it reports to, one set for each test.
class SaxReader : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartMachine();
    // Puts the class into the registry, where CoCreateInstance looks it up, so it has to come
    // first.
    ASSERT_EQ(S_OK, DllRegisterServer());
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_ALL, IID_ISAXXMLReader,
                                     reinterpret_cast<void**>(&Reader_)));
    Reader_->putContentHandler(&Events_);
    Reader_->putErrorHandler(&Errors_);
  }
  void TearDown() override {
    // Reader_ is still null when SetUp stopped at an assertion. The release happens here, while
    // the handler members still exist.
    if (Reader_) Reader_->Release();
    DeleteFileA("C:\\WINDOWS\\Rules Test.xml");
  }
  // The space in the file name makes each parse also check that %20 is decoded. EXPECT is used
  // because ASSERT cannot stand in a function that returns a value.
  HRESULT ParseText(const std::string& Xml) {
    EXPECT_TRUE(test::WriteText("C:\\WINDOWS\\Rules Test.xml", Xml));
    return Reader_->parseURL(u"file:///C:/WINDOWS/Rules%20Test.xml");
  }
  ISAXXMLReader* Reader_ = nullptr;
  Events Events_;
  Errors Errors_;
};

TEST_F(SaxReader, EventsWithAttributesInDocumentOrder) {
  // An element closed in its own tag must give both a start and an end, and the attributes must
  // keep the order in which they are written.
  ASSERT_EQ(S_OK, ParseText("<?xml version=\"1.0\"?>\n<RULES>\n <EXTENSION name=\"mp3\" type=\"MP3\" subs=\"No\"/>\n"
                            " <APP name=\"Music\" executable=\"m.exe\" method=\"XML\">x &amp; y</APP>\n</RULES>\n"));
  EXPECT_EQ("start\n<RULES>\n<EXTENSION name=mp3 type=MP3 subs=No>\n</EXTENSION>\n"
            "<APP name=Music executable=m.exe method=XML>\ntext x & y\n</APP>\n</RULES>\nend\n",
            Events_.Seen);
  EXPECT_EQ("", Errors_.Seen);
}

TEST_F(SaxReader, MalformedDocumentsAndFailingHandlersEndTheParse) {
  EXPECT_EQ(SAX_E_MALFORMED, ParseText("<RULES>\n<EXTENSION name=\"a\">\n</RULES>"));
  EXPECT_EQ("fatal line 3 malformed", Errors_.Seen);
  // Entities that grow without bound are refused by the parser, not expanded.
  Errors_.Seen.clear();
  std::string bomb = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
  // Ten levels, b to k, are first declared with ten '&' as a placeholder, which the next loop
  // replaces with ten references to the level before. Expanded fully, &k; would be 10^10 copies of
  // the text of a.
  for (char e = 'b'; e <= 'k'; ++e)
    bomb += std::string("<!ENTITY ") + e + " \"" + std::string(10, '&') + "\">";
  for (char e = 'b'; e <= 'k'; ++e) {
    std::string refs;
    for (int i = 0; i < 10; ++i) refs += std::string("&") + char(e - 1) + ";";
    // The first placeholder still found belongs to level e, since those before it are already
    // replaced; a reference such as "&a;" never has two '&' in a row.
    bomb.replace(bomb.find(std::string(10, '&')), 10, refs);
  }
  bomb += "]><r>&k;</r>";
  // Without a content handler, so that the text expanded before the refusal is not kept.
  Reader_->putContentHandler(nullptr);
  EXPECT_EQ(SAX_E_MALFORMED, ParseText(bomb));
  // Any document type declaration is refused before an element is seen: no entity of it,
  // internal or from outside, reaches the handlers.
  Reader_->putContentHandler(&Events_);
  // The file really exists, so a refusal cannot come from the entity's target being missing.
  ASSERT_TRUE(test::WriteText("C:\\WINDOWS\\secret.txt", "secret"));
  for (const char* doctype : {"<!DOCTYPE r [<!ENTITY s SYSTEM \"file:///C:/WINDOWS/secret.txt\">]><r>&s;</r>",
                              "<!DOCTYPE r SYSTEM \"file:///C:/WINDOWS/secret.txt\"><r/>", "<!DOCTYPE r><r/>",
                              "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>"}) {
    Events_.Seen.clear();
    Errors_.Seen.clear();
    EXPECT_EQ(SAX_E_MALFORMED, ParseText(doctype)) << doctype;
    // The start of the document is reported before the declaration is reached; there is no
    // element, no text and no end.
    EXPECT_EQ("start\n", Events_.Seen) << doctype;
    EXPECT_EQ("fatal line 1 malformed", Errors_.Seen) << doctype;
  }
  DeleteFileA("C:\\WINDOWS\\secret.txt");
  // A handler's failure is the answer, and nothing after it is reported.
  Events_.Seen.clear();
  // B fails at its start, so neither its end, nor C, nor the end of the document may appear.
  Events_.FailOn = "B";
  EXPECT_EQ(E_ABORT, ParseText("<A><B/><C/></A>"));
  EXPECT_EQ("start\n<A>\n<B>\n", Events_.Seen);
}

TEST_F(SaxReader, UrlsOtherThanMachineFilesAreRefused) {
  // A proper file URL for a file that does not exist gives the system's own error, unlike the
  // malformed URLs below.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), Reader_->parseURL(u"file:///C:/WINDOWS/none.xml"));
  // In order: another scheme, a path without a scheme, an escape cut short, an escaped zero that
  // would end the path early, and a URL with no path.
  for (const char16_t* url : {u"http://example/x.xml", u"C:\\WINDOWS\\x.xml", u"file:///C:/bad%2", u"file:///C:/z%00.xml",
                              u"file:///"})
    EXPECT_EQ(E_INVALIDARG, Reader_->parseURL(url));
  EXPECT_EQ(E_INVALIDARG, Reader_->parseURL(nullptr));
}

}  // namespace
