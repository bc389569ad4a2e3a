// Conditional XML: screen, template and resource documents are processed in
// place after parsing and before anything reads them. Placeholders in square
// brackets in attribute values are replaced from an item, then "if", "case"
// and "else" elements and "if-value" / "equals" attributes decide what stays.
//
//   <if if-value="[clock]"> ... </if>          kept children when the value is true
//   <case if-value="[view]"> <if equals="list"> ... </if> <else> ... </else> </case>
//   <image if-value="[wide]" equals="1" .../>  the element stays or goes
//
// A value is true when it is "true", "yes", "1" or "on" (ASCII letters
// without regard to case); with "equals" it must equal that text exactly.
// Attributes of "change-attribute" elements keep their placeholders.
//
// Runs on the thread that owns the document; nodes are unlinked and freed
// only after the walk has moved past them.
#pragma once

#include <libxml/tree.h>

struct ISolvanItem;

// Placeholders first (only with an item that holds a value), then the
// conditions from the document element down. Nothing without a document.
void ProcessXML(xmlDocPtr document, ISolvanItem* item);

// Expands the attribute values of node and its descendants between "[" and
// "]" against item, except on "change-attribute" elements.
void ExpandAttributes(xmlNodePtr node, ISolvanItem* item);

// Resolves the conditions among the children of parent, depth first.
void ProcessConditionals(xmlNodePtr parent);

// The element's condition; removes "if-value" and "equals" from it.
bool EvaluateCondition(xmlNodePtr element);

// Puts the element's children in its place, in order, and frees it. Answers
// the first of them, or the element's next sibling when it had none.
xmlNodePtr UnwrapNode(xmlNodePtr element);

// Unlinks and frees the element; answers its former next sibling.
xmlNodePtr RemoveNode(xmlNodePtr element);
