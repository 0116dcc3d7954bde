# SPDX-License-Identifier: GPL-3.0-or-later
# The hardening flags Debian's dpkg-buildflags gives every package: fortified
# libc calls, the stack protector, format-string checks, position-independent
# programs, and relocations made read-only and bound at start. They apply to
# the optimised build types (_FORTIFY_SOURCE needs an optimiser); sanitizer
# and fuzz builds instrument the code their own way and go without them.
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

if(ORV_SANITIZE OR ORV_FUZZ)
    set(orv_harden_default OFF)
else()
    set(orv_harden_default ON)
endif()
option(ORV_HARDEN "Build Release, RelWithDebInfo and MinSizeRel with the Debian hardening flags"
       ${orv_harden_default})

if(ORV_HARDEN)
    set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
    target_compile_options(orv_settings INTERFACE
        "$<${optimised}:-fstack-protector-strong;-Wformat;-Werror=format-security>")
    target_link_options(orv_settings INTERFACE "$<${optimised}:LINKER:-z,relro;LINKER:-z,now>")

    # Some compilers (Ubuntu's) fortify optimised code by themselves, at a
    # level of their own; defining the macro again would only warn.
    set(CMAKE_REQUIRED_FLAGS -O2)
    check_cxx_source_compiles([[
        #ifndef _FORTIFY_SOURCE
        #error not fortified
        #endif
        int main() { return 0; }]] ORV_COMPILER_FORTIFIES)
    unset(CMAKE_REQUIRED_FLAGS)
    if(NOT ORV_COMPILER_FORTIFIES)
        target_compile_definitions(orv_settings INTERFACE "$<${optimised}:_FORTIFY_SOURCE=2>")
    endif()

    # Most toolchains make position-independent programs by default; this
    # asks for them where one does not.
    check_pie_supported(LANGUAGES CXX)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
