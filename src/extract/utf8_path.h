// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orv {

// The file-system path named by UTF-8 text, on every system: a plain
// std::string would be read in the ANSI code page on Windows, so that a
// folder named "Büro" would name another folder there, or none.
inline std::filesystem::path path_from_utf8(std::string_view utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

} // namespace orv
