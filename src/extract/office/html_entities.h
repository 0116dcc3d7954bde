// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

namespace orv::office {

// The text of an XHTML named entity ("nbsp", "auml", "euro") in UTF-8; empty
// for a name XHTML does not define. E-books use them without declaring them,
// trusting the DTD they name, which is never loaded.
std::string_view html_entity(std::string_view name);

} // namespace orv::office
