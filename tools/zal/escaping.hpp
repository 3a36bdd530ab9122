// Text made safe for the formats the tool writes it into.
#pragma once

#include <string>

namespace zal_tool {

// The text as an XML or CSV field would need it.
std::string xml_escape(const std::string& text);
std::string csv_field(const std::string& text);

}  // namespace zal_tool
