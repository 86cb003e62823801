// The SAX reader over expat. The document is read from the machine's files in pieces and fed
// to the parser; each event goes to the handler given for it. A handler's failure stops the
// parse and is parseURL's answer; a document that is not well-formed is reported to the error
// handler's fatalError and answered with SAX_E_MALFORMED. A document type declaration is refused
// the same way, before any of it is read: no entity is declared, and none is loaded from outside.
#include "saxreader/sax_reader.h"

#include <com/server_module.h>
#include <expat.h>
#include <windows.h>

#include <string>
#include <vector>

#include "file_url.h"
#include "utf16_text.h"

namespace sax {
namespace {

constexpr DWORD kPiece = 64 * 1024;

// Counts UTF-16 units, so a character above U+FFFF counts as two.
int Length(const std::u16string& Text) { return static_cast<int>(Text.size()); }

// Objects that live on the parse's stack: counting is for the form only.
template <typename Interface>
class OnStack : public Interface {
 public:
  // AddRef keeps nothing alive: a handler that holds on to the pointer still loses the object when
  // its scope ends, the Locator with parseURL and the Attributes with OnStart.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
};

// Asks expat for the position at the moment of the call, so the parser must still exist; parseURL
// therefore frees it after the last handler call. Url_ refers to parseURL's own string, and the
// system id handed out lasts no longer than that.
class Locator final : public OnStack<ISAXLocator> {
 public:
  explicit Locator(XML_Parser Parser, const std::u16string& Url) : Parser_(Parser), Url_(Url) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return com::GiveInterface(this, IsEqualGUID(riid, IID_IUnknown), ppv);
  }
  HRESULT getColumnNumber(int* pnColumn) override {
    if (!pnColumn) return E_POINTER;
    *pnColumn = static_cast<int>(XML_GetCurrentColumnNumber(Parser_)) + 1;
    return S_OK;
  }
  HRESULT getLineNumber(int* pnLine) override {
    if (!pnLine) return E_POINTER;
    *pnLine = static_cast<int>(XML_GetCurrentLineNumber(Parser_));
    return S_OK;
  }
  HRESULT getPublicId(const WCHAR** ppwchPublicId) override {
    if (!ppwchPublicId) return E_POINTER;
    *ppwchPublicId = u"";
    return S_OK;
  }
  HRESULT getSystemId(const WCHAR** ppwchSystemId) override {
    if (!ppwchSystemId) return E_POINTER;
    *ppwchSystemId = Url_.c_str();
    return S_OK;
  }

 private:
  XML_Parser Parser_;
  const std::u16string& Url_;
};

// Holds one start tag's attributes, converted to UTF-16. Names_ and Values_ run in parallel, so an
// index valid for one is valid for the other, and the pointers given out point into these strings.
class Attributes final : public OnStack<ISAXAttributes> {
 public:
  explicit Attributes(const XML_Char** Pairs) {
    // Expat passes names and values alternately, ended by a null: id, 7, lang, en, null gives two
    // entries. Without namespace processing, an xmlns declaration is listed like any other
    // attribute.
    for (; Pairs && Pairs[0] && Pairs[1]; Pairs += 2) {
      Names_.push_back(Utf16Of(Pairs[0], strlen(Pairs[0])));
      Values_.push_back(Utf16Of(Pairs[1], strlen(Pairs[1])));
    }
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return com::GiveInterface(this, IsEqualGUID(riid, IID_IUnknown), ppv);
  }
  HRESULT getLength(int* pnLength) override {
    if (!pnLength) return E_POINTER;
    *pnLength = static_cast<int>(Names_.size());
    return S_OK;
  }
  HRESULT getURI(int nIndex, const WCHAR** ppwchUri, int* pcchUri) override {
    // Static, so that the empty string handed out outlives the call.
    static const std::u16string none;
    return nIndex >= 0 && nIndex < static_cast<int>(Names_.size()) ? Give(none, ppwchUri, pcchUri) : E_INVALIDARG;
  }
  HRESULT getLocalName(int nIndex, const WCHAR** ppwchLocalName, int* pcchLocalName) override {
    return getQName(nIndex, ppwchLocalName, pcchLocalName);
  }
  HRESULT getQName(int nIndex, const WCHAR** ppwchQName, int* pcchQName) override {
    return nIndex >= 0 && nIndex < static_cast<int>(Names_.size()) ? Give(Names_[nIndex], ppwchQName, pcchQName)
                                                                  : E_INVALIDARG;
  }
  HRESULT getValue(int nIndex, const WCHAR** ppwchValue, int* pcchValue) override {
    return nIndex >= 0 && nIndex < static_cast<int>(Values_.size()) ? Give(Values_[nIndex], ppwchValue, pcchValue)
                                                                   : E_INVALIDARG;
  }
  HRESULT getValueFromQName(const WCHAR* pwchQName, int cchQName, const WCHAR** ppwchValue, int* pcchValue) override {
    if (!pwchQName || cchQName < 0) return E_INVALIDARG;
    // The caller's name comes with a length and need not be terminated, so it is copied to be
    // compared whole. XML forbids the same attribute name twice in one tag, which makes the first
    // match the only one; no match is E_INVALIDARG.
    const std::u16string name(pwchQName, static_cast<size_t>(cchQName));
    for (size_t i = 0; i < Names_.size(); ++i)
      if (Names_[i] == name) return Give(Values_[i], ppwchValue, pcchValue);
    return E_INVALIDARG;
  }

 private:
  static HRESULT Give(const std::u16string& Text, const WCHAR** Out, int* Count) {
    if (!Out || !Count) return E_POINTER;
    *Out = Text.c_str();
    *Count = Length(Text);
    return S_OK;
  }
  std::vector<std::u16string> Names_, Values_;
};

// Holds a reference on each handler it has been given, but no state of a running parse: that lives
// in parseURL's locals and reaches the static callbacks through expat's user data.
class Reader final : public ISAXXMLReader, public com::ServerObject {
 public:
  ~Reader() override {
    putContentHandler(nullptr);
    putDTDHandler(nullptr);
    putErrorHandler(nullptr);
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return com::GiveInterface(this, IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ISAXXMLReader), ppv);
  }
  ULONG AddRef() override { return Referenced(); }
  ULONG Release() override { return Released(); }
  HRESULT getContentHandler(ISAXContentHandler** ppHandler) override { return Get(Content_, ppHandler); }
  HRESULT putContentHandler(ISAXContentHandler* pHandler) override { return Put(&Content_, pHandler); }
  HRESULT getDTDHandler(ISAXDTDHandler** ppHandler) override { return Get(Dtd_, ppHandler); }
  HRESULT putDTDHandler(ISAXDTDHandler* pHandler) override { return Put(&Dtd_, pHandler); }
  HRESULT getErrorHandler(ISAXErrorHandler** ppHandler) override { return Get(Error_, ppHandler); }
  HRESULT putErrorHandler(ISAXErrorHandler* pHandler) override { return Put(&Error_, pHandler); }
  HRESULT parseURL(const WCHAR* pwchUrl) override;

 private:
  // The caller receives a reference of its own to release; with no handler put, the answer is null
  // and still S_OK.
  template <typename Handler>
  static HRESULT Get(Handler* Held, Handler** Out) {
    if (!Out) return E_POINTER;
    *Out = Held;
    if (Held) Held->AddRef();
    return S_OK;
  }
  template <typename Handler>
  static HRESULT Put(Handler** Held, Handler* Given) {
    // The new handler is referenced before the old one is released, so putting the one already
    // held takes a count of 1 to 2 and back; the other order would let it reach 0 in between.
    if (Given) Given->AddRef();
    if (*Held) (*Held)->Release();
    *Held = Given;
    return S_OK;
  }

  // One parse: the parser's callbacks with the reader and the first failure.
  struct Parse {
    Reader* Self;
    XML_Parser Parser;
    HRESULT Failure = S_OK;
    // Tells a refused document type from other errors, since a stopped parser reports only that
    // parsing was aborted.
    bool Doctype = false;
    // Takes a handler's answer and keeps only the first failure. XML_FALSE makes the stop final
    // rather than resumable, and XML_Parse then returns an error, which ends the read loop.
    void Check(HRESULT hr) {
      if (FAILED(hr) && SUCCEEDED(Failure)) {
        Failure = hr;
        XML_StopParser(Parser, XML_FALSE);
      }
    }
  };
  // The parse when it goes on: expat may still report what it had read when a handler failed.
  static Parse& Of(void* Data) { return *static_cast<Parse*>(Data); }
  static bool Ended(const Parse& P) { return FAILED(P.Failure); }
  static void OnStart(void* Data, const XML_Char* Name, const XML_Char** Pairs);
  static void OnEnd(void* Data, const XML_Char* Name);
  static void OnCharacters(void* Data, const XML_Char* Text, int Count);
  static void OnInstruction(void* Data, const XML_Char* Target, const XML_Char* Text);
  static void OnSkipped(void* Data, const XML_Char* Name, int IsParameterEntity);
  static void OnDoctype(void* Data, const XML_Char* Name, const XML_Char* SystemId, const XML_Char* PublicId,
                        int HasInternalSubset);
  static void OnNotation(void* Data, const XML_Char* Name, const XML_Char* Base, const XML_Char* SystemId,
                         const XML_Char* PublicId);
  static void OnUnparsed(void* Data, const XML_Char* Name, const XML_Char* Base, const XML_Char* SystemId,
                         const XML_Char* PublicId, const XML_Char* Notation);

  ISAXContentHandler* Content_ = nullptr;
  ISAXDTDHandler* Dtd_ = nullptr;
  ISAXErrorHandler* Error_ = nullptr;
};

std::u16string Text(const XML_Char* Value) { return Value ? Utf16Of(Value, strlen(Value)) : std::u16string(); }

// The handler is looked up at every event, so one put during the parse gets the events that
// follow. The parser is created without namespaces: the URI is empty, and the name as written,
// prefix included, serves as both local and qualified name.
void Reader::OnStart(void* Data, const XML_Char* Name, const XML_Char** Pairs) {
  Parse& p = Of(Data);
  if (!p.Self->Content_ || Ended(p)) return;
  const std::u16string name = Text(Name);
  Attributes attributes(Pairs);
  p.Check(p.Self->Content_->startElement(u"", 0, name.c_str(), Length(name), name.c_str(), Length(name), &attributes));
}

void Reader::OnEnd(void* Data, const XML_Char* Name) {
  Parse& p = Of(Data);
  if (!p.Self->Content_ || Ended(p)) return;
  const std::u16string name = Text(Name);
  p.Check(p.Self->Content_->endElement(u"", 0, name.c_str(), Length(name), name.c_str(), Length(name)));
}

// Count is in bytes, while the handler is given UTF-16 units: the bytes C3 A9 arrive as one unit.
// Expat may deliver one run of text in several calls, so a handler must join them to have the
// whole.
void Reader::OnCharacters(void* Data, const XML_Char* Chars, int Count) {
  Parse& p = Of(Data);
  if (!p.Self->Content_ || Ended(p) || Count <= 0) return;
  const std::u16string text = Utf16Of(Chars, static_cast<size_t>(Count));
  p.Check(p.Self->Content_->characters(text.c_str(), Length(text)));
}

void Reader::OnInstruction(void* Data, const XML_Char* Target, const XML_Char* Chars) {
  Parse& p = Of(Data);
  if (!p.Self->Content_ || Ended(p)) return;
  const std::u16string target = Text(Target), text = Text(Chars);
  p.Check(p.Self->Content_->processingInstruction(target.c_str(), Length(target), text.c_str(), Length(text)));
}

void Reader::OnSkipped(void* Data, const XML_Char* Name, int) {
  Parse& p = Of(Data);
  if (!p.Self->Content_ || Ended(p)) return;
  const std::u16string name = Text(Name);
  p.Check(p.Self->Content_->skippedEntity(name.c_str(), Length(name)));
}

// Failure stays S_OK here: the stop makes XML_Parse return an error, and parseURL then takes the
// path of a malformed document, where this flag chooses the message.
void Reader::OnDoctype(void* Data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  Parse& p = Of(Data);
  p.Doctype = true;
  XML_StopParser(p.Parser, XML_FALSE);
}

void Reader::OnNotation(void* Data, const XML_Char* Name, const XML_Char*, const XML_Char* SystemId,
                        const XML_Char* PublicId) {
  Parse& p = Of(Data);
  if (!p.Self->Dtd_ || Ended(p)) return;
  const std::u16string name = Text(Name), publicId = Text(PublicId), systemId = Text(SystemId);
  p.Check(p.Self->Dtd_->notationDecl(name.c_str(), Length(name), publicId.c_str(), Length(publicId), systemId.c_str(),
                                     Length(systemId)));
}

void Reader::OnUnparsed(void* Data, const XML_Char* Name, const XML_Char*, const XML_Char* SystemId,
                        const XML_Char* PublicId, const XML_Char* Notation) {
  Parse& p = Of(Data);
  if (!p.Self->Dtd_ || Ended(p)) return;
  const std::u16string name = Text(Name), publicId = Text(PublicId), systemId = Text(SystemId),
                       notation = Text(Notation);
  p.Check(p.Self->Dtd_->unparsedEntityDecl(name.c_str(), Length(name), publicId.c_str(), Length(publicId),
                                           systemId.c_str(), Length(systemId), notation.c_str(), Length(notation)));
}

HRESULT Reader::parseURL(const WCHAR* pwchUrl) {
  if (!pwchUrl) return E_INVALIDARG;
  const std::u16string url = pwchUrl;
  std::string path;
  if (!PathOfFileUrl(url, &path)) return E_INVALIDARG;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  // With no encoding given, expat goes by the document's own byte order mark or XML declaration;
  // the callbacks get UTF-8 in each case.
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) {
    CloseHandle(file);
    return E_OUTOFMEMORY;
  }
  Parse parse{this, parser};
  XML_SetUserData(parser, &parse);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnCharacters);
  XML_SetProcessingInstructionHandler(parser, OnInstruction);
  XML_SetSkippedEntityHandler(parser, OnSkipped);
  XML_SetStartDoctypeDeclHandler(parser, OnDoctype);
  XML_SetNotationDeclHandler(parser, OnNotation);
  XML_SetUnparsedEntityDeclHandler(parser, OnUnparsed);
  Locator locator(parser, url);
  if (Content_) parse.Check(Content_->putDocumentLocator(&locator));
  if (Content_) parse.Check(Content_->startDocument());
  std::vector<char> piece(kPiece);
  bool wellFormed = true, last = false;
  // A read of 0 bytes marks the end and is passed on as the final call, in which expat finds a
  // document that stops short. A file of 100000 bytes makes three calls, with 65536, 34464 and 0
  // bytes. A failure from startDocument keeps the loop from running at all.
  while (SUCCEEDED(parse.Failure) && wellFormed && !last) {
    DWORD read = 0;
    if (!ReadFile(file, piece.data(), kPiece, &read, nullptr)) {
      parse.Failure = HRESULT_FROM_WIN32(GetLastError());
      break;
    }
    last = read == 0;
    wellFormed = XML_Parse(parser, piece.data(), static_cast<int>(read), last) == XML_STATUS_OK;
  }
  CloseHandle(file);
  // A handler's failure also makes XML_Parse fail, so Failure is looked at first; otherwise
  // SAX_E_MALFORMED would replace the handler's own code and fatalError would be called as well.
  HRESULT result = parse.Failure;
  if (SUCCEEDED(result) && !wellFormed) {
    if (Error_) {
      const std::u16string message = parse.Doctype ? u"document type declarations are not accepted"
                                                   : Text(XML_ErrorString(XML_GetErrorCode(parser)));
      // The answer is SAX_E_MALFORMED whatever the handler returns. The locator still gets the
      // error's position from the parser here.
      Error_->fatalError(&locator, message.c_str(), SAX_E_MALFORMED);
    }
    result = SAX_E_MALFORMED;
  }
  // Called only for a document parsed to its end without a failure; its own failure becomes the
  // answer.
  if (SUCCEEDED(result) && Content_) result = Content_->endDocument();
  XML_ParserFree(parser);
  // A success code such as S_FALSE from endDocument is answered as S_OK.
  return FAILED(result) ? result : S_OK;
}

IUnknown* NewReader() { return static_cast<ISAXXMLReader*>(new Reader); }

com::ObjectFactory gFactories[] = {{CLSID_SAXXMLReader, NewReader}};

}  // namespace
}  // namespace sax

#define SAXAPI extern "C" __attribute__((visibility("default")))

SAXAPI HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return com::ClassObjectOf(sax::gFactories, rclsid, riid, ppv);
}

// S_OK lets COM unload the library; S_FALSE keeps it loaded while uses are counted.
SAXAPI HRESULT DllCanUnloadNow() { return com::ServerUses() == 0 ? S_OK : S_FALSE; }

SAXAPI HRESULT DllRegisterServer() {
  return com::RegisterInprocServer(CLSID_SAXXMLReader, &sax::gFactories);
}
