# SPDX-License-Identifier: GPL-3.0-or-later
# What each of the two processes may link. The helper (src/extract) parses
# untrusted documents in its sandbox and links nothing of Qt; the program
# (orv_core and everything above it) reads documents only through the helper
# and links no document library, nor the sandbox it never enters. Configuring
# fails when a target's link libraries, followed through every library they
# name, break that; the test link_rules checks the built programs' dynamic
# dependencies the same way.

# Every library `target` links, directly or through the libraries it links,
# as written in CMake (target names, pkg-config names, file paths).
function(orv_linked_libraries target out_var)
    set(seen "")
    set(queue ${target})
    while(queue)
        list(POP_FRONT queue item)
        # $<LINK_ONLY:x> and other generator expressions around a name.
        string(REGEX REPLACE "^(\\$<[^:>]*:)+" "" item "${item}")
        string(REGEX REPLACE ">+$" "" item "${item}")
        if(item STREQUAL "" OR item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen "${item}")
        if(item MATCHES "^orv_" AND NOT TARGET ${item})
            # A library of the project that is not defined would be linked as -lorv_...
            message(FATAL_ERROR "${target} links ${item}, which is no target")
        endif()
        if(TARGET ${item})
            foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
                get_target_property(links ${item} ${property})
                if(links)
                    list(APPEND queue ${links})
                endif()
            endforeach()
        endif()
    endwhile()
    list(REMOVE_ITEM seen ${target})
    set(${out_var} ${seen} PARENT_SCOPE)
endfunction()

# Fails configuring when `target` links a library whose name matches one of
# the regular expressions after FORBIDDEN (compared in lower case).
function(orv_forbid_links target)
    cmake_parse_arguments(ARG "" "WHY" "FORBIDDEN" ${ARGN})
    orv_linked_libraries(${target} linked)
    foreach(library IN LISTS linked)
        string(TOLOWER "${library}" name)
        foreach(pattern IN LISTS ARG_FORBIDDEN)
            if(name MATCHES "${pattern}")
                message(FATAL_ERROR "${target} links ${library}: ${ARG_WHY}")
            endif()
        endforeach()
    endforeach()
endfunction()

# The document libraries and the helper's own libraries, which only the
# helper links.
set(ORV_HELPER_ONLY_LIBRARIES poppler libzip minizip xml2 libxml pugixml expat seccomp
    "^orv_office_text$" "^orv_extract_readers$" "^orv_extract_process$" "^orv_sandbox$")
