// Tolerant conversions of Variants to numbers and flags, texts to Variant
// arrays and back to one quoted list, and XML attributes read with defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/oleauto/oleauto.h"

struct IXMLNode;

// The Variant's text read as a decimal integer; `def` when the Variant is
// Null or empty, has no text, or its text is no 32-bit integer (3.7 gives `def`).
int32_t VarToIntDef(const solvan::oleauto::Variant& value, int32_t def);
// The Variant as a Boolean by the Variant rules ("True", "False", numbers);
// `def` when it does not convert (Null, other texts, arrays).
bool VarToBoolDef(const solvan::oleauto::Variant& value, bool def);
// The Variant as text; `def` when it is Null or empty or has no text (an
// array, an object).
std::string VarToStrDef(const solvan::oleauto::Variant& value, const std::string& def);
// Null for no texts; otherwise an array of strings indexed from 0.
solvan::oleauto::Variant StringsToVariantArray(const std::vector<std::string>& texts);
// The elements of an array as texts, each in double quotes (a quote inside
// doubled, so that the list reads back entry by entry), joined with ",";
// empty text for Null or a value that is not an array. An element without a
// text form counts as empty text.
std::string VariantArrayToQuotedList(const solvan::oleauto::Variant& value);
// The attribute's value; an empty text when the node (or the attribute) is missing.
solvan::oleauto::Variant GetXmlAttribute(IXMLNode* node, const std::string& name);
// The attribute's value; `def` when the attribute is missing or its text is empty.
solvan::oleauto::Variant GetXmlAttributeDef(IXMLNode* node, const std::string& name, const solvan::oleauto::Variant& def);
