/*
 * Rewrites a libxml2 tree in place in two passes: attribute placeholders are expanded over the
 * whole tree, then conditions decide which nodes stay. The order matters, because a condition
 * compares the text that expansion has left in its attributes. The second pass walks each list of
 * children and often frees the node it stands on, so the helpers that remove or unwrap a node
 * answer the one to continue with.
 */
#include "host/screens/xml/conditional_xml.h"

#include <string>
#include <string_view>

#include "foundation/placeholders/placeholders.h"
#include "foundation/text_utils.h"
#include "interfaces/host.h"

using solvan::text::SameAsciiText;

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

bool IsElement(xmlNodePtr node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, X(name));
}

// The attribute's value, or "" when it is missing.
std::string Attribute(xmlNodePtr node, const char* name, bool* present = nullptr) {
  // The library hands out a copy that has to be freed here. The present flag separates a missing
  // attribute from an empty one, which read the same in the result.
  xmlChar* v = xmlGetNoNsProp(node, X(name));
  if (present) *present = v != nullptr;
  std::string out = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return out;
}

void RemoveAttribute(xmlNodePtr node, const char* name) {
  if (xmlAttrPtr a = xmlHasNsProp(node, X(name), nullptr)) xmlRemoveProp(a);
}

// Links an unlinked node in before ref. Done by hand because the library's
// own insertion merges neighbouring text nodes, freeing the one being moved.
void LinkBefore(xmlNodePtr ref, xmlNodePtr node) {
  // The node's own links are set first, while ref->prev still names the old neighbour. The
  // parent's last pointer needs no change, since ref always follows the inserted node.
  node->parent = ref->parent;
  node->prev = ref->prev;
  node->next = ref;
  if (ref->prev)
    ref->prev->next = node;
  else if (ref->parent)
    ref->parent->children = node;
  ref->prev = node;
}

// Moves the children of from in before ref; answers the first one moved.
xmlNodePtr MoveChildrenBefore(xmlNodePtr from, xmlNodePtr ref) {
  xmlNodePtr first = from->children;
  // Unlinking moves from->children on, so the loop takes the current first child each time.
  // Inserting each directly before ref keeps the order: a, then b, gives a b ref. ref may be from
  // itself or an ancestor of it.
  while (xmlNodePtr child = from->children) {
    xmlUnlinkNode(child);
    LinkBefore(ref, child);
  }
  return first;
}

bool HasChildren(xmlNodePtr node) { return node->children != nullptr; }

}  // namespace

xmlNodePtr RemoveNode(xmlNodePtr element) {
  // Read before the element is unlinked, which clears its links, and freed.
  xmlNodePtr next = element->next;
  xmlUnlinkNode(element);
  xmlFreeNode(element);
  return next;
}

xmlNodePtr UnwrapNode(xmlNodePtr element) {
  xmlNodePtr first = MoveChildrenBefore(element, element);
  xmlNodePtr next = RemoveNode(element);
  return first ? first : next;
}

bool EvaluateCondition(xmlNodePtr element) {
  std::string value = Attribute(element, "if-value");
  // Presence decides, not content: equals="" compares with empty text, while a missing "equals"
  // asks for one of the true words. A missing "if-value" reads as empty and so fails the word
  // test.
  bool has_equals = false;
  std::string equals = Attribute(element, "equals", &has_equals);
  bool holds = has_equals ? value == equals
                          : SameAsciiText(value, "true") || SameAsciiText(value, "yes") || value == "1" ||
                                SameAsciiText(value, "on");
  RemoveAttribute(element, "if-value");
  RemoveAttribute(element, "equals");
  return holds;
}

void ExpandAttributes(xmlNodePtr node, ISolvanItem* item) {
  if (!node) return;
  solvan::text::TItemValues values(item);
  // An explicit walk: no recursion however deep the document.
  xmlNodePtr top = node;
  xmlNodePtr cur = node;
  while (cur) {
    // Only the element's own attributes are skipped; the walk still goes down into its children
    // and expands theirs.
    if (cur->type == XML_ELEMENT_NODE && !xmlStrEqual(cur->name, X("change-attribute"))) {
      for (xmlAttrPtr a = cur->properties; a; a = a->next) {
        // Null means there is no text to expand and nothing to free.
        xmlChar* raw = xmlNodeListGetString(cur->doc, a->children, 1);
        if (!raw) continue;
        std::string_view text(reinterpret_cast<const char*>(raw));
        if (text.find('[') != std::string_view::npos) {
          // text is a view into raw, which is why raw is freed only after this. Setting the value
          // replaces the content of the existing attribute, so a->next stays valid for the loop.
          std::string expanded = solvan::text::ExpandPlaceholders(text, &values, '[', ']');
          // Stored as plain text: an "&" in a value is no entity reference.
          xmlSetNsProp(cur, a->ns, a->name, X(expanded.c_str()));
        }
        xmlFree(raw);
      }
    }
    // Only elements are entered. An entity reference node also has a children pointer, but it
    // leads into the declaration and not further down this tree.
    if (cur->type == XML_ELEMENT_NODE && cur->children) {
      cur = cur->children;
      continue;
    }
    while (cur != top && !cur->next) cur = cur->parent;
    // Back at the start node, the walk ends without touching that node's siblings.
    if (cur == top) break;
    cur = cur->next;
  }
}

void ProcessConditionals(xmlNodePtr parent) {
  if (!parent) return;
  xmlNodePtr cur = parent->children;
  while (cur) {
    if (cur->type != XML_ELEMENT_NODE) {
      cur = cur->next;
      continue;
    }
    // Handled before the recursive call below, because the "if" children of a case are
    // alternatives that depend on the case's value and would be resolved as conditions of their
    // own.
    if (IsElement(cur, "case")) {
      if (!HasChildren(cur)) {
        cur = RemoveNode(cur);
        continue;
      }
      std::string value = Attribute(cur, "if-value");
      xmlNodePtr choice = nullptr, otherwise = nullptr;
      for (xmlNodePtr child = cur->children; child; child = child->next) {
        // The first "else" is only remembered, so it may stand before the branches and still loses
        // to a match.
        if (!otherwise && IsElement(child, "else")) otherwise = child;
        if (!choice && IsElement(child, "if")) {
          // Lends the case's value to the branch, replacing any it had, so the ordinary test
          // applies: value "b" with equals="b" holds, and a branch without "equals" holds when the
          // value is a true word.
          xmlSetProp(child, X("if-value"), X(value.c_str()));
          if (EvaluateCondition(child)) choice = child;
        }
      }
      if (!choice) choice = otherwise;
      // A matching branch without children removes the whole case; it does not fall back to
      // "else".
      if (choice && HasChildren(choice)) {
        xmlNodePtr first = MoveChildrenBefore(choice, cur);
        RemoveNode(cur);
        cur = first;  // the branch is processed where it now stands
      } else {
        cur = RemoveNode(cur);
      }
      continue;
    }
    ProcessConditionals(cur);
    if (IsElement(cur, "if")) {
      // The children were already resolved by the call above. After unwrapping they are walked
      // once more, which changes nothing because their conditions are gone.
      if (!EvaluateCondition(cur) || !HasChildren(cur))
        cur = RemoveNode(cur);
      else
        cur = UnwrapNode(cur);
      continue;
    }
    // Presence is tested first, since a missing "if-value" would evaluate as false and remove
    // every ordinary element.
    if (xmlHasNsProp(cur, X("if-value"), nullptr) && !EvaluateCondition(cur)) {
      cur = RemoveNode(cur);
      continue;
    }
    cur = cur->next;
  }
}

void ProcessXML(xmlDocPtr document, ISolvanItem* item) {
  if (!document) return;
  xmlNodePtr root = xmlDocGetRootElement(document);
  if (!root) return;
  int32_t count = 0;
  // With an empty item, or when the count fails, placeholders stay as written instead of being
  // replaced by nothing.
  if (item && SUCCEEDED(item->get_Count(&count)) && count > 0) ExpandAttributes(root, item);
  // Only what lies below the root is resolved; a condition on the root itself is not looked at.
  ProcessConditionals(root);
}
