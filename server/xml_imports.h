// The queue file's calls into libxml2, bound when first made
// (win32/lazy_imports.h): the library and the Unicode libraries it brings
// are mapped when a queue file is first read, not at every start of the
// server. Included in place of the libxml2 headers; each name below stands
// for a pointer resolved once.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "win32/lazy_imports.h"

namespace qel_xml_imports {

#define QEL_XML_IMPORT(name) QEL_LAZY_IMPORT("qelns", "libxml2.so.2", name)
QEL_XML_IMPORT(xmlCtxtReadMemory)
QEL_XML_IMPORT(xmlCtxtReset)
QEL_XML_IMPORT(xmlDocGetRootElement)
QEL_XML_IMPORT(xmlFreeDoc)
QEL_XML_IMPORT(xmlFreeParserCtxt)
QEL_XML_IMPORT(xmlInitParser)
QEL_XML_IMPORT(xmlNewParserCtxt)
QEL_XML_IMPORT(xmlNodeGetContent)
#undef QEL_XML_IMPORT

// xmlFree is the library's variable holding its free function.
__attribute__((visibility("hidden"))) inline xmlFreeFunc* xmlFree_variable() {
  static xmlFreeFunc* const address = static_cast<xmlFreeFunc*>(
      ::win32::ResolveLazyImport("qelns", "libxml2.so.2", "xmlFree"));
  return address;
}

}  // namespace qel_xml_imports

#define xmlFree (*qel_xml_imports::xmlFree_variable())
#define xmlCtxtReadMemory (*qel_xml_imports::xmlCtxtReadMemory_import())
#define xmlCtxtReset (*qel_xml_imports::xmlCtxtReset_import())
#define xmlDocGetRootElement (*qel_xml_imports::xmlDocGetRootElement_import())
#define xmlFreeDoc (*qel_xml_imports::xmlFreeDoc_import())
#define xmlFreeParserCtxt (*qel_xml_imports::xmlFreeParserCtxt_import())
#define xmlInitParser (*qel_xml_imports::xmlInitParser_import())
#define xmlNewParserCtxt (*qel_xml_imports::xmlNewParserCtxt_import())
#define xmlNodeGetContent (*qel_xml_imports::xmlNodeGetContent_import())
