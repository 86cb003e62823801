// Default handlers for the system's SAX reader: every event answers S_OK and does nothing. They
// belong to the object that made them, so counting references never frees them.
#pragma once
#include <com/com.h>
#include <saxreader/sax_reader.h>

namespace disc {

// Supplies the IUnknown part for one SAX interface, so that a handler only has to write its
// events. OwnId is the identifier QueryInterface accepts for that interface.
template <typename Interface, const IID& OwnId>
class OwnedSaxHandler : public Interface {
 public:
  // Answers for IUnknown and the handler's own interface only. No reference is added on success,
  // since the count has no effect here; *ppv is cleared first, so a refused request leaves null
  // behind.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, OwnId)) return E_NOINTERFACE;
    *ppv = static_cast<Interface*>(this);
    return S_OK;
  }
  // The 0 is no sign that the object is gone: its owner decides how long it lives and must keep it
  // until the reader has finished.
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  virtual ~OwnedSaxHandler() = default;
};

// Derive from this and override just the events of interest. The S_OK of the others matters,
// because a failure code from a handler makes the reader stop parsing.
class SaxContentHandler : public OwnedSaxHandler<ISAXContentHandler, IID_ISAXContentHandler> {
 public:
  HRESULT putDocumentLocator(ISAXLocator*) override { return S_OK; }
  HRESULT startDocument() override { return S_OK; }
  HRESULT endDocument() override { return S_OK; }
  HRESULT startPrefixMapping(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  HRESULT endPrefixMapping(const WCHAR*, int) override { return S_OK; }
  HRESULT startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int, ISAXAttributes*) override {
    return S_OK;
  }
  HRESULT endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  HRESULT characters(const WCHAR*, int) override { return S_OK; }
  HRESULT ignorableWhitespace(const WCHAR*, int) override { return S_OK; }
  HRESULT processingInstruction(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  HRESULT skippedEntity(const WCHAR*, int) override { return S_OK; }
};

class SaxDTDHandler : public OwnedSaxHandler<ISAXDTDHandler, IID_ISAXDTDHandler> {
 public:
  HRESULT notationDecl(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  HRESULT unparsedEntityDecl(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) override {
    return S_OK;
  }
};

// Nothing is recorded about a parse error here; a reader of the message or position has to
// override these.
class SaxErrorHandler : public OwnedSaxHandler<ISAXErrorHandler, IID_ISAXErrorHandler> {
 public:
  HRESULT error(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }
  HRESULT fatalError(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }
  HRESULT ignorableWarning(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }
};

}  // namespace disc
