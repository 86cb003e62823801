// The SAX XML reader, a COM class: a program gives it its content, DTD and error handlers and
// has it parse a document named by a "file:///" URL. Text reaches the handlers as UTF-16 with
// lengths, not terminated.
#pragma once
#include <com/unknown.h>

// {079AA557-4A18-424A-8EEE-E39F0A8D41B9}
inline constexpr CLSID CLSID_SAXXMLReader = {0x079AA557, 0x4A18, 0x424A, {0x8E, 0xEE, 0xE3, 0x9F, 0x0A, 0x8D, 0x41, 0xB9}};
// {A4F96ED0-F829-476E-81C0-CDC7BD2A0802}
inline constexpr IID IID_ISAXXMLReader = {0xA4F96ED0, 0xF829, 0x476E, {0x81, 0xC0, 0xCD, 0xC7, 0xBD, 0x2A, 0x08, 0x02}};
// {1545CDFA-9E4E-4497-A8A4-2BF7D0112C44}
inline constexpr IID IID_ISAXContentHandler = {0x1545CDFA, 0x9E4E, 0x4497, {0xA8, 0xA4, 0x2B, 0xF7, 0xD0, 0x11, 0x2C, 0x44}};
// {E15C1BAF-AFB3-4D60-8C36-19A8C45DEFED}
inline constexpr IID IID_ISAXDTDHandler = {0xE15C1BAF, 0xAFB3, 0x4D60, {0x8C, 0x36, 0x19, 0xA8, 0xC4, 0x5D, 0xEF, 0xED}};
// {A60511C4-CCF5-479E-98A3-DC8DC545B7D0}
inline constexpr IID IID_ISAXErrorHandler = {0xA60511C4, 0xCCF5, 0x479E, {0x98, 0xA3, 0xDC, 0x8D, 0xC5, 0x45, 0xB7, 0xD0}};

struct ISAXLocator : IUnknown {
  virtual HRESULT getColumnNumber(int* pnColumn) = 0;
  virtual HRESULT getLineNumber(int* pnLine) = 0;
  virtual HRESULT getPublicId(const WCHAR** ppwchPublicId) = 0;
  virtual HRESULT getSystemId(const WCHAR** ppwchSystemId) = 0;
};

// An element's attributes in document order; only valid during the startElement call.
struct ISAXAttributes : IUnknown {
  virtual HRESULT getLength(int* pnLength) = 0;
  virtual HRESULT getURI(int nIndex, const WCHAR** ppwchUri, int* pcchUri) = 0;
  virtual HRESULT getLocalName(int nIndex, const WCHAR** ppwchLocalName, int* pcchLocalName) = 0;
  virtual HRESULT getQName(int nIndex, const WCHAR** ppwchQName, int* pcchQName) = 0;
  virtual HRESULT getValue(int nIndex, const WCHAR** ppwchValue, int* pcchValue) = 0;
  virtual HRESULT getValueFromQName(const WCHAR* pwchQName, int cchQName, const WCHAR** ppwchValue,
                                    int* pcchValue) = 0;
};

struct ISAXContentHandler : IUnknown {
  virtual HRESULT putDocumentLocator(ISAXLocator* pLocator) = 0;
  virtual HRESULT startDocument() = 0;
  virtual HRESULT endDocument() = 0;
  virtual HRESULT startPrefixMapping(const WCHAR* pwchPrefix, int cchPrefix, const WCHAR* pwchUri, int cchUri) = 0;
  virtual HRESULT endPrefixMapping(const WCHAR* pwchPrefix, int cchPrefix) = 0;
  virtual HRESULT startElement(const WCHAR* pwchNamespaceUri, int cchNamespaceUri, const WCHAR* pwchLocalName,
                               int cchLocalName, const WCHAR* pwchQName, int cchQName,
                               ISAXAttributes* pAttributes) = 0;
  virtual HRESULT endElement(const WCHAR* pwchNamespaceUri, int cchNamespaceUri, const WCHAR* pwchLocalName,
                             int cchLocalName, const WCHAR* pwchQName, int cchQName) = 0;
  virtual HRESULT characters(const WCHAR* pwchChars, int cchChars) = 0;
  virtual HRESULT ignorableWhitespace(const WCHAR* pwchChars, int cchChars) = 0;
  virtual HRESULT processingInstruction(const WCHAR* pwchTarget, int cchTarget, const WCHAR* pwchData,
                                        int cchData) = 0;
  virtual HRESULT skippedEntity(const WCHAR* pwchName, int cchName) = 0;
};

struct ISAXDTDHandler : IUnknown {
  virtual HRESULT notationDecl(const WCHAR* pwchName, int cchName, const WCHAR* pwchPublicId, int cchPublicId,
                               const WCHAR* pwchSystemId, int cchSystemId) = 0;
  virtual HRESULT unparsedEntityDecl(const WCHAR* pwchName, int cchName, const WCHAR* pwchPublicId, int cchPublicId,
                                     const WCHAR* pwchSystemId, int cchSystemId, const WCHAR* pwchNotationName,
                                     int cchNotationName) = 0;
};

struct ISAXErrorHandler : IUnknown {
  virtual HRESULT error(ISAXLocator* pLocator, const WCHAR* pwchErrorMessage, HRESULT hrErrorCode) = 0;
  virtual HRESULT fatalError(ISAXLocator* pLocator, const WCHAR* pwchErrorMessage, HRESULT hrErrorCode) = 0;
  virtual HRESULT ignorableWarning(ISAXLocator* pLocator, const WCHAR* pwchErrorMessage, HRESULT hrErrorCode) = 0;
};

// A document that is not well-formed XML.
#define SAX_E_MALFORMED ((HRESULT)0xC00CE500L)

struct ISAXXMLReader : IUnknown {
  virtual HRESULT getContentHandler(ISAXContentHandler** ppHandler) = 0;
  virtual HRESULT putContentHandler(ISAXContentHandler* pHandler) = 0;
  virtual HRESULT getDTDHandler(ISAXDTDHandler** ppHandler) = 0;
  virtual HRESULT putDTDHandler(ISAXDTDHandler* pHandler) = 0;
  virtual HRESULT getErrorHandler(ISAXErrorHandler** ppHandler) = 0;
  virtual HRESULT putErrorHandler(ISAXErrorHandler* pHandler) = 0;
  // Parses the document of a "file:///" URL on the machine: S_OK, SAX_E_MALFORMED, the failure
  // a handler answered (which ends the parse), or the error of reading the file.
  virtual HRESULT parseURL(const WCHAR* pwchUrl) = 0;
};
