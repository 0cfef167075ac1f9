// SPDX-License-Identifier: Apache-2.0
// Reading XML documents (the device's capability file). The only code that calls
// Mini-XML: it builds against generation 3 (Debian 12) and 4 with the same behaviour.
#ifndef CUSTOM_XML_READER_H
#define CUSTOM_XML_READER_H

#include <memory>

// One node of a loaded document; only this module sees what is behind it.
struct XmlNode;

struct XmlTreeDeleter {
    void operator()(XmlNode *pstTree) const;
};
// A whole loaded document; empty when the text did not parse.
using XmlTree = std::unique_ptr<XmlNode, XmlTreeDeleter>;

// Loads a NUL-terminated text, every text fragment of an element a node of its own
// (words split at white space). Empty on a parse error, which is reported through the
// error sink.
XmlTree XML_LoadString(const char *pszText);

// The first element named pszName anywhere in the document, in document order, the
// outermost element included; or null.
const XmlNode *XML_FindElement(const XmlTree &pstTree, const char *pszName);

// The value of attribute pszName of an element, or null when it has none.
const char *XML_GetAttribute(const XmlNode *pstElement, const char *pszName);

// The first text fragment (first word) of an element, or null when its first child is
// not text.
const char *XML_GetText(const XmlNode *pstElement);

// Where the library's error messages go: each message once, without line end. Null
// restores the default, a line "mxml: MESSAGE" on standard error.
using XmlErrorSink = void (*)(const char *pszMessage);
void XML_SetErrorSink(XmlErrorSink pfnSink);

#endif
