# SPDX-License-Identifier: GPL-3.0-or-later
# orv_office_fixtures: office documents and e-books made in memory (libzip,
# zlib), for the tests and for the benchmark's hostile documents.
pkg_check_modules(LIBZIP_FOR_FIXTURES REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ZLIB_FOR_FIXTURES REQUIRED IMPORTED_TARGET zlib)
add_library(orv_office_fixtures STATIC
    ${CMAKE_CURRENT_LIST_DIR}/office_fixtures.cpp ${CMAKE_CURRENT_LIST_DIR}/office_fixtures.h)
target_include_directories(orv_office_fixtures PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(orv_office_fixtures PUBLIC orv_office_text PkgConfig::LIBZIP_FOR_FIXTURES
                      PRIVATE PkgConfig::ZLIB_FOR_FIXTURES)
set_target_properties(orv_office_fixtures PROPERTIES AUTOMOC OFF)
