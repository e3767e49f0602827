# SPDX-License-Identifier: MIT
# Headers reached only through the targets that own them.
#
# Sources include a header by its path from the project's root
# ("merge/Merge.h", "views/PreviewBox.h"), but the root itself is on no
# include path: that would let any file include any header, whatever its
# target links. Each target's headers are reached instead through headers of
# the same path in a folder of the build tree that is the target's own
# (headers/TARGET/), each of which includes its source; that folder is on the
# include path of the target and, for a library's public headers, of every
# target that links it. A header a target does not link is "No such file".

# Puts the headers among the sources of `target` on its include path: a
# library's public; for its own sources only the headers of a system's own
# folder (posix/, win/), those named after INTERNAL and an executable's. Call
# it once the target's sources are all given.
function(tessmoor_target_headers target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "INTERNAL")
    get_target_property(type ${target} TYPE)
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(root ${PROJECT_BINARY_DIR}/headers/${target})
    set(internal "")
    foreach(header IN LISTS arg_INTERNAL)
        cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY ${folder} NORMALIZE)
        list(APPEND internal ${header})
    endforeach()
    set(public FALSE)
    set(private FALSE)
    set(made "")
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.h$")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE)
        cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE name)
        if(type STREQUAL "EXECUTABLE" OR name MATCHES "/(posix|win)/" OR source IN_LIST internal)
            set(scope private)
        else()
            set(scope public)
        endif()
        set(${scope} TRUE)
        file(CONFIGURE OUTPUT ${root}/${scope}/${name}
             CONTENT "// Made by CMake (cmake/Headers.cmake): ${name} for ${target}.\n#include \"${source}\"\n")
        list(APPEND made ${root}/${scope}/${name})
    endforeach()
    # A header moved or gone since the last configure is reached no more.
    file(GLOB_RECURSE left LIST_DIRECTORIES FALSE ${root}/*)
    foreach(file IN LISTS left)
        if(NOT file IN_LIST made)
            file(REMOVE ${file})
        endif()
    endforeach()
    if(public)
        target_include_directories(${target} PUBLIC ${root}/public)
    endif()
    if(private)
        target_include_directories(${target} PRIVATE ${root}/private)
    endif()
endfunction()
