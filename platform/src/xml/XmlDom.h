// Internal view of the DOM stand-in for the binding runtime: the libxml2 tree behind a node.
#pragma once

#include <windows.h>
#include "win/msxml6.h"

#include <libxml/tree.h>

namespace plat::xml {

// The libxml2 node behind a DOM node of this layer (the xmlDoc for a document), or null for a
// node that is not one of ours. The node stays valid while the DOM node is referenced.
xmlNodePtr NativeNode(IXMLDOMNode* node);

// Sets up libxml2 once per process (thread-safe).
void InitLibxml();

}  // namespace plat::xml
