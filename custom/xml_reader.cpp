// SPDX-License-Identifier: Apache-2.0
#include "custom/xml_reader.h"

#include <atomic>
#include <mxml.h>

namespace {
std::atomic<XmlErrorSink> g_pfnErrorSink{nullptr};

void ReportError(const char *pszMessage)
{
    XmlErrorSink pfnSink = g_pfnErrorSink.load();
    if (pfnSink != nullptr) {
        pfnSink(pszMessage);
    } else {
        fprintf(stderr, "mxml: %s\n", pszMessage);
    }
}

mxml_node_t *Node(const XmlNode *pstNode)
{
    return reinterpret_cast<mxml_node_t *>(const_cast<XmlNode *>(pstNode));
}

XmlTree Tree(mxml_node_t *pstNode)
{
    return XmlTree(reinterpret_cast<XmlNode *>(pstNode));
}

#if MXML_MAJOR_VERSION >= 4
// Generation 4: load settings travel in an options object; the default value type
// is already text.
void ErrorCallback(void *, const char *pszMessage)
{
    ReportError(pszMessage);
}

struct OptionsDeleter {
    void operator()(mxml_options_t *pstOptions) const { mxmlOptionsDelete(pstOptions); }
};
using UniqueOptions = std::unique_ptr<mxml_options_t, OptionsDeleter>;

UniqueOptions LoadOptions()
{
    UniqueOptions pstOptions(mxmlOptionsNew());
    if (pstOptions) {
        mxmlOptionsSetTypeValue(pstOptions.get(), MXML_TYPE_TEXT);
        mxmlOptionsSetErrorCallback(pstOptions.get(), ErrorCallback, nullptr);
    }
    return pstOptions;
}

constexpr mxml_descend_t kDescend = MXML_DESCEND_ALL;
#else
// Generation 3: no type callback loads text nodes; the error callback is global.
void ErrorCallback(const char *pszMessage)
{
    ReportError(pszMessage);
}

constexpr int kDescend = MXML_DESCEND;
#endif

// Loads a document under a document node of our own. Every node the loader makes hangs
// from it from the start, so deleting it frees them all also when the text does not
// parse: loading without a parent, Mini-XML 3 leaves the element whose attributes it
// was reading when the error came unlinked and never frees it (generation 4 does). The
// document's outermost element is then a child like any other, found by XML_FindElement.
// A text that holds no node at all (empty) counts as not parsed, as without a parent.
template <typename Load>
XmlTree LoadUnderDocument(Load fnLoad)
{
    XmlTree pstTree = Tree(mxmlNewXML("1.0"));
    if (!pstTree) {
        return XmlTree();
    }
    mxml_node_t *pstDoc = Node(pstTree.get());
    if (fnLoad(pstDoc) == nullptr || mxmlGetFirstChild(pstDoc) == nullptr) {
        return XmlTree();
    }
    return pstTree;
}
}

void XmlTreeDeleter::operator()(XmlNode *pstTree) const
{
    mxmlDelete(Node(pstTree));
}

XmlTree XML_LoadString(const char *pszText)
{
#if MXML_MAJOR_VERSION >= 4
    UniqueOptions pstOptions = LoadOptions();
    if (!pstOptions) {
        return XmlTree();
    }
    return LoadUnderDocument([&](mxml_node_t *pstDoc) { return mxmlLoadString(pstDoc, pstOptions.get(), pszText); });
#else
    mxmlSetErrorCallback(ErrorCallback);
    return LoadUnderDocument([&](mxml_node_t *pstDoc) { return mxmlLoadString(pstDoc, pszText, MXML_NO_CALLBACK); });
#endif
}

const XmlNode *XML_FindElement(const XmlTree &pstTree, const char *pszName)
{
    mxml_node_t *pstRoot = Node(pstTree.get());
    if (pstRoot == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<const XmlNode *>(mxmlFindElement(pstRoot, pstRoot, pszName, nullptr, nullptr, kDescend));
}

const char *XML_GetAttribute(const XmlNode *pstElement, const char *pszName)
{
    return pstElement == nullptr ? nullptr : mxmlElementGetAttr(Node(pstElement), pszName);
}

const char *XML_GetText(const XmlNode *pstElement)
{
    return pstElement == nullptr ? nullptr : mxmlGetText(Node(pstElement), nullptr);
}

void XML_SetErrorSink(XmlErrorSink pfnSink)
{
    g_pfnErrorSink.store(pfnSink);
}
